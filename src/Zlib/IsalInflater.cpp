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
  state_->crc_flag = gzip() ? ISAL_GZIP_NO_HDR_VER : ISAL_ZLIB_NO_HDR_VER;
  part_ = HeaderPart::Fixed;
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
        if (at == 2 && b != 8) headerProblem_ = "unknown compression method";
        if (at == 3) {
          flags_ = b;
          if (b & 0xe0) headerProblem_ = "unknown header flags set";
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

// At the end of a stream ISA-L may hold input bytes past it in its bit
// buffer (lowest byte first). They belong to whatever follows the stream, so
// they go back in front of the input.
void IsalInflater::giveBackBufferedInput() {
  inflate_state& s = *state_;
  const int n = s.read_in_length / 8;
  if (n <= 0) return;
  char back[8];
  for (int i = 0; i < n; ++i) back[i] = static_cast<char>((s.read_in >> (8 * i)) & 0xff);
  s.read_in = 0;
  s.read_in_length = 0;
  const ByteString rest = input_.drop(reinterpret_cast<const char*>(s.next_in) - input_.data());
  feed(ByteString::append(ByteString(std::string_view(back, static_cast<std::size_t>(n))), rest));
}

void IsalInflater::feed(ByteString in) {
  input_ = std::move(in);
  state_->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input_.data()));
  state_->avail_in = static_cast<std::uint32_t>(std::min(input_.size(), kMaxFeed));
}

void IsalInflater::raise(ZlibException::Kind kind, const std::string& message) const {
  throw ZlibException(kind, message, gzip() ? CompressionFormat::Gzip : CompressionFormat::Zlib);
}

void IsalInflater::fail(int code) {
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
    raise(Kind::CorruptData, std::string(format) + " data is corrupt: " +
                                 (headerProblem_ ? headerProblem_ : describe(code)));
  }
  raise(Kind::Internal, "inflate: inconsistent stream state (code " + std::to_string(code) + ")");
}

std::optional<ByteString> IsalInflater::pop() {
  if (failed_) fail(*failed_);
  inflate_state& s = *state_;
  for (;;) {
    if (s.avail_in == 0 && input_.size() > kMaxFeed) {
      input_ = input_.drop(kMaxFeed);
      feed(std::move(input_));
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
      fail(rc);
    }
    if (s.block_state == ISAL_BLOCK_FINISH) {
      streamEnded_ = true;
      moreOutput_ = false;
      ++members_;
      giveBackBufferedInput();
    }
    if (s.avail_in != before) begun_ = true;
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

void IsalInflater::finish() {
  if (failed_) fail(*failed_);
  if (!begun_ || streamEnded_) return;
  if (gzip() && members_ > 0 && !headerRead() && !magicSeen_) {
    raise(Kind::TrailingData, "gzip data is followed by bytes that are not a complete gzip member");
  }
  raise(Kind::Truncated, std::string(gzip() ? "gzip" : "zlib") +
                             " data is truncated: the input ended inside the "
                             "compressed stream");
}

}  // namespace Pellam::Zlib::detail

#endif
