// An inflater over Intel ISA-L's isal_inflate, with the member interface and
// the behaviour of Inflater (ZlibStream.hpp): feed, pop, takePending and
// finish; multi-member gzip; everything decodable from the input so far
// handed out at once; a truncated stream and bytes after the end thrown
// after all good output; the same ZlibException kinds. ISA-L parses the
// gzip and zlib headers and checks the trailers itself.
//
// After a member, the bytes that follow are judged by their first two, as
// zlib's inflater does: no gzip magic (1F 8B) is TrailingData, a member
// that begins with it and is broken or cut is CorruptData or Truncated.
//
// ISA-L keeps a few input bytes of its own between calls, so "consumed"
// here means taken from the chunk, as with zlib. The headers are read here,
// not by ISA-L, with zlib's checks (ISA-L accepts reserved gzip flag bits
// and windows above 32 KiB, miscomputes a gzip header CRC and mistakes a
// preset dictionary for corrupt data when the header is cut into chunks);
// ISA-L checks the trailers.
// Built only when PELLAM_HAVE_ISAL is set; private to the library.
#pragma once

#include "ZlibStream.hpp"

#if PELLAM_HAVE_ISAL

#include <memory>

struct inflate_state;

namespace Pellam::Zlib::detail {

class IsalInflater {
 public:
  explicit IsalInflater(int windowBits);
  ~IsalInflater();
  IsalInflater(const IsalInflater&) = delete;
  IsalInflater& operator=(const IsalInflater&) = delete;

  void feed(ByteString in);
  std::optional<ByteString> pop();
  ByteString takePending();
  void finish();

 private:
  bool gzip() const noexcept { return windowBits_ > 15; }
  [[noreturn]] void fail(int code);
  [[noreturn]] void raise(ZlibException::Kind kind, const std::string& message) const;
  void startMember();
  bool headerRead() const noexcept;
  void giveBackBufferedInput();
  bool readGzipHeader();
  bool readZlibHeader();

  std::unique_ptr<inflate_state> state_;  // large (tables and a window): on the heap
  int windowBits_;
  ByteString input_;  // kept alive while ISA-L reads from it
  OutputBuffer out_;
  bool streamEnded_ = false;   // the current stream (or member) is complete
  bool begun_ = false;         // some byte of the current stream has been consumed
  bool moreOutput_ = false;    // the last call filled the buffer; ISA-L may hold more
  std::int64_t members_ = 0;   // streams (gzip members) completed
  std::optional<int> failed_;  // ISA-L's error, raised again by every later pop and finish
  const char* headerProblem_ = nullptr;  // set when a header is refused here

  // The header being read: for gzip the fixed 10 bytes, then the optional
  // fields the flags announce; for zlib two bytes (Fixed) and, with a
  // preset dictionary, its identifier.
  enum class HeaderPart { Fixed, ExtraLength, Extra, Name, Comment, HeaderCrc, Done };
  HeaderPart part_ = HeaderPart::Fixed;
  unsigned partBytes_ = 0;  // bytes of the current part read so far
  unsigned flags_ = 0;
  std::uint32_t extraLength_ = 0;
  std::uint32_t headerCrc_ = 0;  // CRC-32 of the header bytes before the header CRC
  unsigned storedCrc_ = 0;
  unsigned char firstByte_ = 0;  // the header's first byte, judged with the second
  bool magicSeen_ = false;       // the header began with the gzip magic (1F 8B)
};

}  // namespace Pellam::Zlib::detail

#endif
