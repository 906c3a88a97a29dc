#include <pellam/IOStream/IOStreams.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Pellam {

namespace IOStream {

InputStream<ByteString> istreamToInputStream(std::istream& in, std::int64_t chunkSize) {
  if (chunkSize < 1) throw std::invalid_argument("istreamToInputStream: bad chunk size");
  return Internal::makeInputStream<ByteString>([&in, chunkSize]() -> std::optional<ByteString> {
    // A failed istream that is not at its end (a file that did not open, an
    // extraction that failed) has not run out of input: taking it for the
    // end would pass a missing file off as an empty one.
    if (in.fail() && !in.eof())
      throw std::ios_base::failure("istreamToInputStream: the istream has failed (not open?)");
    ByteStorage storage = ByteString::allocate(chunkSize);
    std::streamsize got = 0;
    if (std::streambuf* buf = in.rdbuf(); buf && in.good())
      got = buf->sgetn(storage.get(), chunkSize);
    if (got > 0) {
      const char* bytes = storage.get();
      return ByteString(std::move(storage), bytes, got);
    }
    if (in.bad()) throw std::ios_base::failure("istreamToInputStream: read error");
    in.setstate(std::ios_base::eofbit);
    return std::nullopt;
  });
}

OutputStream<ByteString> ostreamToOutputStream(std::ostream& out) {
  return OutputStream<ByteString>(
      Pellam::detail::SharedTag{}, [&out](std::optional<ByteString> chunk) {
        if (chunk && !chunk->empty()) {
          out.write(chunk->data(), static_cast<std::streamsize>(chunk->size()));
        } else {
          out.flush();
        }
        if (out.bad() || out.fail())
          throw std::ios_base::failure("ostreamToOutputStream: write error");
      });
}

}  // namespace IOStream

// InputStreamBuf

InputStreamBuf::InputStreamBuf(InputStream<ByteString> source) : source_(std::move(source)) {}

InputStreamBuf::~InputStreamBuf() {
  // Give back what the reader did not take.
  std::int64_t unread = egptr() - gptr();
  if (unread > 0) {
    try {
      source_._unRead(chunk_.drop(chunk_.size() - unread));
    } catch (...) {  // a destructor must not throw; the stream's push-back failed
    }
  }
}

InputStreamBuf::int_type InputStreamBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    std::optional<ByteString> next = source_._read();
    if (!next) {
      chunk_ = ByteString();
      setg(nullptr, nullptr, nullptr);
      return traits_type::eof();
    }
    if (next->empty()) continue;
    chunk_ = std::move(*next);
    // The get area is only read, never written through.
    char* begin = const_cast<char*>(chunk_.data());
    setg(begin, begin, begin + chunk_.size());
    return traits_type::to_int_type(*gptr());
  }
}

std::streamsize InputStreamBuf::showmanyc() { return egptr() - gptr(); }

std::streamsize InputStreamBuf::xsgetn(char* s, std::streamsize n) {
  std::streamsize copied = 0;
  while (copied < n) {
    if (gptr() == egptr()) {
      try {
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      } catch (...) {
        // The caller is told nothing was read: what this call took goes back
        // into the get area, to be read again.
        if (copied > 0) {
          chunk_ = ByteString(std::string_view(s, static_cast<std::size_t>(copied)));
          char* begin = const_cast<char*>(chunk_.data());
          setg(begin, begin, begin + chunk_.size());
        }
        throw;
      }
    }
    const std::streamsize k = std::min<std::streamsize>(n - copied, egptr() - gptr());
    std::memcpy(s + copied, gptr(), static_cast<std::size_t>(k));
    setg(eback(), gptr() + k, egptr());
    copied += k;
  }
  return copied;
}

// OutputStreamBuf

OutputStreamBuf::OutputStreamBuf(OutputStream<ByteString> sink, std::int64_t bufferSize)
    : sink_(std::move(sink)), bufferSize_(bufferSize) {
  if (bufferSize_ < 1) throw std::invalid_argument("OutputStreamBuf: bad buffer size");
  freshBuffer();
}

OutputStreamBuf::~OutputStreamBuf() {
  try {
    handOut();
  } catch (...) {  // a destructor must not throw; call sync() or finish() to see errors
  }
}

void OutputStreamBuf::freshBuffer() {
  buffer_ = ByteString::allocate(bufferSize_);
  setp(buffer_.get(), buffer_.get() + bufferSize_);
}

// pbump takes an int; a buffer may be larger.
void OutputStreamBuf::advance(std::int64_t n) {
  while (n > 0) {
    const int step = static_cast<int>(std::min<std::int64_t>(n, INT_MAX));
    pbump(step);
    n -= step;
  }
}

void OutputStreamBuf::handOut() {
  while (!backlog_.empty()) {
    ByteString due = std::move(backlog_.front());
    backlog_.pop_front();  // taken by the sink even if its write throws
    sink_._write(std::move(due));
  }
  std::int64_t n = pptr() - pbase();
  if (n == 0) return;
  ByteString chunk(buffer_, buffer_.get(), n);
  freshBuffer();  // the chunk now owns the old buffer
  sink_._write(std::move(chunk));
}

// After a failed hand-out: the buffered bytes and then `n` bytes at `s`
// become one chunk due before anything written later; the buffer starts
// empty (its bytes were not handed out, or it is a fresh one).
void OutputStreamBuf::keep(const char* s, std::int64_t n) {
  std::string bytes(pbase(), pptr());
  if (n > 0) bytes.append(s, static_cast<std::size_t>(n));
  if (!bytes.empty()) backlog_.emplace_back(bytes);
  setp(pbase(), epptr());
}

OutputStreamBuf::int_type OutputStreamBuf::overflow(int_type ch) {
  if (finished_) return traits_type::eof();
  const bool isChar = !traits_type::eq_int_type(ch, traits_type::eof());
  const char c = traits_type::to_char_type(ch);
  try {
    handOut();
  } catch (...) {
    keep(&c, isChar ? 1 : 0);
    throw;
  }
  if (isChar) {
    *pptr() = c;
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

std::streamsize OutputStreamBuf::xsputn(const char* s, std::streamsize n) {
  if (finished_) return 0;
  std::streamsize done = 0;
  while (done < n) {
    if (pptr() == epptr()) {
      try {
        handOut();
      } catch (...) {
        keep(s + done, n - done);
        throw;
      }
    }
    std::streamsize room = std::min<std::streamsize>(epptr() - pptr(), n - done);
    std::memcpy(pptr(), s + done, static_cast<std::size_t>(room));
    advance(room);
    done += room;
  }
  return done;
}

int OutputStreamBuf::sync() {
  if (finished_) return 0;
  try {
    handOut();
  } catch (...) {
    keep(nullptr, 0);
    backlog_.emplace_back();  // the flush request, after the bytes before it
    throw;
  }
  sink_._write(ByteString());
  return 0;
}

void OutputStreamBuf::finish() {
  if (finished_ && !endDue_ && !endFailed_) return;
  if (!finished_) finished_ = endDue_ = true;
  if (endDue_) {
    handOut();
    setp(nullptr, nullptr);  // later output comes to overflow, which refuses it
    endDue_ = false;
  }
  // Offered again by a later finish() while it throws, so that a stream
  // below that took it can complete it.
  endFailed_ = true;
  sink_._write(std::nullopt);
  endFailed_ = false;
}

}  // namespace Pellam
