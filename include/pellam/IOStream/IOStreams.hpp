// Bridges between Pellam byte streams and standard iostreams, both ways.
//
// istreamToInputStream / ostreamToOutputStream make byte streams over an
// existing std::istream / std::ostream, which the caller keeps owning (it must
// outlive the stream). InputStreamBuf / OutputStreamBuf go the other way: a
// std::streambuf over any Pellam byte stream, so code written against
// iostreams can read a gunzip stream or write into a process's input;
// InputStreamReader / OutputStreamWriter are the matching std::istream /
// std::ostream.
//
// Errors: an exception of the wrapped Pellam stream (a ZlibException, a
// handle's system_error) thrown inside a std::istream / std::ostream
// operation is caught by the iostream, which sets badbit and goes on as if
// the data had ended, unless exceptions(std::ios::badbit) is set: set it, or
// check bad(), wherever corrupt or failed input must not pass for the end.
//
// Threads: like the streams they wrap, for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/ChunkSize.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>

namespace Pellam {

namespace IOStream {

// The chunk size of inputStreamToByteStream and friends when none is given.
inline constexpr std::int64_t defaultChunkSize = standardChunkSize;

// Chunks of at most chunkSize bytes read from `in` (one sgetn each; each may
// block until that many bytes or the end are there, so for interactive input
// prefer stdIn()). Throws std::ios_base::failure when the istream reports a
// read error, or has failed before its end (an std::ifstream that did not
// open is no empty file); a chunkSize below 1 throws std::invalid_argument at
// once.
InputStream<ByteString> istreamToInputStream(std::istream& in,
                                             std::int64_t chunkSize = defaultChunkSize);

// Writes each chunk to `out`; an empty chunk and the end of stream flush it
// (the ostream is not closed: its owner does that). Throws
// std::ios_base::failure when the ostream goes bad.
OutputStream<ByteString> ostreamToOutputStream(std::ostream& out);

}  // namespace IOStream

// A read buffer over a byte stream: each chunk read is used in place (no
// copy). What has not been consumed when the buffer is destroyed is pushed
// back into the stream, so nothing is lost. When the stream throws in the
// middle of a block read (istream::read, sgetn), the bytes that read had
// already taken are kept for the next read: an istream reports no bytes for
// a read that threw, so they would be lost otherwise.
class InputStreamBuf : public std::streambuf {
 public:
  // Reads nothing until the first character is asked for.
  explicit InputStreamBuf(InputStream<ByteString> source);
  ~InputStreamBuf() override;
  InputStreamBuf(const InputStreamBuf&) = delete;
  InputStreamBuf& operator=(const InputStreamBuf&) = delete;

 protected:
  // The std::streambuf reading protocol: the next chunk becomes the get area
  // when the current one is used up; showmanyc counts the bytes at hand;
  // xsgetn copies out of the chunks, reading more as it needs them.
  int_type underflow() override;
  std::streamsize showmanyc() override;
  std::streamsize xsgetn(char* s, std::streamsize n) override;

 private:
  InputStream<ByteString> source_;
  ByteString chunk_;  // the bytes behind [eback, egptr)
};

// A write buffer over a byte stream: bytes gather in a 32752-byte buffer that
// is handed to the stream as one chunk when full (no copy). sync() (and
// std::flush) writes what is buffered, then an empty chunk, the flush request.
// finish() writes what is buffered and then the end of stream; destroying
// the buffer writes what is buffered but does not end the stream.
//
// When the sink throws, it has taken the chunk it was given (never offered
// again), and the operation that threw has taken its bytes: those not yet
// handed out go out first, in order, at the next hand-out (a full buffer,
// sync, finish, destruction), as does a flush request whose sync failed.
// The ostream sets badbit on the failure; clear() it to carry on. A failed
// finish() is completed by calling finish() again (which offers the end
// again while the sink's write of it throws).
class OutputStreamBuf : public std::streambuf {
 public:
  // Writes nothing until the buffer fills, sync() or finish(); a bufferSize
  // below 1 throws std::invalid_argument.
  explicit OutputStreamBuf(OutputStream<ByteString> sink,
                           std::int64_t bufferSize = standardChunkSize);
  ~OutputStreamBuf() override;
  OutputStreamBuf(const OutputStreamBuf&) = delete;
  OutputStreamBuf& operator=(const OutputStreamBuf&) = delete;

  // Once only; later output is refused (the ostream sees a failed write).
  // Exceptions of the sink reach the caller directly.
  void finish();

 protected:
  // The std::streambuf writing protocol: overflow hands out a full buffer
  // and takes ch; xsputn gathers bytes, handing out each full buffer; sync
  // hands out what is buffered and a flush request.
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void handOut();  // writes what is due, then the buffered bytes as one chunk
  void freshBuffer();
  void advance(std::int64_t n);
  void keep(const char* s, std::int64_t n);

  OutputStream<ByteString> sink_;
  std::int64_t bufferSize_;
  ByteStorage buffer_;
  std::deque<ByteString> backlog_;  // taken by a failed operation, not yet offered
  bool finished_ = false;
  bool endDue_ = false;     // finish() failed before the end reached the sink
  bool endFailed_ = false;  // the sink threw on end of stream
};

// std::istream over a byte stream.
class InputStreamReader : public std::istream {
 public:
  // Reads nothing until the first character is asked for.
  explicit InputStreamReader(InputStream<ByteString> source)
      : std::istream(nullptr), buf_(std::move(source)) {
    rdbuf(&buf_);
  }

 private:
  InputStreamBuf buf_;
};

// std::ostream over a byte stream; finish() ends the byte stream.
class OutputStreamWriter : public std::ostream {
 public:
  // Writes nothing until the buffer fills, a flush or finish().
  explicit OutputStreamWriter(OutputStream<ByteString> sink)
      : std::ostream(nullptr), buf_(std::move(sink)) {
    rdbuf(&buf_);
  }
  // Writes what is buffered, then the end of stream (OutputStreamBuf::finish).
  void finish() { buf_.finish(); }

 private:
  OutputStreamBuf buf_;
};

}  // namespace Pellam

#pragma GCC visibility pop
