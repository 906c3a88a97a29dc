// Every byte transformer must give what a plain computation over the whole
// input gives, whatever the chunking of that input: exhaustively over all
// chunkings (empty chunks included) of short inputs, and over random
// chunkings of longer ones.
#include "support/Probes.hpp"

#include <pellam/ByteString.hpp>

#include <gtest/gtest.h>

#include "support/ReferenceSearch.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Pellam;
using namespace Pellam::ByteStreams;
using PellamTest::Chunks;
using PellamTest::chunkStream;
using PellamTest::drain;
using PellamTest::joined;

namespace {

using Check = std::function<std::string(const std::string&, const Chunks&)>;

// Short inputs: every string over the alphabet up to 4 bytes, and the given
// ones of up to 8 bytes (each under all its 4 * 3^(n-1) chunkings); longer
// inputs: random strings over the alphabet.
void checkEverywhere(std::string_view alphabet, const std::vector<std::string>& longerShort,
                     const Check& check) {
  // A check returns an empty string when all is well and a description of the difference
  // otherwise. The helpers hand those descriptions back, and they become test failures here.
  std::vector<std::string> small = PellamTest::allStrings(alphabet, 4);
  small.insert(small.end(), longerShort.begin(), longerShort.end());
  for (const std::string& fault : PellamTest::checkAllChunkings(small, check))
    ADD_FAILURE() << fault;
  std::vector<std::string> large;
  // Fixed seeds, with lengths growing from 77 bytes at seed 1 to 484 at seed 12.
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    large.push_back(PellamTest::randomString(alphabet, 40 + 37 * seed, seed));
  }
  for (const std::string& fault : PellamTest::checkRandomChunkings(large, check, 40)) {
    ADD_FAILURE() << fault;
  }
}

std::string mismatch(const std::string& what, const std::string& got, const std::string& want) {
  return what + ": got \"" + got + "\", want \"" + want + "\"";
}

std::string show(const std::vector<std::string>& xs) { return PellamTest::describe(xs); }

// Plain splitting of the whole input at delimiter bytes. No chunks at all
// give no piece; otherwise there is one more piece than delimiters.
std::vector<std::string> referenceSplit(const std::string& input, bool anyChunk,
                                        const std::function<bool(unsigned char)>& isDelimiter) {
  // The joined input cannot tell these cases apart: no chunks and a single empty chunk both join
  // to "", yet the first must give {} and the second {""}.
  if (!anyChunk) return {};
  std::vector<std::string> pieces{""};
  for (unsigned char c : input) {
    if (isDelimiter(c)) {
      // A delimiter opens a new piece at once, so a trailing one leaves an empty last piece: "a "
      // split at blanks gives "a" and "".
      pieces.emplace_back();
    } else {
      pieces.back().push_back(static_cast<char>(c));
    }
  }
  return pieces;
}

TEST(ChunkingInvariance, ReadExactly) {
  checkEverywhere(
      "ab", {"abababab", "aabbaab"}, [](const std::string& input, const Chunks& chunks) {
        const auto len = static_cast<std::int64_t>(input.size());
        for (std::int64_t n :
             {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, std::int64_t{3}, len, len + 1}) {
          // Reading uses the stream up, so each count gets a new one over the same chunks.
          auto in = chunkStream(chunks);
          // Zero bytes can be read even from a stream without chunks, but -1 cannot. As soon as
          // there is a chunk, even an empty one, -1 reads as an empty result instead of throwing.
          const bool shouldThrow = n > len || (n < 0 && chunks.empty());
          try {
            ByteString got = readExactly(n, in);
            if (shouldThrow) return "n=" + std::to_string(n) + ": no exception";
            // The clamp matters for n = -1: converted to an unsigned size it would be huge and
            // make the expected result the whole input.
            const std::string want =
                input.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
            if (got.view() != want) return mismatch("n=" + std::to_string(n), got.toString(), want);
            // What was not asked for must still be in the source, including the tail of a chunk
            // that was cut. Reading 3 bytes of "abababab" gives "aba" and leaves "babab".
            const std::string rest = joined(drain(in));
            if (rest != input.substr(want.size()))
              return mismatch("rest", rest, input.substr(want.size()));
          } catch (const ReadTooShortException& e) {
            if (!shouldThrow) return "n=" + std::to_string(n) + ": unexpected " + e.what();
            // The exception reports the count that was requested, not how many bytes were missing.
            if (e.expected() != n) return "wrong count in " + std::string(e.what());
          }
        }
        return std::string();
      });
}

TEST(ChunkingInvariance, TakeBytesWhile) {
  checkEverywhere(
      "1a", {"1111111a", "11a11a11"}, [](const std::string& input, const Chunks& chunks) {
        auto in = chunkStream(chunks);
        std::optional<ByteString> got =
            takeBytesWhile([](unsigned char b) { return b == '1'; }, in);
        // Absence means that there was no chunk at all. Empty chunks, or a first byte that fails
        // the predicate, give a present but empty result.
        if (chunks.empty()) return got ? std::string("present from a stream without chunks") : "";
        if (!got) return std::string("absent");
        // The prefix stops at the first other byte, however many 1s come later: "11a11a11" gives
        // "11" and leaves "a11a11" in the source.
        const std::string want = input.substr(0, input.find_first_not_of('1') == std::string::npos
                                                     ? input.size()
                                                     : input.find_first_not_of('1'));
        if (got->view() != want) return mismatch("prefix", got->toString(), want);
        const std::string rest = joined(drain(in));
        if (rest != input.substr(want.size()))
          return mismatch("rest", rest, input.substr(want.size()));
        return std::string();
      });
}

TEST(ChunkingInvariance, InputLimits) {
  checkEverywhere("ab", {"abababab"}, [](const std::string& input, const Chunks& chunks) {
    const std::size_t len = input.size();
    for (std::int64_t n : {0, 1, 3, 5}) {
      // The comparison is done in unsigned arithmetic, so the counts tried here must not be
      // negative: -1 would turn into the largest size and let everything through.
      const std::string within = input.substr(0, std::min<std::size_t>(len, n));
      const std::string tag = "n=" + std::to_string(n) + " ";
      {  // takeBytes: the first n bytes; the rest stays in the source.
        auto in = chunkStream(chunks);
        // Only the joined bytes are compared, since where the pieces are cut depends on the
        // chunking. The limited stream is drained first; the same source is then read for what the
        // limit left behind.
        const std::string got = joined(drain(takeBytes(n, in)));
        if (got != within) return mismatch(tag + "takeBytes", got, within);
        const std::string rest = joined(drain(in));
        if (rest != input.substr(within.size()))
          return mismatch(tag + "takeBytes rest", rest, input);
      }
      {  // takeExactly: as takeBytes, then a throw if the source was short.
        // The reads are collected by hand so that the bytes delivered before a throw are kept; a
        // throw out of a draining helper would lose them.
        auto limited = takeExactly(n, chunkStream(chunks));
        std::string got;
        bool threw = false;
        try {
          while (auto c = limited._read()) got += c->toString();
        } catch (const ReadTooShortException& e) {
          // An exception with the wrong count leaves threw false, so it is reported below as a
          // wrong throw.
          threw = e.expected() == n;
        }
        if (got != within) return mismatch(tag + "takeExactly", got, within);
        if (threw != (static_cast<std::int64_t>(len) < n)) return tag + "takeExactly: wrong throw";
      }
      {  // throwIfProducesMoreThan: n bytes pass, then a throw if there were more.
        // The order counts: with n = 3 and "abababab" the reader first gets "aba", and only a
        // later read throws.
        auto limited = throwIfProducesMoreThan(n, chunkStream(chunks));
        std::string got;
        bool threw = false;
        try {
          while (auto c = limited._read()) got += c->toString();
        } catch (const TooManyBytesReadException&) {
          threw = true;
        }
        if (got != within) return mismatch(tag + "throwIfProducesMoreThan", got, within);
        if (threw != (static_cast<std::int64_t>(len) > n))
          return tag + "throwIfProducesMoreThan: wrong throw";
      }
    }
    return std::string();
  });
}

TEST(ChunkingInvariance, OutputLimits) {
  checkEverywhere("ab", {"abababab"}, [](const std::string& input, const Chunks& chunks) {
    const auto len = static_cast<std::int64_t>(input.size());
    for (std::int64_t n : {0, 1, 3, 5}) {
      const std::string tag = "n=" + std::to_string(n) + " ";
      const std::string within = input.substr(0, static_cast<std::size_t>(std::min(len, n)));
      {
        PellamTest::Recorder rec;
        auto out = giveBytes(n, rec.stream());
        for (const ByteString& c : PellamTest::byteChunks(chunks)) out._write(c);
        out._write(std::nullopt);
        // A copy, so taking the end marker off below does not alter what the recorder holds.
        std::vector<std::string> log = *rec.log;
        // Dropping the excess must not swallow the end of stream: the sink is closed even when
        // most of the input was cut off.
        if (log.empty() || log.back() != "<eos>") return tag + "giveBytes: no end of stream";
        log.pop_back();
        if (joined(log) != within) return mismatch(tag + "giveBytes", joined(log), within);
      }
      // Both wrappers refuse excess in the same way and differ only in whether too little is an
      // error, so one body checks the two.
      for (bool exact : {true, false}) {
        PellamTest::Recorder rec;
        auto out = exact ? giveExactly(n, rec.stream()) : throwIfConsumesMoreThan(n, rec.stream());
        const std::string name = tag + (exact ? "giveExactly" : "throwIfConsumesMoreThan");
        bool tooMany = false, tooFew = false;
        // A throw abandons the remaining writes, so after a refused chunk the end of stream is not
        // even attempted.
        try {
          for (const ByteString& c : PellamTest::byteChunks(chunks)) out._write(c);
          out._write(std::nullopt);
        } catch (const TooManyBytesWrittenException&) {
          tooMany = true;
        } catch (const TooFewBytesWrittenException&) {
          tooFew = true;
        }
        std::vector<std::string> log = *rec.log;
        const bool ended = !log.empty() && log.back() == "<eos>";
        if (ended) log.pop_back();
        // This can be shorter than the allowed prefix, because a chunk that crosses the limit is
        // refused whole. With n = 3 and the chunks "ab", "ab", the second would reach 4 bytes, so
        // only "ab" passes.
        const std::string passed = joined(log);
        if (tooMany != (len > n)) return name + ": TooMany thrown wrongly";
        // The shortfall shows only when the end of stream is written: with n = 5 and "ab", the
        // bytes pass and then the closing write throws.
        if (exact && tooFew != (len < n)) return name + ": TooFew thrown wrongly";
        if (!exact && tooFew) return name + ": TooFew thrown";
        // Whatever passed is a prefix of the input within the limit, and
        // all of it when nothing was refused.
        if (input.compare(0, passed.size(), passed) != 0 ||
            static_cast<std::int64_t>(passed.size()) > n)
          return mismatch(name + " passed", passed, within);
        if (!tooMany && passed != input) return mismatch(name + " passed", passed, input);
        // The sink sees the end only after a fully accepted run; after either exception it stays
        // open.
        if (ended != (!tooMany && !tooFew)) return name + ": end of stream passed wrongly";
      }
    }
    return std::string();
  });
}

using PellamTest::naiveMatches;

TEST(ChunkingInvariance, Search) {
  // Several patterns overlap themselves, such as "aa" and "abab", so a partial match that fails
  // may hold the start of the next one, possibly across a chunk boundary.
  for (const std::string pattern : {"a", "ab", "aa", "aab", "abab", "bab"}) {
    SCOPED_TRACE("pattern " + pattern);
    const ByteString p(pattern);
    checkEverywhere("ab", {"aabaabab", "abababa", "babbabab"},
                    [&](const std::string& input, const Chunks& chunks) {
                      std::string all;
                      std::vector<std::size_t> positions;
                      // The result is declared in the loop condition, so each pass does a new read
                      // and an absent value ends the loop.
                      for (auto m = search(p, chunkStream(chunks)); auto info = m._read();) {
                        if (const auto* match = std::get_if<Match>(&*info)) {
                          // Equal bytes are not enough: a match must hand back the storage of the
                          // pattern itself rather than a slice of the input.
                          if (match->_bytes.data() != p.data())
                            return std::string("a Match that is not the pattern value");
                          // Recorded before the match is appended, so the length so far is the
                          // offset at which the match starts.
                          positions.push_back(all.size());
                          all += match->_bytes.toString();
                        } else {
                          const ByteString& run = std::get<NoMatch>(*info)._bytes;
                          // A run between matches may be cut anywhere, but it must carry at least
                          // one byte.
                          if (run.empty()) return std::string("an empty NoMatch");
                          all += run.toString();
                        }
                      }
                      // This also rules out overlapping matches. In "abababa" the pattern "abab"
                      // occurs at 0 and at 2; reporting both would repeat bytes and the joined
                      // text would no longer equal the input.
                      if (all != input) return mismatch("bytes", all, input);
                      if (positions != naiveMatches(input, pattern))
                        return std::string("match positions differ");
                      return std::string();
                    });
  }
}

TEST(ChunkingInvariance, SplitOnLinesAndWords) {
  // The parameter has to be unsigned: as a signed char the byte 0xA0 would be -96 and never equal
  // the constant.
  auto isBlankOrNbsp = [](unsigned char b) { return b == ' ' || b == 0xA0; };
  // The last sample is written as two adjacent literals because a hex escape takes every hex digit
  // after it, so an "a" directly behind \xA0 would become part of the escape.
  checkEverywhere("a \xA0",
                  {"a  a\xA0 aa",
                   "\xA0\xA0"
                   "a a a "},
                  [&](const std::string& input, const Chunks& chunks) {
                    auto got = drain(splitOn(isBlankOrNbsp, chunkStream(chunks)));
                    auto want = referenceSplit(input, !chunks.empty(), isBlankOrNbsp);
                    if (got != want) return "splitOn: got " + show(got) + ", want " + show(want);
                    return std::string();
                  });
  // Only the line feed separates; a carriage return stays in its line. "a\r\n\na\n\ra" gives
  // "a\r", "", "a" and "\ra".
  checkEverywhere("a\n\r", {"a\r\n\na\n\ra", "\n\n\n\naaaa"},
                  [](const std::string& input, const Chunks& chunks) {
                    auto got = drain(lines(chunkStream(chunks)));
                    auto want = referenceSplit(input, !chunks.empty(),
                                               [](unsigned char b) { return b == '\n'; });
                    if (got != want) return "lines: got " + show(got) + ", want " + show(want);
                    return std::string();
                  });
  checkEverywhere("a \t\xA0", {"a \ta\xA0\xA0 a", "  aa  a "},
                  [](const std::string& input, const Chunks& chunks) {
                    auto got = drain(words(chunkStream(chunks)));
                    std::vector<std::string> want;
                    // Passing true even without chunks is harmless: it adds one empty piece, which
                    // the filter below drops. Taking isSpaceByte as the delimiter makes this a
                    // test of the splitting, not of which bytes count as space.
                    for (const std::string& piece : referenceSplit(input, true, isSpaceByte)) {
                      // Neighbouring, leading and trailing spaces make empty pieces, and none of
                      // them is a word: "  aa  a " gives just "aa" and "a".
                      if (!piece.empty()) want.push_back(piece);
                    }
                    if (got != want) return "words: got " + show(got) + ", want " + show(want);
                    return std::string();
                  });
}

TEST(ChunkingInvariance, BoundedLines) {
  checkEverywhere(
      "a\n", {"aaa\naa\na", "a\n\naaaaa"}, [](const std::string& input, const Chunks& chunks) {
        const auto pieces =
            referenceSplit(input, !chunks.empty(), [](unsigned char b) { return b == '\n'; });
        for (std::int64_t max : {0, 1, 2, 3}) {
          const std::string tag = "max=" + std::to_string(max) + " ";
          // The source keeps its own name because it is read directly at the end, to see what the
          // bounded reader gave back.
          auto in = chunkStream(chunks);
          auto bounded = linesBounded(max, in);
          // Expected: every piece up to the first that is too long, then a throw
          // with the input from the start of that piece still in `in`.
          std::vector<std::string> want;
          std::size_t offset = 0;
          bool tooLong = false;
          for (const std::string& piece : pieces) {
            // The limit itself is allowed, and the line feed does not count. With max = 0 empty
            // lines still pass.
            if (static_cast<std::int64_t>(piece.size()) > max) {
              tooLong = true;
              break;
            }
            want.push_back(piece);
            // The extra 1 steps over the line feed. For "a\n\naaaaa" with max = 2, the pieces "a"
            // and "" move the offset to 2 and then 3, where the long piece starts.
            offset += piece.size() + 1;
          }
          std::vector<std::string> got;
          bool threw = false;
          try {
            while (auto line = bounded._read()) got.push_back(line->toString());
          } catch (const PieceTooLongException&) {
            threw = true;
          }
          if (got != want) return tag + "got " + show(got) + ", want " + show(want);
          if (threw != tooLong) return tag + "wrong throw";
          // The offset is usable only after a throw. When no piece was too long it counts a line
          // feed after the last piece too, ending one past the input, where substr would throw.
          if (!threw) continue;
          // The same read throws again: nothing was consumed.
          try {
            bounded._read();
            return tag + "second read did not throw";
          } catch (const PieceTooLongException&) {
          }
          // Even after two failed reads the source must give the long piece from its first byte,
          // including what was examined before the limit was exceeded. In the example above that
          // is "aaaaa".
          const std::string rest = joined(drain(in));
          if (rest != input.substr(offset))
            return mismatch(tag + "left in the source", rest, input.substr(offset));
        }
        return std::string();
      });
}

}  // namespace
