// What gunzip needs to know about its compressed input beyond the decoded
// bytes, to answer as gzip does: whether the input was empty, and whether
// the bytes after the last complete member are only zeros (padding, which
// gzip accepts silently) or anything else ("trailing garbage ignored").
//
// GzipTail passes the input through unchanged except for how zero bytes are
// cut into chunks: a run of zeros at the end of a chunk is held back (as a
// count, so any length costs nothing) until a non-zero byte follows. The
// zeros after the input's last non-zero byte are then handed to the
// decompressor first one byte alone, then the rest. A decompressor that
// meets bytes after its last member needs two of them to see that they are
// no member: if the lone zero already makes it fail, bytes before the zeros
// were the trailing ones (garbage); if it fails only later, the member ended
// at or after the last non-zero byte and everything after it is zeros. If it
// fails only at the end with no zeros to give, the trailing bytes were too
// few to tell: gzip calls that an unexpected end of file. (The decompressor
// tells bytes that are no member, TrailingData, from a member that begins
// with the gzip magic and is broken, CorruptData, or cut, Truncated.) One case cannot be
// told apart from padding: the start of a member header (1F 8B 08 ...) cut
// off within zeros, which gzip calls an unexpected end of file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <pellam/pellam.hpp>
#include <string>
#include <vector>

namespace PellamTool {

class GzipTail {
 public:
  explicit GzipTail(Pellam::InputStream<Pellam::ByteString> source);

  // The stream to decompress. It belongs to this object's state, which it shares.
  Pellam::InputStream<Pellam::ByteString> stream() const { return stream_; }

  // Bytes read from the source so far.
  std::int64_t bytesRead() const;
  // After the decompressor has thrown on bytes after its last member, what
  // they were: only zeros; the start of a member that the input cut off (the
  // decompressor waited for more and met the end); or anything else.
  enum class Trailer { Zeros, Cut, Garbage };
  Trailer trailer() const;
  // Whether the input starts as a gzip member does (1F 8B).
  bool startsLikeGzip() const;

  // What gzip -d makes of this input, once decompressing it as gzip threw
  // `e`: decided from the exception's kind and the trailer, never from its
  // message, so that it holds for every inflate backend.
  //   Padding         only zeros after the last member: no error at all;
  //   TrailingGarbage bytes after the last member that are no member:
  //                   "decompression OK, trailing garbage ignored" (status 2);
  //   UnexpectedEnd   the input ended inside a member, or after too few
  //                   bytes to tell: "unexpected end of file";
  //   NotGzip         the input does not begin as gzip data;
  //   Error           anything else: the exception's own message.
  enum class Outcome { Padding, TrailingGarbage, UnexpectedEnd, NotGzip, Error };
  Outcome judge(const Pellam::CompressionException& e) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Pellam::InputStream<Pellam::ByteString> stream_;
};

// What gunzip concluded about its inputs so far.
struct GunzipVerdicts {
  bool warned = false;  // trailing garbage was ignored (status 2)
  bool failed = false;  // an input could not be decoded (status 1)
};

class Tool;

// Decompresses one input of pellam gunzip (gzip, or zlib with `zlib`) to
// standard output and judges it as gzip -d does: every message is reported
// against `name`, and `verdicts` records what the exit status must show.
// pellam decompress hands it every input that begins as gzip data, so that
// the two agree on a file. `threads`: as for Pellam::Zlib::gunzip.
void gunzipInput(Tool& tool, Pellam::InputStream<Pellam::ByteString> in, const std::string& name,
                 bool zlib, GunzipVerdicts& verdicts, int threads = 1);

// Compresses every input into one stream made by `start` (begun when the
// first input opens) and ends it after the last: for zlib, whose format is
// one stream with nothing after it. The exit status: 0, or 1 if an input
// could not be read.
int compressAsOneStream(Tool& tool, const std::vector<std::string>& files,
                        const std::function<Pellam::OutputStream<Pellam::ByteString>()>& start);

}  // namespace PellamTool
