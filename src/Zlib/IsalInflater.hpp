// Intel ISA-L's isal_inflate as a decoding step of the shared frame decoder,
// with the behaviour of InflateStep (ZlibStream.hpp): multi-member gzip; a
// truncated stream and bytes after the end thrown after all good output;
// the same ZlibException kinds and messages.
//
// After a member, the bytes that follow are judged by their first two, as
// zlib's inflater does: no gzip magic (1F 8B) is TrailingData, a member
// that begins with it and is broken or cut is CorruptData or Truncated.
//
// ISA-L keeps a few input bytes of its own between calls, so "consumed"
// here means taken from the chunk, as with zlib. The headers are read here,
// not by ISA-L, with zlib's checks (ISA-L accepts reserved gzip flag bits
// and windows above 32 KiB, miscomputes a gzip header CRC and mistakes a
// preset dictionary for corrupt data when the header is cut into chunks).
// The trailers are read here too, from ISA-L's check value of the output, in
// zlib's order and with its words: a gzip CRC-32 is judged as soon as its
// four bytes are in (the length after it), so a stream that ends inside the
// length field of a member with a wrong CRC is corrupt, not cut short, on
// both backends.
//
// ISA-L is laxer than zlib about Huffman tables (it takes incomplete codes)
// and words its errors more coarsely, so where a member goes wrong in its
// deflate data or trailer, zlib's inflate, run over the member's input kept
// from its start, gives the verdict: the same kind and message as the zlib
// backend. The input is kept (as the chunks themselves, not copied) for the
// first kVerdictInputLimit bytes of a member; a member that goes wrong after
// that gets ISA-L's own verdict, of the same kind in all but rare cases.
// Built only when PELLAM_HAVE_ISAL is set; private to the library.
#pragma once

#include "ZlibStream.hpp"

#if PELLAM_HAVE_ISAL

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct inflate_state;

namespace Pellam::Zlib::detail {

class IsalInflateStep final : public Codec::detail::DecodeStep {
 public:
  static constexpr std::int64_t kVerdictInputLimit = std::int64_t{4} << 20;

  explicit IsalInflateStep(int windowBits, GzipEnds ends = GzipEnds::strict);
  ~IsalInflateStep() override;  // out of line: VerdictInflate is complete only there
  IsalInflateStep(const IsalInflateStep&) = delete;
  IsalInflateStep& operator=(const IsalInflateStep&) = delete;

  bool decode(const char*& in, const char* inEnd, char*& out, char* outEnd) override;
  bool decodeChunk(const ByteString& chunk, const char*& in, char*& out, char* outEnd) override;
  void reset() override;
  Codec::detail::Follows follows(std::string_view next) const override;
  std::size_t paddingSize() const override { return memberEnd_.paddingSize(); }
  std::string takeGivenBack() override { return std::exchange(back_, std::string()); }
  Fault endedInsideFrame() override;
  Fault trailing() const override;
  CompressionFormat format() const override {
    return gzip() ? CompressionFormat::Gzip : CompressionFormat::Zlib;
  }

 private:
  struct Verdict {
    ZlibException::Kind kind;
    std::string message;
  };
  bool gzip() const noexcept { return windowBits_ > 15; }
  Verdict verdictOf(int code);
  [[noreturn]] void fail(int code) { raise(verdictOf(code)); }
  [[noreturn]] void raise(ZlibException::Kind kind, const std::string& message) const;
  [[noreturn]] void raise(const Verdict& v) const { raise(v.kind, v.message); }
  void startMember();
  bool headerRead() const noexcept;
  void giveBackBufferedInput();
  bool readGzipHeader();
  bool readZlibHeader();
  bool readTrailer();
  bool readTrailerFromBack();
  void keep(const ByteString& chunk);
  std::optional<Verdict> zlibsVerdict();
  bool defers();
  void awaitVerdict();

  std::unique_ptr<inflate_state> state_;  // large (tables and a window): on the heap
  int windowBits_;
  std::int64_t members_ = 0;             // streams (gzip members) completed
  std::optional<int> failed_;            // ISA-L's error
  const char* headerProblem_ = nullptr;  // set when a header or trailer is refused here
  bool deflateEnded_ = false;            // the deflate data is complete; the trailer is next
  unsigned trailerBytes_ = 0;            // bytes of the trailer read so far
  // Input bytes ISA-L held in its bit buffer at the end of the deflate data:
  // the trailer's first, read before the chunk; what the trailer leaves of
  // them belongs to what follows the stream and is given back.
  std::string back_;
  std::vector<ByteString> memberInput_;  // the member's input from its start, while kept
  const char* keptEnd_ = nullptr;        // the end of the chunk kept last
  std::int64_t memberInputBytes_ = 0;
  bool memberInputKept_ = true;  // within kVerdictInputLimit
  // zlib's inflate over memberInput_, begun when a verdict is first wanted;
  // the chunks of memberInput_ it has been given.
  struct VerdictInflate;
  std::unique_ptr<VerdictInflate> verdict_;
  std::size_t verdictFed_ = 0;
  bool deferred_ = false;           // ISA-L failed before zlib could tell: zlib is given more input
  std::uint32_t trailerValue_ = 0;  // the trailer field being read
  mutable GzipMemberEnd memberEnd_;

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
  unsigned char firstByte_ = 0;  // a header byte judged with the one after it
  bool magicSeen_ = false;       // the header began with the gzip magic (1F 8B)
};

}  // namespace Pellam::Zlib::detail

#endif
