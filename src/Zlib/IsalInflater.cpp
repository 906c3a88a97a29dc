#include "IsalInflater.hpp"

#if PELLAM_HAVE_ISAL

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace Pellam::Zlib::detail {

namespace {

using Kind = ZlibException::Kind;

// ISA-L counts input in 32-bit unsigned; larger chunks are fed in slices.
constexpr std::int64_t kMaxFeed = std::int64_t{1} << 30;

const char* describe(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "invalid block";
    case ISAL_INVALID_SYMBOL:
      return "invalid code";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance";
    case ISAL_INVALID_WRAPPER:
      return "incorrect header";
    case ISAL_UNSUPPORTED_METHOD:
      return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
      return "incorrect data check";
    default:
      return "invalid data";
  }
}

}  // namespace

IsalInflater::IsalInflater(int windowBits)
    : state_(std::make_unique<inflate_state>()), windowBits_(windowBits) {
  isal_inflate_init(state_.get());
  startMember();
}

IsalInflater::~IsalInflater() = default;

// A fresh stream (or the next gzip member) over the input still pending.
void IsalInflater::startMember() {
  std::uint8_t* next = state_->next_in;
  const std::uint32_t avail = state_->avail_in;
  isal_inflate_reset(state_.get());
  state_->next_in = next;
  state_->avail_in = avail;
  state_->crc_flag = gzip() ? ISAL_GZIP_NO_HDR : ISAL_ZLIB_NO_HDR;  // trailers are read here
  part_ = HeaderPart::Fixed;
  deflateEnded_ = false;
  trailerBytes_ = 0;
  trailerValue_ = 0;
  memberInput_.clear();
  memberInputBytes_ = 0;
  memberInputKept_ = true;
  if (next != nullptr && !input_.empty()) {
    keep(input_.drop(reinterpret_cast<const char*>(next) - input_.data()));
  }
  partBytes_ = 0;
  headerCrc_ = 0;
  magicSeen_ = false;
}

bool IsalInflater::headerRead() const noexcept { return part_ == HeaderPart::Done; }

// The two bytes of a zlib header, with zlib's checks; a preset dictionary
// is refused once its identifier has been read, as zlib does.
bool IsalInflater::readZlibHeader() {
  inflate_state& s = *state_;
  while (part_ != HeaderPart::Done) {
    if (s.avail_in == 0) return false;
    const std::uint8_t b = *s.next_in++;
    --s.avail_in;
    begun_ = true;
    const unsigned at = partBytes_++;
    if (at == 0) {
      flags_ = b;  // CMF until the second byte arrives
      continue;
    }
    if (at == 1) {
      const unsigned cmf = flags_;
      if ((cmf * 256 + b) % 31 != 0) {
        headerProblem_ = "incorrect header check";
      } else if ((cmf & 0x0f) != 8) {
        headerProblem_ = "unknown compression method";
      } else if ((cmf >> 4) > 7) {
        headerProblem_ = "invalid window size";
      }
      if (headerProblem_) {
        failed_ = ISAL_INVALID_WRAPPER;
        return false;
      }
      // The window stays 32 KiB: zlib does not hold data to a smaller one
      // announced in the header either.
      flags_ = b;
      if (!(b & 0x20)) part_ = HeaderPart::Done;
      continue;
    }
    if (at == 5) {  // the dictionary's identifier is complete
      failed_ = ISAL_NEED_DICT;
      return false;
    }
  }
  return true;
}

// Reads the gzip header from the pending input as far as it goes; true once
// it is complete. A refused header sets failed_ and headerProblem_.
bool IsalInflater::readGzipHeader() {
  inflate_state& s = *state_;
  while (part_ != HeaderPart::Done) {
    if (part_ == HeaderPart::Extra && partBytes_ == extraLength_) {
      part_ = flags_ & 8    ? HeaderPart::Name
              : flags_ & 16 ? HeaderPart::Comment
              : flags_ & 2  ? HeaderPart::HeaderCrc
                            : HeaderPart::Done;
      partBytes_ = 0;
      continue;
    }
    if (s.avail_in == 0) return false;
    const std::uint8_t b = *s.next_in++;
    --s.avail_in;
    begun_ = true;
    if (part_ != HeaderPart::HeaderCrc)
      headerCrc_ = static_cast<std::uint32_t>(crc32(headerCrc_, &b, 1));
    const unsigned at = partBytes_++;
    switch (part_) {
      case HeaderPart::Fixed:
        // The magic is judged on both bytes, as zlib does: one byte after
        // a member is too few to tell garbage from a cut-off member.
        if (at == 0) firstByte_ = b;
        if (at == 1) {
          if (firstByte_ != 0x1f || b != 0x8b) {
            headerProblem_ = "incorrect header check";
          } else {
            magicSeen_ = true;
          }
        }
        // The method, too, is judged with the flags byte after it, as zlib
        // reads the two together: a member cut after the method byte is cut,
        // whatever that byte says.
        if (at == 2) firstByte_ = b;
        if (at == 3) {
          flags_ = b;
          if (firstByte_ != 8) {
            headerProblem_ = "unknown compression method";
          } else if (b & 0xe0) {
            headerProblem_ = "unknown header flags set";
          }
        }
        if (headerProblem_) {
          failed_ = ISAL_INVALID_WRAPPER;
          return false;
        }
        if (partBytes_ == 10) {
          partBytes_ = 0;
          extraLength_ = 0;
          part_ = flags_ & 4 ? HeaderPart::ExtraLength : HeaderPart::Extra;
        }
        break;
      case HeaderPart::ExtraLength:
        extraLength_ |= static_cast<std::uint32_t>(b) << (8 * at);
        if (partBytes_ == 2) {
          partBytes_ = 0;
          part_ = HeaderPart::Extra;
        }
        break;
      case HeaderPart::Extra:
        break;
      case HeaderPart::Name:
        if (b == 0) {
          part_ = flags_ & 16  ? HeaderPart::Comment
                  : flags_ & 2 ? HeaderPart::HeaderCrc
                               : HeaderPart::Done;
          partBytes_ = 0;
        }
        break;
      case HeaderPart::Comment:
        if (b == 0) {
          part_ = flags_ & 2 ? HeaderPart::HeaderCrc : HeaderPart::Done;
          partBytes_ = 0;
        }
        break;
      case HeaderPart::HeaderCrc:
        storedCrc_ = at == 0 ? b : storedCrc_ | (static_cast<unsigned>(b) << 8);
        if (partBytes_ == 2) {
          if (storedCrc_ != (headerCrc_ & 0xffff)) {
            headerProblem_ = "header crc mismatch";
            failed_ = ISAL_INVALID_WRAPPER;
            return false;
          }
          part_ = HeaderPart::Done;
        }
        break;
      case HeaderPart::Done:
        break;
    }
  }
  return true;
}

// The trailer after the deflate data, as zlib reads it: gzip's CRC-32 (judged
// once its four bytes are in) and then the length modulo 2^32, zlib's
// Adler-32 (big-endian); true once it is read and right. A wrong one sets
// failed_ and headerProblem_.
bool IsalInflater::readTrailer() {
  inflate_state& s = *state_;
  const unsigned size = gzip() ? 8 : 4;
  while (trailerBytes_ < size) {
    if (s.avail_in == 0) return false;
    const std::uint8_t b = *s.next_in++;
    --s.avail_in;
    const unsigned at = trailerBytes_++ % 4;
    trailerValue_ =
        gzip() ? trailerValue_ | static_cast<std::uint32_t>(b) << (8 * at) : trailerValue_ << 8 | b;
    if (trailerBytes_ % 4 != 0) continue;
    const std::uint32_t expected = trailerBytes_ == 4 ? s.crc : s.total_out;
    if (trailerValue_ != expected) {
      headerProblem_ = trailerBytes_ == 4 ? "incorrect data check" : "incorrect length check";
      failed_ = ISAL_INCORRECT_CHECKSUM;
      return false;
    }
    trailerValue_ = 0;
  }
  return true;
}

// At the end of a stream ISA-L may hold input bytes past it in its bit
// buffer (lowest byte first). They belong to whatever follows the stream, so
// they go back in front of the input.
void IsalInflater::giveBackBufferedInput() {
  inflate_state& s = *state_;
  // The deflate data ends inside a byte: the bits that fill that byte come
  // first in the buffer and are dropped.
  const int n = s.read_in_length / 8;
  const int padding = s.read_in_length % 8;
  if (n <= 0) return;
  char back[8];
  for (int i = 0; i < n; ++i) {
    back[i] = static_cast<char>((s.read_in >> (padding + 8 * i)) & 0xff);
  }
  s.read_in = 0;
  s.read_in_length = 0;
  const ByteString rest = input_.drop(reinterpret_cast<const char*>(s.next_in) - input_.data());
  point(ByteString::append(ByteString(std::string_view(back, static_cast<std::size_t>(n))), rest));
}

void IsalInflater::feed(ByteString in) {
  keep(in);
  point(std::move(in));
}

void IsalInflater::keep(const ByteString& in) {
  if (!memberInputKept_ || in.empty()) return;
  memberInputBytes_ += in.size();
  if (memberInputBytes_ > kVerdictInputLimit) {
    memberInputKept_ = false;
    memberInput_.clear();
    return;
  }
  memberInput_.push_back(in);
}

// Makes `in` the input ISA-L reads (fed, or what is left of it given back).
void IsalInflater::point(ByteString in) {
  input_ = std::move(in);
  state_->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input_.data()));
  state_->avail_in = static_cast<std::uint32_t>(std::min(input_.size(), kMaxFeed));
}

void IsalInflater::raise(ZlibException::Kind kind, const std::string& message) const {
  throw ZlibException(kind, message, gzip() ? CompressionFormat::Gzip : CompressionFormat::Zlib);
}

struct IsalInflater::VerdictInflate {
  z_stream z{};
  int rc = Z_OK;
  explicit VerdictInflate(int windowBits) { rc = inflateInit2(&z, windowBits); }
  ~VerdictInflate() { inflateEnd(&z); }
  VerdictInflate(const VerdictInflate&) = delete;
  VerdictInflate& operator=(const VerdictInflate&) = delete;
};

// zlib's inflate over the member's input from its start (given to it once,
// as it comes): its verdict in the zlib backend's words (Truncated while it
// wants more input), or nothing when it finds the member good or the input
// was not kept.
std::optional<IsalInflater::Verdict> IsalInflater::zlibsVerdict() {
  if (!memberInputKept_) return std::nullopt;
  if (!verdict_) {
    verdict_ = std::make_unique<VerdictInflate>(windowBits_);
    verdictFed_ = 0;
  }
  z_stream& z = verdict_->z;
  int& rc = verdict_->rc;
  char scratch[16 * 1024];
  for (; rc == Z_OK && verdictFed_ < memberInput_.size(); ++verdictFed_) {
    const ByteString& c = memberInput_[verdictFed_];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.data()));
    z.avail_in = static_cast<uInt>(c.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(scratch);
      z.avail_out = sizeof scratch;
      rc = inflate(&z, Z_NO_FLUSH);
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    if (rc == Z_BUF_ERROR) rc = Z_OK;  // wants more input
  }
  const std::string format = gzip() ? "gzip" : "zlib";
  if (rc == Z_DATA_ERROR) {
    return Verdict{Kind::CorruptData,
                   format + " data is corrupt: " + (z.msg ? z.msg : "invalid data")};
  }
  if (rc == Z_OK) {
    return Verdict{Kind::Truncated,
                   format + " data is truncated: the input ended inside the compressed stream"};
  }
  return std::nullopt;  // zlib finds the member good: ISA-L's word stands
}

void IsalInflater::raise(const Verdict& v) {
  raised_ = v;
  raise(v.kind, v.message);
}

void IsalInflater::fail(int code) {
  if (raised_) raise(raised_->kind, raised_->message);
  const char* format = gzip() ? "gzip" : "zlib";
  if (code == ISAL_NEED_DICT) {
    raise(Kind::NeedsDictionary, std::string(format) + " data needs a preset dictionary");
  }
  if (code < 0 && code >= ISAL_INCORRECT_CHECKSUM) {
    if (gzip() && members_ > 0 && !headerRead() && magicSeen_) {
      raise(Kind::CorruptData,
            std::string("gzip data is corrupt: the header of a member after the first is bad (") +
                (headerProblem_ ? headerProblem_ : describe(code)) + ")");
    }
    if (gzip() && members_ > 0 && !headerRead()) {
      raise(Kind::TrailingData,
            std::string("gzip data is followed by bytes that are not a gzip member (") +
                (headerProblem_ ? headerProblem_ : describe(code)) + ")");
    }
    if (headerRead()) {
      // In the deflate data or the trailer: zlib's verdict where it has one.
      const std::optional<Verdict> v = zlibsVerdict();
      if (v && v->kind == Kind::CorruptData) raise(*v);
    }
    raise(Verdict{Kind::CorruptData, std::string(format) + " data is corrupt: " +
                                         (headerProblem_ ? headerProblem_ : describe(code))});
  }
  raise(Kind::Internal, "inflate: inconsistent stream state (code " + std::to_string(code) + ")");
}

std::optional<ByteString> IsalInflater::pop() {
  if (deferred_) return awaitVerdict();
  if (failed_) return failOrDefer();
  inflate_state& s = *state_;
  for (;;) {
    if (s.avail_in == 0 && input_.size() > kMaxFeed) {
      input_ = input_.drop(kMaxFeed);
      point(std::move(input_));
    }
    if (streamEnded_) {
      if (s.avail_in == 0) {
        if (out_.empty()) return std::nullopt;
        return out_.take();
      }
      if (!gzip()) {
        raise(Kind::TrailingData,
              "zlib data is followed by trailing bytes after the end of the stream");
      }
      startMember();  // another member follows; ISA-L checks its header
      streamEnded_ = false;
      begun_ = false;
    }
    if (s.avail_in == 0 && !moreOutput_) {
      input_ = ByteString();
      if (out_.empty()) return std::nullopt;
      return out_.take();
    }
    if (part_ != HeaderPart::Done && !(gzip() ? readGzipHeader() : readZlibHeader())) {
      if (failed_) {
        if (!out_.empty()) return out_.take();
        fail(*failed_);
      }
      continue;  // the input ended inside the header
    }
    if (deflateEnded_) {
      if (!readTrailer()) {
        if (failed_) {
          if (!out_.empty()) return out_.take();
          return failOrDefer();
        }
        continue;  // the input ended inside the trailer
      }
      streamEnded_ = true;
      moreOutput_ = false;
      ++members_;
      if (!out_.empty()) return out_.take();
      continue;
    }
    out_.ensure();
    s.next_out = reinterpret_cast<std::uint8_t*>(out_.next());
    s.avail_out = static_cast<std::uint32_t>(out_.room());
    const std::uint32_t before = s.avail_in;
    const std::uint32_t room = s.avail_out;
    const int rc = isal_inflate(&s);
    out_.advanceTo(reinterpret_cast<const char*>(s.next_out));
    const bool produced = s.avail_out != room;
    moreOutput_ = s.avail_out == 0;
    if (rc < 0 || rc == ISAL_NEED_DICT) {
      // Output decoded in this call is good and goes out first; the error
      // is raised from then on.
      failed_ = rc;
      if (!out_.empty()) return out_.take();
      return failOrDefer();
    }
    if (s.avail_in != before) begun_ = true;
    if (s.block_state == ISAL_BLOCK_FINISH) {
      deflateEnded_ = true;
      moreOutput_ = false;
      giveBackBufferedInput();
      continue;  // the trailer next
    }
    if (!produced && s.avail_in == before) {
      if (before > 0 && !streamEnded_) {
        failed_ = ISAL_INVALID_STATE;  // no progress on input it was given
        fail(*failed_);
      }
      moreOutput_ = false;  // needs more input
    }
    // A complete stream's output goes out before anything after it is looked at.
    if (out_.full() || (streamEnded_ && !out_.empty())) return out_.take();
  }
}

ByteString IsalInflater::takePending() { return out_.take(); }

// Raises the error failed_ holds, unless it is in the deflate data or the
// trailer and zlib, given the member's input so far, wants more to judge it
// (ISA-L reads further ahead): then the input that follows goes to zlib
// until it tells, or the input ends.
std::optional<ByteString> IsalInflater::failOrDefer() {
  if (!raised_ && *failed_ < 0 && *failed_ >= ISAL_INCORRECT_CHECKSUM && headerRead()) {
    const std::optional<Verdict> v = zlibsVerdict();
    if (v && v->kind == Kind::Truncated) {
      deferred_ = true;
      return awaitVerdict();
    }
  }
  fail(*failed_);
}

// ISA-L has failed where zlib wants more input to tell: the input fed since
// goes to zlib; its error is raised once it finds one, and at the end of
// the input its verdict (Truncated, when the input ends first).
std::optional<ByteString> IsalInflater::awaitVerdict() {
  if (raised_) raise(raised_->kind, raised_->message);
  const std::optional<Verdict> v = zlibsVerdict();
  if (v && v->kind == Kind::CorruptData) raise(*v);
  if (!v) {
    deferred_ = false;
    fail(*failed_);
  }
  state_->avail_in = 0;  // kept for zlib; ISA-L reads no more
  if (out_.empty()) return std::nullopt;
  return out_.take();
}

void IsalInflater::finish() {
  if (raised_) raise(raised_->kind, raised_->message);
  if (deferred_) {
    const std::optional<Verdict> v = zlibsVerdict();
    deferred_ = false;
    if (v) raise(*v);
  }
  if (failed_) fail(*failed_);
  if (!begun_ || streamEnded_) return;
  if (gzip() && members_ > 0 && !headerRead() && !magicSeen_) {
    raise(Kind::TrailingData, "gzip data is followed by bytes that are not a complete gzip member");
  }
  if (headerRead()) {
    // Damage that ISA-L read past (an incomplete code) may be zlib's error.
    const std::optional<Verdict> v = zlibsVerdict();
    if (v) raise(*v);
  }
  raise(Kind::Truncated, std::string(gzip() ? "gzip" : "zlib") +
                             " data is truncated: the input ended inside the "
                             "compressed stream");
}

}  // namespace Pellam::Zlib::detail

#endif
