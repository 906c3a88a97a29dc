// Compression streams in the zlib format (RFC 1950) and the gzip format
// (RFC 1952), over the system zlib.
//
// compress / gzip wrap a byte sink: every chunk written to the wrapper is
// deflated and the compressed chunks are written on. An empty chunk is a
// flush request: everything written so far is emitted in decodable form and
// an empty chunk is passed on. End of stream finishes the compressed stream
// (trailer included) and is passed on once; writes after it are ignored.
// A written chunk is read in place and fully consumed before write returns.
//
// decompress / gunzip wrap a byte source of compressed chunks; reading the
// wrapper yields decompressed chunks (each a ByteString of its own, safe to
// keep). An empty compressed chunk makes one read hand out the output that
// is pending (possibly an empty chunk). Chunks pushed back with unRead are
// returned first, even after end of stream. gunzip decodes every member of
// a multi-member gzip file in turn. Corrupt input, a wrong format, bytes
// after the end of the compressed data and input that ends inside the
// compressed data throw ZlibException, at the read that meets the problem,
// after all output decoded before it has been handed out. After a gzip
// member, what follows is judged by its first two bytes, as gzip does:
// bytes that do not begin with the gzip magic (1F 8B), fewer than two
// included, are TrailingData; bytes that do are a member, and a broken or
// cut one is CorruptData or Truncated. An input that is
// empty from the start is an empty stream. The output size is not bounded
// here: cap it with a byte limit on the result where the input is untrusted.
//
// Each call starts its own zlib stream; nothing is read or written at
// creation. Threads: one thread at a time (wrap with the locking streams).
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>
#include <pellam/Zlib/CompressionLevel.hpp>
#include <pellam/Zlib/ZlibException.hpp>

namespace Pellam::Zlib {

// A sink that deflates into out in the zlib / gzip format at `level`
// (clamped to 0..9). End of stream must be written to finish the format;
// without it out receives no trailer. zlib failures throw ZlibException.
OutputStream<ByteString> compress(CompressionLevel level, OutputStream<ByteString> out);
OutputStream<ByteString> gzip(CompressionLevel level, OutputStream<ByteString> out);

// The decompressed bytes of the zlib / gzip data read from in; reads in only
// as far as the next output needs. Bad or cut-off data throws ZlibException.
InputStream<ByteString> decompress(InputStream<ByteString> in);
InputStream<ByteString> gunzip(InputStream<ByteString> in);

// gunzip on `threads` worker threads (1 or less: gunzip above), for input
// whose members record their size in their header: BGZF (bgzip), and
// gzipMembers' output (pellam gzip -p N). Each such member is cut from the
// input without decoding, inflated on a worker and checked (CRC-32, ISIZE);
// the output comes in order, a member at a time. From the first member
// that cannot be found that way (plain gzip, whose members end only where
// their deflate data does) or that goes wrong, the rest of the input is
// split speculatively: stretches of 512 KiB of compressed data, each
// begun at a deflate block start found by trial, decoded on the workers
// with the window before them unknown, and taken only where a stretch
// begins exactly where the one before ended; the rest is decoded on the
// reader's thread. Output and errors (kind, message, the good output
// before them) are gunzip's. Memory: at most threads + 2 runs of members
// and their output (a run: BGZF members up to about 256 KiB of output; one
// gzipMembers member, 1 MiB), or threads + 2 stretches and their output,
// and the output the reader still holds; output memory of member runs that
// the reader lets go of is used again for later runs.
InputStream<ByteString> gunzip(InputStream<ByteString> in, int threads);

// How gunzip judges the end of its input. strict: as above. asGzip: as
// gzip -d does, for a reader that answers as it does: zero bytes from the
// end of a member to the end of the input are padding and no error (zeros
// followed by anything else are TrailingData, that anything included); a
// single byte after the last member is Truncated (gzip takes it for a
// member cut short). Everything else is judged as with strict.
enum class GzipEnds { strict, asGzip };
InputStream<ByteString> gunzip(InputStream<ByteString> in, int threads, GzipEnds ends);

// The inflate engine behind decompress / gunzip; both behave the same (the
// same output, chunk boundaries aside, and the same exception kinds). isal
// (Intel ISA-L) is about twice as fast and is the default where the library
// was built with it; asking for it elsewhere gives zlib.
enum class InflateBackend { zlib, isal };
bool inflateBackendAvailable(InflateBackend backend) noexcept;
InputStream<ByteString> decompress(InputStream<ByteString> in, InflateBackend backend);
InputStream<ByteString> gunzip(InputStream<ByteString> in, InflateBackend backend);

}  // namespace Pellam::Zlib

#pragma GCC visibility pop
