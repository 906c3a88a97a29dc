#include "ZlibStream.hpp"

#include <algorithm>
#include <climits>
#include <utility>
#include <string>

namespace Pellam::Zlib::detail {

namespace {

using Kind = ZlibException::Kind;

// zlib counts input in unsigned int; larger chunks are fed in slices.
constexpr std::int64_t kMaxFeed = std::int64_t{1} << 30;

std::string zlibMessage(const z_stream& z, const char* fallback) {
  return z.msg ? std::string(z.msg) : std::string(fallback);
}

[[noreturn]] void throwInitFailure(int code, const char* what) {
  if (code == Z_MEM_ERROR) throw ZlibException(Kind::OutOfMemory, std::string(what) + ": out of memory");
  throw ZlibException(Kind::Internal,
                      std::string(what) + ": zlib refused to start (code " + std::to_string(code) + ")");
}

}  // namespace

// ---- OutputBuffer -----------------------------------------------------------

void OutputBuffer::ensure() {
  if (storage_) return;
  storage_ = ByteString::allocate(kOutputChunkSize);
  begin_ = reinterpret_cast<unsigned char*>(storage_.get());
  used_ = 0;
}

ByteString OutputBuffer::take() {
  if (used_ == 0) return ByteString();
  const auto* data = reinterpret_cast<const char*>(begin_);
  if (used_ < kOutputChunkSize / 4) {
    // Cheaper to copy a small chunk out and keep the block for the next one.
    ByteString small(std::string_view(data, static_cast<std::size_t>(used_)));
    used_ = 0;
    return small;
  }
  ByteString whole(std::shared_ptr<const void>(std::move(storage_)), data, used_);
  storage_.reset();
  begin_ = nullptr;
  used_ = 0;
  return whole;
}

// ---- Deflater ---------------------------------------------------------------

Deflater::Deflater(int level, int windowBits) {
  int rc = deflateInit2(&z_, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) throwInitFailure(rc, "deflate");
}

Deflater::~Deflater() { deflateEnd(&z_); }

void Deflater::feed(const ByteString& in, const Sink& sink) {
  resume(sink);
  feedFrom(in, sink);
}

void Deflater::flush(const Sink& sink) {
  resume(sink);
  runCompleting(Z_SYNC_FLUSH, sink);
}

void Deflater::finish(const Sink& sink) {
  resume(sink);
  runCompleting(Z_FINISH, sink);
}

void Deflater::resume(const Sink& sink) {
  if (!interrupted_) return;
  const int mode = *interrupted_;
  interrupted_.reset();
  if (mode == Z_NO_FLUSH) {
    ByteString rest = std::exchange(unfed_, ByteString());
    feedFrom(rest, sink);
  } else {
    // zlib wants an interrupted flush or finish called again with the same mode.
    runCompleting(mode, sink);
  }
}

void Deflater::feedFrom(const ByteString& in, const Sink& sink) {
  const char* p = in.data();
  std::int64_t left = in.size();
  try {
    while (left > 0) {
      const std::int64_t n = std::min(left, kMaxFeed);
      // zlib's interface is not const-correct; deflate only reads next_in.
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
      z_.avail_in = static_cast<uInt>(n);
      run(Z_NO_FLUSH, sink);
      p += n;
      left -= n;
    }
  } catch (...) {
    // Keep a copy of the unconsumed rest: zlib must not point into the
    // caller's chunk once this call is over, and the caller may write that
    // memory again (a reused builder buffer).
    unfed_ = in.drop(reinterpret_cast<const char*>(z_.next_in) - in.data()).copy();
    interrupted_ = Z_NO_FLUSH;
    z_.next_in = nullptr;
    z_.avail_in = 0;
    throw;
  }
  z_.next_in = nullptr;
  z_.avail_in = 0;
}

void Deflater::runCompleting(int mode, const Sink& sink) {
  try {
    run(mode, sink);
  } catch (...) {
    interrupted_ = mode;
    throw;
  }
}

// A sink that throws has taken the chunk: it is never offered again.
void Deflater::deliver(ByteString chunk, const Sink& sink) { sink(std::move(chunk)); }

void Deflater::run(int mode, const Sink& sink) {
  for (;;) {
    out_.ensure();
    z_.next_out = out_.next();
    z_.avail_out = out_.room();
    const int rc = deflate(&z_, mode);
    out_.advanceTo(z_.next_out);
    if (rc == Z_STREAM_ERROR) {
      throw ZlibException(Kind::Internal, "deflate: " + zlibMessage(z_, "inconsistent stream state"));
    }
    if (out_.full()) {
      deliver(out_.take(), sink);
      continue;
    }
    // Room was left, so zlib has done all this mode asks for (Z_BUF_ERROR:
    // a repeated flush with nothing new, which is no work at all).
    if (mode == Z_FINISH && rc != Z_STREAM_END && rc != Z_BUF_ERROR) continue;
    break;
  }
  // Partly filled output is kept while compressing; a flush or the end
  // hands it out.
  if (mode != Z_NO_FLUSH && !out_.empty()) deliver(out_.take(), sink);
}

// ---- Inflater ---------------------------------------------------------------

Inflater::Inflater(int windowBits) : windowBits_(windowBits) {
  int rc = inflateInit2(&z_, windowBits);
  if (rc != Z_OK) throwInitFailure(rc, "inflate");
  watchHeader();
}

// Lets fail() tell a bad first member from bad bytes after a good one.
void Inflater::watchHeader() {
  header_ = gz_header{};
  if (gzip()) inflateGetHeader(&z_, &header_);
}

Inflater::~Inflater() { inflateEnd(&z_); }

void Inflater::feed(ByteString in) {
  input_ = std::move(in);
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input_.data()));
  z_.avail_in = static_cast<uInt>(std::min(input_.size(), kMaxFeed));
}

void Inflater::fail(int code) {
  const char* format = gzip() ? "gzip" : "zlib";
  if (code == Z_NEED_DICT) {
    throw ZlibException(Kind::NeedsDictionary,
                        std::string(format) + " data needs a preset dictionary");
  }
  if (code == Z_MEM_ERROR) {
    throw ZlibException(Kind::OutOfMemory, std::string("inflate: out of memory"));
  }
  if (code == Z_DATA_ERROR) {
    if (gzip() && members_ > 0 && header_.done != 1) {
      throw ZlibException(Kind::TrailingData,
                          "gzip data is followed by bytes that are not a gzip member (" +
                              zlibMessage(z_, "bad header") + ")");
    }
    throw ZlibException(Kind::CorruptData,
                        std::string(format) + " data is corrupt: " + zlibMessage(z_, "invalid data"));
  }
  throw ZlibException(Kind::Internal, "inflate: " + zlibMessage(z_, "inconsistent stream state"));
}

std::optional<ByteString> Inflater::pop() {
  if (failed_) fail(*failed_);
  for (;;) {
    if (z_.avail_in == 0 && input_.size() > kMaxFeed) {
      input_ = input_.drop(kMaxFeed);
      feed(std::move(input_));
    }
    if (streamEnded_) {
      if (z_.avail_in == 0) {
        if (out_.empty()) return std::nullopt;
        return out_.take();
      }
      if (!gzip()) {
        throw ZlibException(Kind::TrailingData,
                            "zlib data is followed by trailing bytes after the end of the stream");
      }
      // Another member follows; zlib checks its header.
      inflateReset(&z_);
      watchHeader();
      streamEnded_ = false;
      begun_ = false;
    }
    if (z_.avail_in == 0 && !moreOutput_) {
      input_ = ByteString();
      if (out_.empty()) return std::nullopt;
      return out_.take();
    }
    out_.ensure();
    z_.next_out = out_.next();
    z_.avail_out = out_.room();
    const uInt before = z_.avail_in;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    out_.advanceTo(z_.next_out);
    moreOutput_ = z_.avail_out == 0;
    switch (rc) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        streamEnded_ = true;
        moreOutput_ = false;
        ++members_;
        break;
      case Z_BUF_ERROR:  // no progress possible: needs more input
        moreOutput_ = false;
        break;
      default:
        // Output decoded in this call is good and goes out first; the error
        // is raised from then on.
        failed_ = rc;
        if (!out_.empty()) return out_.take();
        fail(rc);
    }
    if (z_.avail_in != before) begun_ = true;
    // A complete stream's output goes out before anything after it is looked at.
    if (out_.full() || (streamEnded_ && !out_.empty())) return out_.take();
  }
}

ByteString Inflater::takePending() { return out_.take(); }

void Inflater::finish() {
  if (failed_) fail(*failed_);
  if (!begun_ || streamEnded_) return;
  if (gzip() && members_ > 0 && header_.done != 1) {
    throw ZlibException(Kind::TrailingData,
                        "gzip data is followed by bytes that are not a complete gzip member");
  }
  {
    throw ZlibException(Kind::Truncated, std::string(gzip() ? "gzip" : "zlib") +
                                             " data is truncated: the input ended inside the "
                                             "compressed stream");
  }
}

}  // namespace Pellam::Zlib::detail
