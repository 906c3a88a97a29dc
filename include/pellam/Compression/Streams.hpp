// Compression streams in the zstd, xz, bzip2 and lz4 formats (over libzstd,
// liblzma, libbz2 and liblz4's frame API), the same for every format
// through `compressor` and `decompressor`, and `decompressAny`, which reads
// any of the six formats it recognises from the first bytes.
//
// They keep the zlib module's rules (see pellam/Zlib/Compression.hpp):
// a compressor wraps a byte sink; every chunk written is compressed and the
// compressed chunks are written on; end of stream finishes the frame and is
// passed on once; writes after it are ignored. An empty chunk is a flush
// request, passed on after the flush:
//   zstd   ends the current block (ZSTD_e_flush);
//   xz     LZMA_SYNC_FLUSH (LZMA_FULL_FLUSH, which also ends the block, with threads);
//   lz4    LZ4F_flush (ends the current block; blocks are of up to 4 MiB);
//   bzip2  cannot flush within a stream: a flushed block's last bits stay in
//          the encoder until the stream ends. An empty chunk therefore ends
//          the current bzip2 stream, and data written after it starts a new
//          one in the same output; readers of concatenated streams (bzip2 -d,
//          Python's bz2, unbzip2 here) read the result as one. Each such
//          flush costs a stream header and trailer and a fresh block.
// A decompressor wraps a byte source: reading it yields decompressed chunks,
// each a ByteString of its own. An empty compressed chunk makes one read hand
// out the pending output. Concatenated frames (streams) are decoded in turn;
// zstd and lz4 skippable frames are skipped, and xz stream padding too;
// unlz4 also reads lz4's legacy frames (lz4 -l), which have no end mark and
// end where the input does or where the next frame's magic number stands.
// Corrupt input, bytes after the last frame that do not begin another one,
// and input that ends inside a frame throw CompressionException (kinds
// CorruptData, TrailingData, Truncated), after all output decoded before it;
// an input that is empty from the start is an empty stream. xz data under a
// check of a type liblzma cannot compute is decoded unverified, and then
// the end of the input throws kind Unverified, after every byte. Output is not
// bounded here: cap it with throwIfProducesMoreThan where input is untrusted.
//
// When the sink of a compressor throws, the write that threw has taken its
// value, and so has the sink: the chunk it threw on is never offered again,
// what the write had not yet passed on goes first on the next write, and a
// failed end of stream is completed by the next write. Nothing is lost and
// nothing is offered twice.
// When the source of a decompressor throws, nothing already read is lost.
//
// Levels are clamped per format: zstd 1..22, xz 0..9, bzip2 1..9 (the block
// size in 100 kB), lz4 0..12 (3 and up: the high-compression coder); gzip and
// zlib 0..9 as in the zlib module.
//
// Each call starts its own codec; nothing is read or written at creation.
// Threads: one thread at a time per stream (the worker threads of the
// threaded codecs are the stream's own and end with it).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Compression/CompressionException.hpp>
#include <pellam/Compression/CompressionFormat.hpp>
#include <pellam/Internal/Stream.hpp>
#include <pellam/Zlib/CompressionLevel.hpp>

namespace Pellam::Compression {

// A sink compressing into out in the format of its name at `level` (clamped
// as above); end of stream finishes the format.
OutputStream<ByteString> zstd(CompressionLevel level, OutputStream<ByteString> out);
// zstd with `threads` worker threads (ZSTD_c_nbWorkers); 1 or less: none.
OutputStream<ByteString> zstdParallel(CompressionLevel level, int threads,
                                      OutputStream<ByteString> out);
// As zstd, in the xz format.
OutputStream<ByteString> xz(CompressionLevel level, OutputStream<ByteString> out);
// xz with liblzma's multithreaded encoder (blocks of 3 dictionaries each).
OutputStream<ByteString> xzParallel(CompressionLevel level, int threads,
                                    OutputStream<ByteString> out);
// As zstd, in the bzip2 and lz4 formats.
OutputStream<ByteString> bzip2(CompressionLevel level, OutputStream<ByteString> out);
// bzip2 on `threads` worker threads (1 or less: bzip2 above). The input is
// cut into blocks where libbz2 would cut it, compressed on the workers by
// the library's own block encoder and joined, in order, into one standard
// stream (one header, the blocks, one end mark with the combined CRC): the
// same bytes at any thread count, and the same blocks and CRCs as bzip2
// above, though not its bits (every bzip2 decoder reads both to the same
// output). At most three times `threads` blocks are in flight (and about
// that many blocks' worth of input): a block that takes longer than the
// rest (one sorted by libbz2) then holds up no worker. Flush and end as for bzip2. A small
// input (one block, then the end) is compressed on the writer's thread.
OutputStream<ByteString> bzip2Parallel(CompressionLevel level, int threads,
                                       OutputStream<ByteString> out);
OutputStream<ByteString> lz4(CompressionLevel level, OutputStream<ByteString> out);
// zstd as independent frames of `frameSize` input bytes each (a flush or the
// end cuts one short), compressed on `threads` threads. Every zstd reader
// reads the frames as one; unzstd with threads decodes them in parallel,
// where zstdParallel's single frame decodes on one thread. The cost: each
// frame starts with no history: on 256 MiB of Debian changelogs at level 3,
// 8 MiB frames came out 1.2 % larger than zstd -3 -T15's one frame
// (47,564,004 bytes against 47,017,461).
OutputStream<ByteString> zstdFrames(CompressionLevel level, int threads,
                                    OutputStream<ByteString> out, std::int64_t frameSize = 8 << 20);
// lz4 on `threads` threads: frames of one 4 MiB independent block each, with
// the content checksum, as lz4 writes them; every lz4 reader (lz4 -dc
// included) reads the concatenated frames as one. A flush ends the current
// frame. 1 or less: lz4.
OutputStream<ByteString> lz4Parallel(CompressionLevel level, int threads,
                                     OutputStream<ByteString> out);

// The decompressed bytes of the data read from in, in the format of its name
// (the decompressor rules above).
//
// unzstd and unlz4 with threads above 1 decode the frames of the input on
// up to `threads` threads (zstdFrames, lz4Parallel, pzstd and lz4 of
// several files write such input): each frame is sized from its headers,
// decoded whole on a thread and handed out in order, skippable frames
// skipped. From the first frame that cannot be sized, fails, is not whole
// within 32 MiB or decodes to more than 32 MiB, the rest is decoded on one
// thread: output and errors (kind, message, the good output before them)
// are those of one thread. A single frame decodes as on one thread. What
// differs is when output comes: a frame's output comes once it is whole,
// and a flush (an empty chunk) hands out the frames already whole, not a
// part of one. Memory: up to `threads` + 2 frames, input and output, and
// the output the reader still holds; output memory the reader lets go of
// is used again for later frames.
InputStream<ByteString> unzstd(InputStream<ByteString> in, int threads = 1);
// unxz with threads above 1 decodes with liblzma's threaded decoder: the
// blocks of a stream that records their sizes (xz -T N writes such
// streams) are decoded on up to `threads` threads, each stream of the
// input in turn; other streams are decoded on one. The output and the
// errors (kind, message, the good output before them) are those of one
// thread. What differs is when output comes: the threads run ahead of it,
// so output decoded from a chunk may come only with later chunks, at the
// end of the input, or (one chunk of it) at a flush. Memory: up to about
// three blocks' worth a thread (liblzma uses fewer threads rather than more
// than a quarter of the machine's memory).
InputStream<ByteString> unxz(InputStream<ByteString> in, int threads = 1);
InputStream<ByteString> unbzip2(InputStream<ByteString> in);
// unbzip2 on `threads` worker threads (1 or less: unbzip2 above), for any
// bzip2 input, not only one written in parallel: blocks are found by their
// bit-aligned magic numbers, decoded on the workers, checked against their
// CRCs and the streams' combined CRCs, and handed out in order. Output and
// errors (kind, message, and the output before them) are those of unbzip2;
// input that is not a clean series of streams is handed to the one-thread
// decoder at the start of the stream where it goes wrong. Memory: at most
// twice `threads` blocks and their output; a small input (under 256 KiB) is
// decoded on the reader's thread.
InputStream<ByteString> unbzip2Parallel(int threads, InputStream<ByteString> in);
InputStream<ByteString> unlz4(InputStream<ByteString> in, int threads = 1);

// Any of the six formats by value; `threads` is used where the format can
// (compressor: gzip, Zlib::gzipMembers when above 1; zlib, compressParallel;
// zstd, zstdParallel; xz; bzip2, bzip2Parallel; lz4, lz4Parallel;
// decompressor: zstd and lz4 as unzstd and unlz4 do, xz as unxz does, gzip as
// Zlib::gunzip with threads, zlib split speculatively as gunzip splits a
// member, bzip2 as unbzip2Parallel) and ignored elsewhere.
OutputStream<ByteString> compressor(CompressionFormat format, CompressionLevel level,
                                    OutputStream<ByteString> out, int threads = 1);
InputStream<ByteString> decompressor(CompressionFormat format, InputStream<ByteString> in,
                                     int threads = 1);

// What decompressAny does with input in no format it knows.
enum class UnknownInput {
  PassThrough,  // hand it out unchanged
  Throw,        // CompressionException of kind UnknownFormat at the first read
};

// Decompresses input in any of the six formats, told from its first bytes
// (see detectFormat; reads on until it has enough of them or the input
// ends). An input that is empty from the start is an empty stream either
// way; so is, with PassThrough, nothing but what was read. `threads` as
// for decompressor.
InputStream<ByteString> decompressAny(InputStream<ByteString> in,
                                      UnknownInput unknown = UnknownInput::Throw, int threads = 1);

}  // namespace Pellam::Compression

#pragma GCC visibility pop
