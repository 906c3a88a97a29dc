// Compression on several threads: gzipParallel and compressParallel write
// one standard gzip / zlib stream, like gzip and compress, but deflate the
// input in independent blocks of about 128 KiB on `threads` worker threads.
// Each block is primed with the 32 KiB of input before it (so the ratio
// stays within a fraction of a percent of a single stream), ends at a byte
// boundary (an empty stored block, as a flush makes), and the check values
// of the blocks are combined; the output comes in input order.
//
// The stream rules are those of gzip and compress: an empty chunk is a flush
// request (everything written before it is compressed and written to out,
// then an empty chunk, before that write returns); end of stream finishes
// the format and is passed on once; writes after it are ignored.
//
// Memory: at most 2 x threads blocks are in the pipeline (input 128 KiB,
// output up to about 128 KiB each), plus one zlib state per worker (about
// 256 KiB), plus the block being filled: about threads x 800 KiB. A write
// that would go past that waits until the oldest block has been written to
// out, so a producer is never read ahead of the pipeline. A chunk longer than
// a block is cut into block-sized slices without copying (it is kept alive
// until its blocks are compressed).
//
// The sink out is written only on the writer's thread, inside write. When
// out (or a worker) throws, the write that threw has taken its value, and
// out has taken the bytes it threw on: they are never offered again. The
// output still due after them stays in line and is written, once and in
// order, by the next write (a failed end of stream is offered again by each
// later write until out's write of it returns). The workers are started
// at the first block, stopped on such a failure (restarted by the next
// block), at end of stream and when the last copy of the stream is dropped
// (the destructor joins them; blocks not yet written are then discarded).
//
// Threads: the stream itself is for one writer thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>
#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>
#include <pellam/Zlib/CompressionLevel.hpp>
#include <pellam/Zlib/ZlibException.hpp>

namespace Pellam::Zlib {

// Input bytes per block (the last block of a stream and a block ended by a
// flush may be shorter).
inline constexpr std::int64_t parallelBlockSize = 128 * 1024;

// A sink deflating into out in the gzip / zlib format at `level` (clamped
// to 0..9) on `threads` workers (clamped to 1..256). zlib failures throw
// ZlibException; a thread that cannot start throws std::system_error.
OutputStream<ByteString> gzipParallel(CompressionLevel level, int threads,
                                      OutputStream<ByteString> out);
OutputStream<ByteString> compressParallel(CompressionLevel level, int threads,
                                          OutputStream<ByteString> out);

// Input bytes per member of gzipMembers (the last member of a stream and a
// member ended by a flush may be shorter).
inline constexpr std::int64_t parallelMemberSize = 1024 * 1024;

// gzip on `threads` workers as independent members of up to 1 MiB of input
// each, compressed by libdeflate (faster than zlib and, at these sizes,
// about as small as gzipParallel's one stream), each recording its own size
// in its header (an extra field), so that gunzip with threads finds the
// members without decoding and inflates them on threads too. Every gzip
// reader that reads multi-member files reads it (gzip -d, pigz -d, bgzip -d,
// Python's gzip module, zlib's inflate with window bits for gzip when it is
// run again after each member); a reader that stops at the end of the first
// member sees only the first 1 MiB. A flush ends the current member (an
// empty chunk follows it); an empty stream is one empty member. Streams
// rules, memory, failure and threads as for gzipParallel (the blocks here
// being members of 1 MiB: about 5 MiB a thread).
OutputStream<ByteString> gzipMembers(CompressionLevel level, int threads,
                                     OutputStream<ByteString> out);

}  // namespace Pellam::Zlib

#pragma GCC visibility pop
