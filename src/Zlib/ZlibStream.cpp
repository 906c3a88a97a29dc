#include "ZlibStream.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

namespace Pellam::Zlib::detail {

namespace {

using Kind = ZlibException::Kind;

// zlib counts input in unsigned int; larger chunks are fed in slices.
constexpr std::int64_t kMaxFeed = std::int64_t{1} << 30;

std::string zlibMessage(const z_stream& z, const char* fallback) {
  return z.msg ? std::string(z.msg) : std::string(fallback);
}

[[noreturn]] void throwInitFailure(int code, const char* what) {
  if (code == Z_MEM_ERROR)
    throw ZlibException(Kind::OutOfMemory, std::string(what) + ": out of memory");
  throw ZlibException(Kind::Internal, std::string(what) + ": zlib refused to start (code " +
                                          std::to_string(code) + ")");
}

}  // namespace

// ---- DeflateStream ----------------------------------------------------------

DeflateStream::DeflateStream(int level, int windowBits) {
  int rc = deflateInit2(&z_, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) throwInitFailure(rc, "deflate");
}

DeflateStream::~DeflateStream() { deflateEnd(&z_); }

void DeflateStream::check(int rc) const {
  if (rc == Z_STREAM_ERROR) {
    throw ZlibException(Kind::Internal, "deflate: " + zlibMessage(z_, "inconsistent stream state"));
  }
}

// ---- DeflateStep ------------------------------------------------------------

bool DeflateStep::encode(const char*& in, const char* inEnd, char*& out, char* outEnd,
                         EncodeMode mode) {
  const int flush = mode == EncodeMode::Run     ? Z_NO_FLUSH
                    : mode == EncodeMode::Flush ? Z_SYNC_FLUSH
                                                : Z_FINISH;
  // zlib counts input in unsigned int; larger chunks are fed in slices. Its
  // interface is not const-correct; deflate only reads next_in.
  z_stream& z = deflate_.z();
  const std::int64_t left = in ? inEnd - in : 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
  z.avail_in = static_cast<uInt>(std::min(left, kMaxFeed));
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(outEnd - out);
  const int rc = deflate(&z, flush);
  if (in) in = reinterpret_cast<const char*>(z.next_in);
  out = reinterpret_cast<char*>(z.next_out);
  z.next_in = nullptr;  // zlib must not point into the caller's chunk later
  z.avail_in = 0;
  deflate_.check(rc);
  // Room was left, so zlib has done all this mode asks for (Z_BUF_ERROR: a
  // repeated flush with nothing new, which is no work at all).
  const bool roomLeft = out != outEnd;
  switch (mode) {
    case EncodeMode::Run:
      return roomLeft && in == inEnd;
    case EncodeMode::Flush:
      return roomLeft;
    case EncodeMode::Finish:
      return rc == Z_STREAM_END || (roomLeft && rc == Z_BUF_ERROR);
  }
  return true;
}

// ---- GzipMemberEnd ----------------------------------------------------------

Codec::detail::Follows GzipMemberEnd::follows(std::string_view next) {
  using Codec::detail::Follows;
  padding_ = 0;
  if (ends_ != GzipEnds::asGzip) return Follows::Frame;
  while (padding_ < next.size() && next[padding_] == '\0') ++padding_;
  if (padding_ == next.size()) {
    padded_ = true;
    return Follows::Padding;
  }
  return padded_ || padding_ > 0 ? Follows::Garbage : Follows::Frame;
}

Codec::detail::DecodeStep::Fault GzipMemberEnd::loneByte() const {
  if (ends_ == GzipEnds::asGzip) {
    return {ZlibException::Kind::Truncated,
            "gzip data is truncated: the input ended one byte into a member"};
  }
  return {ZlibException::Kind::TrailingData,
          "gzip data is followed by bytes that are not a complete gzip member"};
}

// ---- InflateStep ------------------------------------------------------------

InflateStep::InflateStep(int windowBits, GzipEnds ends)
    : windowBits_(windowBits), memberEnd_(ends) {
  int rc = inflateInit2(&z_, windowBits);
  if (rc != Z_OK) throwInitFailure(rc, "inflate");
  watchHeader();
}

// Lets fail() tell a bad first member from bad bytes after a good one.
void InflateStep::watchHeader() {
  header_ = gz_header{};
  if (gzip()) inflateGetHeader(&z_, &header_);
}

InflateStep::~InflateStep() { inflateEnd(&z_); }

void InflateStep::reset() {
  inflateReset(&z_);
  watchHeader();
  nextMagic_.clear();
}

// After a gzip member zlib reads the next one's header, and the failure, if
// any, is judged by what it was (see fail). zlib's format is one stream:
// anything after it is trailing.
Codec::detail::Follows InflateStep::follows(std::string_view next) const {
  return gzip() ? memberEnd_.follows(next) : Codec::detail::Follows::Garbage;
}

void InflateStep::raise(ZlibException::Kind kind, const std::string& message) const {
  Codec::detail::raise(format(), kind, message);
}

void InflateStep::fail(int code) const {
  const char* format = gzip() ? "gzip" : "zlib";
  if (code == Z_NEED_DICT) {
    raise(Kind::NeedsDictionary, dictionaryWords(format));
  }
  if (code == Z_MEM_ERROR) {
    raise(Kind::OutOfMemory, std::string("inflate: out of memory"));
  }
  if (code == Z_DATA_ERROR) {
    if (gzip() && members_ > 0 && header_.done != 1) {
      if (memberFollows()) {
        raise(Kind::CorruptData, laterHeaderWords(zlibMessage(z_, "bad header")));
      }
      raise(Kind::TrailingData, GzipMemberEnd::notAMember(zlibMessage(z_, "bad header")));
    }
    raise(Kind::CorruptData, corruptWords(format, zlibMessage(z_, "invalid data")));
  }
  raise(Kind::Internal, "inflate: " + zlibMessage(z_, "inconsistent stream state"));
}

bool InflateStep::decode(const char*& in, const char* inEnd, char*& out, char* outEnd) {
  // zlib counts input in unsigned int; larger chunks are fed in slices. Its
  // interface is not const-correct; inflate only reads next_in.
  const char* start = in;
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
  z_.avail_in = static_cast<uInt>(std::min<std::int64_t>(inEnd - in, kMaxFeed));
  z_.next_out = reinterpret_cast<Bytef*>(out);
  z_.avail_out = static_cast<uInt>(outEnd - out);
  const int rc = inflate(&z_, Z_NO_FLUSH);
  in = reinterpret_cast<const char*>(z_.next_in);
  out = reinterpret_cast<char*>(z_.next_out);
  z_.next_in = nullptr;  // zlib must not point into the caller's chunk later
  z_.avail_in = 0;
  if (gzip() && members_ > 0 && nextMagic_.size() < 2) {
    // The first two bytes after a member, to tell another member from bytes
    // that are none without zlib's message.
    const std::size_t n =
        std::min<std::size_t>(2 - nextMagic_.size(), static_cast<std::size_t>(in - start));
    nextMagic_.append(start, n);
  }
  switch (rc) {
    case Z_OK:
    case Z_BUF_ERROR:  // no progress possible: needs more input
      return false;
    case Z_STREAM_END:
      ++members_;
      return true;
    default:
      fail(rc);
  }
}

Codec::detail::DecodeStep::Fault InflateStep::endedInsideFrame() {
  if (gzip() && members_ > 0 && header_.done != 1 && !memberFollows()) {
    return memberEnd_.loneByte();
  }
  return {Kind::Truncated, truncatedWords(gzip() ? "gzip" : "zlib")};
}

Codec::detail::DecodeStep::Fault InflateStep::trailing() const {
  return {Kind::TrailingData, trailingWords(gzip())};
}

}  // namespace Pellam::Zlib::detail
