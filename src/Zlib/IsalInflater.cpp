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

IsalInflateStep::IsalInflateStep(int windowBits, GzipEnds ends)
    : state_(std::make_unique<inflate_state>()), windowBits_(windowBits), memberEnd_(ends) {
  isal_inflate_init(state_.get());
  startMember();
}

IsalInflateStep::~IsalInflateStep() = default;

void IsalInflateStep::reset() { startMember(); }

// A fresh stream (or the next gzip member); its input is kept from the next
// chunk decoded, which begins it.
void IsalInflateStep::startMember() {
  isal_inflate_reset(state_.get());
  state_->crc_flag = gzip() ? ISAL_GZIP_NO_HDR : ISAL_ZLIB_NO_HDR;  // trailers are read here
  part_ = HeaderPart::Fixed;
  deflateEnded_ = false;
  trailerBytes_ = 0;
  trailerValue_ = 0;
  memberInput_.clear();
  keptEnd_ = nullptr;
  memberInputBytes_ = 0;
  memberInputKept_ = true;
  partBytes_ = 0;
  headerCrc_ = 0;
  magicSeen_ = false;
}

// After a gzip member any byte may begin the next one: its header is read
// here and judged by what it was (see verdictOf). zlib's format is one
// stream: anything after it is trailing.
Codec::detail::Follows IsalInflateStep::follows(std::string_view next) const {
  return gzip() ? memberEnd_.follows(next) : Codec::detail::Follows::Garbage;
}

bool IsalInflateStep::headerRead() const noexcept { return part_ == HeaderPart::Done; }

// The two bytes of a zlib header, with zlib's checks; a preset dictionary
// is refused once its identifier has been read, as zlib does.
bool IsalInflateStep::readZlibHeader() {
  inflate_state& s = *state_;
  while (part_ != HeaderPart::Done) {
    if (s.avail_in == 0) return false;
    const std::uint8_t b = *s.next_in++;
    --s.avail_in;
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
bool IsalInflateStep::readGzipHeader() {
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
bool IsalInflateStep::readTrailer() {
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

// At the end of the deflate data ISA-L may hold input bytes past it in its
// bit buffer (lowest byte first). They belong to the trailer and whatever
// follows the stream, so they are read before the rest of the chunk.
void IsalInflateStep::giveBackBufferedInput() {
  inflate_state& s = *state_;
  // The deflate data ends inside a byte: the bits that fill that byte come
  // first in the buffer and are dropped.
  const int n = s.read_in_length / 8;
  const int padding = s.read_in_length % 8;
  s.read_in_length = 0;
  for (int i = 0; i < n; ++i) {
    back_ += static_cast<char>((s.read_in >> (padding + 8 * i)) & 0xff);
  }
  s.read_in = 0;
}

// Keeps the member's input, as the chunks themselves, for zlib's verdict; a
// chunk decoded again from where the last call stopped is kept once.
void IsalInflateStep::keep(const ByteString& chunk) {
  if (!memberInputKept_ || chunk.empty()) return;
  const char* end = chunk.data() + chunk.size();
  if (end == keptEnd_) return;
  keptEnd_ = end;
  memberInputBytes_ += chunk.size();
  if (memberInputBytes_ > kVerdictInputLimit) {
    memberInputKept_ = false;
    memberInput_.clear();
    return;
  }
  memberInput_.push_back(chunk);
}

void IsalInflateStep::raise(ZlibException::Kind kind, const std::string& message) const {
  Codec::detail::raise(format(), kind, message);
}

struct IsalInflateStep::VerdictInflate {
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
std::optional<IsalInflateStep::Verdict> IsalInflateStep::zlibsVerdict() {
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
    return Verdict{Kind::CorruptData, corruptWords(format, z.msg ? z.msg : "invalid data")};
  }
  if (rc == Z_OK) {
    return Verdict{Kind::Truncated, truncatedWords(format)};
  }
  return std::nullopt;  // zlib finds the member good: ISA-L's word stands
}

IsalInflateStep::Verdict IsalInflateStep::verdictOf(int code) {
  const char* format = gzip() ? "gzip" : "zlib";
  if (code == ISAL_NEED_DICT) {
    return {Kind::NeedsDictionary, dictionaryWords(format)};
  }
  if (code < 0 && code >= ISAL_INCORRECT_CHECKSUM) {
    if (gzip() && members_ > 0 && !headerRead() && magicSeen_) {
      return {Kind::CorruptData,
              laterHeaderWords(headerProblem_ ? headerProblem_ : describe(code))};
    }
    if (gzip() && members_ > 0 && !headerRead()) {
      return {Kind::TrailingData,
              GzipMemberEnd::notAMember(headerProblem_ ? headerProblem_ : describe(code))};
    }
    if (headerRead()) {
      // In the deflate data or the trailer: zlib's verdict where it has one.
      const std::optional<Verdict> v = zlibsVerdict();
      if (v && v->kind == Kind::CorruptData) return *v;
    }
    return {Kind::CorruptData,
            corruptWords(format, headerProblem_ ? headerProblem_ : describe(code))};
  }
  return {Kind::Internal, "inflate: inconsistent stream state (code " + std::to_string(code) + ")"};
}

// The trailer's bytes ISA-L held back, read first; true once the trailer is
// complete (the bytes it leaves are then given back).
bool IsalInflateStep::readTrailerFromBack() {
  inflate_state& s = *state_;
  std::uint8_t* next = s.next_in;
  const std::uint32_t avail = s.avail_in;
  s.next_in = reinterpret_cast<std::uint8_t*>(back_.data());
  s.avail_in = static_cast<std::uint32_t>(back_.size());
  const bool complete = readTrailer();
  back_.erase(0, static_cast<std::size_t>(reinterpret_cast<char*>(s.next_in) - back_.data()));
  s.next_in = next;
  s.avail_in = avail;
  return complete;
}

bool IsalInflateStep::decode(const char*& in, const char* inEnd, char*& out, char* outEnd) {
  // Through decodeChunk, which keeps the member's input: over a copy here,
  // as nothing keeps the caller's bytes alive.
  const ByteString copy(std::string_view(in, static_cast<std::size_t>(inEnd - in)));
  const char* p = copy.data();
  bool ended = false;
  try {
    ended = decodeChunk(copy, p, out, outEnd);
  } catch (...) {
    in += p - copy.data();
    throw;
  }
  in += p - copy.data();
  return ended;
}

bool IsalInflateStep::decodeChunk(const ByteString& chunk, const char*& in, char*& out,
                                  char* outEnd) {
  keep(chunk);
  const char* end = chunk.data() + chunk.size();
  if (deferred_) {
    awaitVerdict();
    in = end;  // kept for zlib; ISA-L reads no more
    return false;
  }
  inflate_state& s = *state_;
  s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in));
  s.avail_in = static_cast<std::uint32_t>(std::min<std::int64_t>(chunk.size(), kMaxFeed));
  // However the call ends, `in` tells what was taken from the chunk.
  struct Taken {
    const char*& in;
    inflate_state& s;
    ~Taken() { in = reinterpret_cast<const char*>(s.next_in); }
  } taken{in, s};
  // ISA-L failed where zlib wants more input to tell: the rest of the input
  // goes to zlib.
  auto deferRest = [&] {
    s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(end));
    s.avail_in = 0;
    return false;
  };
  for (;;) {
    if (part_ != HeaderPart::Done && !(gzip() ? readGzipHeader() : readZlibHeader())) {
      if (failed_) fail(*failed_);
      return false;  // the input ended inside the header
    }
    if (deflateEnded_) {
      const bool complete =
          (!back_.empty() && readTrailerFromBack()) || (!failed_ && readTrailer());
      if (failed_) {
        if (defers()) return deferRest();
        fail(*failed_);
      }
      if (!complete) return false;  // the input ended inside the trailer
      ++members_;
      return true;
    }
    if (out == outEnd) return false;
    s.next_out = reinterpret_cast<std::uint8_t*>(out);
    s.avail_out = static_cast<std::uint32_t>(outEnd - out);
    const std::uint32_t before = s.avail_in;
    const std::uint32_t room = s.avail_out;
    const int rc = isal_inflate(&s);
    out = reinterpret_cast<char*>(s.next_out);
    const bool produced = s.avail_out != room;
    if (rc < 0 || rc == ISAL_NEED_DICT) {
      // Output decoded in this call is good and goes out first (the frame
      // decoder sees to that); the error is raised from then on.
      failed_ = rc;
      if (defers()) return deferRest();
      fail(*failed_);
    }
    if (s.block_state == ISAL_BLOCK_FINISH) {
      deflateEnded_ = true;
      giveBackBufferedInput();
      continue;  // the trailer next
    }
    if (!produced && s.avail_in == before) {
      if (before > 0) {
        failed_ = ISAL_INVALID_STATE;  // no progress on input it was given
        fail(*failed_);
      }
      return false;  // needs more input
    }
    if (s.avail_out == 0 || s.avail_in == 0) return false;
  }
}

// Whether the error failed_ holds is in the deflate data or the trailer and
// zlib, given the member's input so far, wants more to judge it (ISA-L
// reads further ahead): then the input that follows goes to zlib until it
// tells, or the input ends.
bool IsalInflateStep::defers() {
  if (*failed_ < 0 && *failed_ >= ISAL_INCORRECT_CHECKSUM && headerRead()) {
    const std::optional<Verdict> v = zlibsVerdict();
    if (v && v->kind == Kind::Truncated) {
      deferred_ = true;
      return true;
    }
  }
  return false;
}

// ISA-L has failed where zlib wants more input to tell, and more has come:
// zlib's error is raised once it finds one (ISA-L's, if zlib finds none).
void IsalInflateStep::awaitVerdict() {
  const std::optional<Verdict> v = zlibsVerdict();
  if (v && v->kind == Kind::CorruptData) raise(*v);
  if (!v) {
    deferred_ = false;
    fail(*failed_);
  }
}

Codec::detail::DecodeStep::Fault IsalInflateStep::endedInsideFrame() {
  if (deferred_) {
    // zlib's verdict at the end of the input (Truncated, when it ends first).
    const std::optional<Verdict> v = zlibsVerdict();
    deferred_ = false;
    const Verdict w = v ? *v : verdictOf(*failed_);
    return {w.kind, w.message};
  }
  if (gzip() && members_ > 0 && !headerRead() && !magicSeen_) return memberEnd_.loneByte();
  if (headerRead()) {
    // Damage that ISA-L read past (an incomplete code) may be zlib's error.
    const std::optional<Verdict> v = zlibsVerdict();
    if (v) return {v->kind, v->message};
  }
  return {Kind::Truncated, truncatedWords(gzip() ? "gzip" : "zlib")};
}

Codec::detail::DecodeStep::Fault IsalInflateStep::trailing() const {
  return {Kind::TrailingData, trailingWords(gzip())};
}

}  // namespace Pellam::Zlib::detail

#endif
