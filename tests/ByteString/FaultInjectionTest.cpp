// The byte-stream input transformers over sources that fail between chunks,
// cut in awkward ways: a read that throws loses nothing, so reading on after
// each fault gives exactly what a fault-free run gives.
#include "support/FaultInjection.hpp"

#include <pellam/ByteString.hpp>
#include <pellam/Internal/Search/Search.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

using Pellam::ByteString;
using Pellam::InputStream;
using namespace PellamTest;
namespace BS = Pellam::ByteStreams;

using Pieces = std::vector<std::string>;

// Empty pieces are kept: two delimiters in a row give one between them, and an empty input gives a
// single empty piece.
Pieces splitAt(const std::string& s, char delimiter) {
  Pieces out{""};
  for (char c : s) {
    if (c == delimiter) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Reads everything as strings, reading again after each injected fault.
Pieces readAllRetrying(const InputStream<ByteString>& s) {
  Pieces out;
  for (const ByteString& b : drainRetrying(s)) out.emplace_back(b.view());
  return out;
}

// One expected value serves every cutting of the input, so run must return something that does not
// depend on chunk boundaries. Cases whose pieces do depend on them join the pieces first.
struct Case {
  const char* name;
  std::function<Pieces(InputStream<ByteString>)> run;
  std::function<Pieces(const std::string&)> expected;
};

const Case cases[] = {
    {"lines", [](auto in) { return readAllRetrying(BS::lines(in)); },
     [](const std::string& s) { return splitAt(s, '\n'); }},
    {"splitOn blank",
     [](auto in) {
       return readAllRetrying(BS::splitOn([](unsigned char b) { return b == ' '; }, in));
     },
     [](const std::string& s) { return splitAt(s, ' '); }},
    {"words", [](auto in) { return readAllRetrying(BS::words(in)); },
     [](const std::string& s) {
       Pieces out;
       // Blank and line feed are enough here because the test input has no other white space.
       for (const std::string& p : splitAt(s, ' '))
         for (const std::string& q : splitAt(p, '\n'))
           if (!q.empty()) out.push_back(q);
       return out;
     }},
    {"search",
     [](auto in) {
       // Matches bracketed; the runs between are joined, as their cutting
       // depends on the chunking.
       auto found = Pellam::Internal::Search::search(ByteString("ab a"), in);
       std::string s;
       for (const auto& m : drainRetrying(found)) {
         if (const auto* hit = std::get_if<Pellam::Match>(&m)) {
           s += "<" + hit->_bytes.toString() + ">";
         } else {
           s += std::get<Pellam::NoMatch>(m)._bytes.toString();
         }
       }
       return Pieces{s};
     },
     [](const std::string& s) {
       std::string out;
       // Matches are taken from the left and do not overlap: after a hit the scan goes on behind
       // it. "ab ab a" becomes "<ab a>b a", although the pattern also occurs at offset 3.
       for (std::size_t i = 0; i < s.size();) {
         if (s.compare(i, 4, "ab a") == 0) {
           out += "<ab a>";
           i += 4;
         } else {
           out += s[i++];
         }
       }
       return Pieces{out};
     }},
    {"takeBytes then the rest",
     [](auto in) {
       std::string first;
       // The limited stream is read to its end before the source is touched again, so the second
       // loop starts exactly at byte 37, inside a chunk if the cut fell there.
       for (const auto& p : readAllRetrying(BS::takeBytes(37, in))) first += p;
       std::string rest;
       for (const auto& p : readAllRetrying(in)) rest += p;
       return Pieces{first, rest};
     },
     [](const std::string& s) {
       // The second substr needs at least 37 bytes of input; the one used below has 68.
       return Pieces{s.substr(0, 37), s.substr(37)};
     }},
    {"countInput",
     [](auto in) {
       auto [counted, count] = BS::countInput(in);
       std::string all;
       for (const auto& p : readAllRetrying(counted)) all += p;
       // The count is asked for after the last read. A failed read that is repeated must not be
       // counted twice.
       return Pieces{all, std::to_string(count())};
     },
     [](const std::string& s) {
       return Pieces{s, std::to_string(s.size())};
     }},
    {"readExactly in steps",
     [](auto in) {
       Pieces out;
       // Five reads take 55 of the 68 bytes, so none comes up short. A fault in the middle of a
       // read must put back the bytes already gathered, or the repeated call would start too late.
       for (int i = 0; i < 5; ++i)
         out.push_back(retrying([&] { return BS::readExactly(11, in); }).toString());
       return out;
     },
     [](const std::string& s) {
       Pieces out;
       for (int i = 0; i < 5; ++i) out.push_back(s.substr(11 * i, 11));
       return out;
     }},
    {"takeBytesWhile by turns",
     [](auto in) {
       Pieces out;
       // The turns alternate between non-blank and blank runs. A turn whose first byte does not
       // fit gives an empty string, so only a missing result, at the end of the stream, stops the
       // loop.
       for (bool blank = false;; blank = !blank) {
         auto run = retrying([&] {
           return BS::takeBytesWhile([blank](unsigned char b) { return (b == ' ') == blank; }, in);
         });
         if (!run) break;
         out.push_back(run->toString());
       }
       return out;
     },
     [](const std::string& s) {
       // Starts with an empty non-blank piece to mirror the first turn above, so an input that
       // began with a blank would give "" first in both.
       Pieces out{""};
       bool blank = false;
       for (char c : s) {
         if ((c == ' ') != blank) {
           out.emplace_back();
           blank = !blank;
         }
         out.back() += c;
       }
       return out;
     }},
};

class ByteStreamFaults : public ::testing::TestWithParam<Case> {};
INSTANTIATE_TEST_SUITE_P(Transformers, ByteStreamFaults, ::testing::ValuesIn(cases),
                         [](const auto& info) {
                           std::string n;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "splitOn blank" becomes "splitOn_blank".
                           for (char c : std::string(info.param.name))
                             n += std::isalnum(c) ? c : '_';
                           return n;
                         });

TEST_P(ByteStreamFaults, AReadThatThrowsLosesNothing) {
  // Holds doubled separators, overlapping pattern occurrences and an occurrence at the very end,
  // and does not finish with a line feed.
  const std::string input =
      "ab ab a\nline two ab\n\nab aab a  x\nthe last line has no line feed ab a";
  const Pieces expected = GetParam().expected(input);
  // From a boundary between all bytes to none at all; the third cutting adds empty chunks, which
  // must change nothing.
  const std::vector<std::vector<ByteString>> cuttings = {oneByteChunks(input),
                                                         randomChunks(input, 1, 9),
                                                         withEmptyChunks(randomChunks(input, 2, 5)),
                                                         {ByteString(input)}};
  for (const auto& chunks : cuttings) {
    // A fault before every read in turn, and one after every third value.
    for (int failAt = 1; failAt <= static_cast<int>(chunks.size()) + 2; ++failAt) {
      // Each fault position needs its own source, as a run uses up both the chunks and the planned
      // faults.
      FaultySource<ByteString> source(chunks);
      source.failOnRead(failAt);
      // These come on top of the read fault, so a run meets many: 68 one-byte chunks get 23 of
      // them, after values 0, 3 and so on up to 66.
      for (std::size_t v = 0; v < chunks.size(); v += 3) source.failAfterValues(v);
      EXPECT_EQ(GetParam().run(source.stream()), expected)
          << chunks.size() << " chunks, fault at read " << failAt;
      // Without this, a run in which no fault fired would pass and prove nothing.
      EXPECT_GT(source.faults(), 0);
    }
  }
}

}  // namespace
