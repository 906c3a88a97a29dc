// parserToInputStream reads a value that its parser decides within one
// chunk straight from the chunk, without starting the general machinery.
// Whatever path a read takes, the reader must see the same thing: the same
// values, the same exceptions (message and offset), the same bytes left in
// the source after every read, and the same calls of the caller's
// functions. Each parser here is run twice over the same chunks: as it is,
// and wrapped in `recursive`, which has no short cut, so that every read of
// the wrapped one goes the general way.
#include "support/Chunking.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <pellam/Internal/Locking.hpp>
#include <pellam/List/List.hpp>
#include <pellam/Parse.hpp>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Parse;
using PellamTest::Chunks;

using Value = std::optional<std::string>;
using ValueParser = Parser<Value>;

// Everything a reader of the stream of values can observe, one line per
// event: a value, an exception, and after each the bytes the source would
// give next (its next chunk, read and pushed back again).
std::vector<std::string> observe(const ValueParser& p, const InputStream<ByteString>& source) {
  std::vector<std::string> seen;
  auto values = parserToInputStream(p, source);
  auto nextInSource = [&] {
    std::optional<ByteString> next = Internal::read(source);
    if (!next) return std::string("|end");
    std::string s = "|next " + next->toString();
    Internal::unRead(*next, source);
    return s;
  };
  for (int reads = 0; reads < 1000; ++reads) {
    try {
      std::optional<std::string> v = Internal::read(values);
      if (!v) {
        seen.push_back("end" + nextInSource());
        return seen;
      }
      seen.push_back("value " + *v + nextInSource());
    } catch (const ParseException& e) {
      seen.push_back(std::string("failure ") + e.what() + " at " +
                     std::to_string(e.offset().value_or(-1)) + nextInSource());
      // A read after a failure starts at the same byte and fails again:
      // skip that byte and go on, to see the paths agree past it too.
      std::optional<ByteString> next = Internal::read(source);
      if (!next) return seen;
      if (next->size() > 1) Internal::unRead(next->drop(1), source);
    }
  }
  ADD_FAILURE() << "too many reads";
  return seen;
}

std::vector<std::string> observe(const ValueParser& p, const Chunks& chunks) {
  return observe(p, PellamTest::chunkStream(chunks));
}

// A stream that does not lend its chunks: a look reads a chunk and pushes
// the rest back.
InputStream<ByteString> notLending(const Chunks& chunks) {
  auto left = std::make_shared<std::vector<ByteString>>();
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) left->emplace_back(*it);
  return InputStream<ByteString>(
      [left]() -> std::optional<ByteString> {
        if (left->empty()) return std::nullopt;
        ByteString next = std::move(left->back());
        left->pop_back();
        return next;
      },
      [left](ByteString b) { left->push_back(std::move(b)); });
}

// The same parser with no short cut anywhere.
ValueParser general(const ValueParser& p) {
  return recursive<Value>([p](const ValueParser&) { return p; });
}

template <class T>
std::function<Value(T)> shown(int* calls) {
  return [calls](T v) {
    ++*calls;
    return Value(std::to_string(v));
  };
}

Value none(Unit) { return std::nullopt; }

struct Case {
  const char* name;
  std::function<ValueParser(int* calls)> make;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    auto isDigit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };
    auto end = endOfInput().map(none);
    // Anything else up to a blank, for the cases that go on past junk.
    auto other = [](int* calls) {
      return takeWhile1([](std::uint8_t b) { return b != ' ' && b != '\n'; })
          .map([calls](ByteString s) {
            ++*calls;
            return Value("other " + s.toString());
          });
    };
    std::vector<Case> c;
    c.push_back({"signed int64 numbers or the end", [=](int* calls) {
                   return skipSpace() >>
                          (end | signed_(decimal<std::int64_t>()).map(shown<std::int64_t>(calls)));
                 }});
    c.push_back({"unsigned decimals, the end first", [=](int* calls) {
                   return skipSpace() >>
                          ((endOfInput() >> pure(Value())) |
                           decimal<std::uint64_t>().map(shown<std::uint64_t>(calls)));
                 }});
    c.push_back({"signed 8-bit numbers, the number first", [=](int* calls) {
                   auto small = signed_(decimal<std::int8_t>()).map([calls](std::int8_t v) {
                     ++*calls;
                     return Value(std::to_string(int(v)));
                   });
                   return skipSpace() >> (small | end);
                 }});
    c.push_back({"signed unsigned 8-bit numbers", [=](int* calls) {
                   auto small = signed_(decimal<std::uint8_t>()).map([calls](std::uint8_t v) {
                     ++*calls;
                     return Value(std::to_string(int(v)));
                   });
                   return skipSpace() >> (end | small);
                 }});
    c.push_back(
        {"a sign over another parser of unsigned 8-bit numbers", [=](int* calls) {
           auto small =
               signed_(decimal<std::uint8_t>() << skipWhile(isDigit)).map([calls](std::uint8_t v) {
                 ++*calls;
                 return Value(std::to_string(int(v)));
               });
           return skipSpace() >> (end | small | other(calls));
         }});
    c.push_back({"digit runs kept, in a named part", [=](int* calls) {
                   auto run = named("run", takeWhile1(isDigit)).map([calls](ByteString s) {
                     ++*calls;
                     return Value("run " + s.toString());
                   });
                   return named("values", skipSpace() >> (end | run));
                 }});
    c.push_back({"a minus byte, then digits, or digits", [=](int* calls) {
                   auto negative =
                       (byte('-') >> decimal<std::int64_t>()).map([calls](std::int64_t v) {
                         ++*calls;
                         return Value("neg " + std::to_string(v));
                       });
                   return skipSpace() >>
                          (end | negative |
                           decimal<std::int64_t>().map(shown<std::int64_t>(calls)) | other(calls));
                 }});
    c.push_back({"both parts kept: a digit byte, then a number", [=](int* calls) {
                   auto pair = both(satisfy(isDigit), decimal<std::int64_t>())
                                   .map([calls](std::pair<std::uint8_t, std::int64_t> v) {
                                     ++*calls;
                                     return Value(std::string(1, char(v.first)) + "," +
                                                  std::to_string(v.second));
                                   });
                   return skipSpace() >> (end | pair);
                 }});
    c.push_back({"32-bit numbers after blanks, and nothing else", [=](int* calls) {
                   return skipSpace() >> decimal<std::int32_t>().map(shown<std::int32_t>(calls));
                 }});
    c.push_back({"signed 32-bit numbers after spaces only", [=](int* calls) {
                   return skipWhile([](std::uint8_t b) { return b == ' '; }) >>
                          signed_(decimal<std::int32_t>()).map(shown<std::int32_t>(calls));
                 }});
    c.push_back({"numbers that must be followed by a space", [=](int* calls) {
                   auto number = (decimal<std::int64_t>() << satisfy([](std::uint8_t b) {
                                    return b == ' ';
                                  })).map(shown<std::int64_t>(calls));
                   return skipWhile([](std::uint8_t b) { return b == '\n'; }) >> (end | number);
                 }});
    c.push_back({"a digit that ends the input, or any digit", [=](int* calls) {
                   auto last = (satisfy(isDigit) << endOfInput()).map([calls](std::uint8_t b) {
                     ++*calls;
                     return Value(std::string("last ") + char(b));
                   });
                   auto digit = satisfy(isDigit).map([calls](std::uint8_t b) {
                     ++*calls;
                     return Value(std::string("digit ") + char(b));
                   });
                   return skipSpace() >> (end | last | digit | other(calls));
                 }});
    return c;
  }();
  return all;
}

// Inputs that cut numbers and signs at every place a chunk can end.
const std::vector<std::string>& fixedInputs() {
  static const std::vector<std::string> all = {
      "",
      "   ",
      "0 1 -2 +3",
      "12 -3  456\n7",
      "9223372036854775807 -9223372036854775808 1",
      "9223372036854775808 2",
      "-9223372036854775809 3",
      "18446744073709551615 18446744073709551616",
      "127 -128 128 -129 255 256 -0 -1",
      "-",
      "- 1",
      "+",
      "1 -",
      "1 - ",
      "12x 3",
      "x",
      "1-2",
      "00000000000000000000000000042 7",
      "99999999999999999999999",
      "12 +-3",
      // every kind of blank, and bytes next to them that are not blanks
      "\t1\n\v2\f\r3 \x0e"
      "4 \x08"
      "5\x1f 6\t",
      "2147483647 -2147483648 2147483648 -2147483649 12345678 123456789",
  };
  return all;
}

Chunks cutEvery(const std::string& input, std::size_t size) {
  Chunks out;
  for (std::size_t at = 0; at < input.size(); at += size) out.push_back(input.substr(at, size));
  return out;
}

void expectSamePaths(const std::string& input, const Chunks& chunks) {
  for (const Case& c : cases()) {
    int fastCalls = 0, generalCalls = 0;
    const std::vector<std::string> fast = observe(c.make(&fastCalls), chunks);
    const std::vector<std::string> slow = observe(general(c.make(&generalCalls)), chunks);
    ASSERT_EQ(fast, slow) << c.name << " over \"" << input << "\" in "
                          << testing::PrintToString(chunks);
    ASSERT_EQ(fastCalls, generalCalls) << c.name << " over \"" << input << "\"";
  }
}

TEST(ParserToInputStreamFastPath, AgreesWithTheGeneralPathOnEdgesOfNumbersAndChunks) {
  for (const std::string& input : fixedInputs()) {
    for (std::size_t size = 1; size <= input.size() + 1; ++size) {
      expectSamePaths(input, cutEvery(input, size));
    }
    expectSamePaths(input, {"", input, ""});
  }
}

TEST(ParserToInputStreamFastPath, AgreesWithTheGeneralPathOnRandomInput) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    const std::string input = PellamTest::randomString("0123456789  \n-+x", 6 + seed % 40, seed);
    for (std::size_t size = 1; size <= 9; ++size) expectSamePaths(input, cutEvery(input, size));
    for (std::size_t maxChunk : {7, 32}) {  // the longer ones hold eight bytes at a time
      Chunks chunks;
      for (const ByteString& b : PellamTest::randomChunks(input, seed, maxChunk))
        chunks.push_back(b.toString());
      expectSamePaths(input, chunks);
    }
  }
}

// A fast run takes its bytes out of the source in whatever way the source
// lends its chunks: in place in a plain made stream (above), through the
// push-back of one that does not lend, and under the lock of a locking one.
TEST(ParserToInputStreamFastPath, AgreesOverSourcesThatLendOtherwise) {
  for (const std::string& input : fixedInputs()) {
    for (std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{8}, input.size() + 1}) {
      const Chunks chunks = cutEvery(input, size);
      for (const Case& c : cases()) {
        int fastCalls = 0, generalCalls = 0;
        const std::vector<std::string> slow = observe(general(c.make(&generalCalls)), chunks);
        EXPECT_EQ(observe(c.make(&fastCalls), notLending(chunks)), slow)
            << c.name << ", not lending, over " << testing::PrintToString(chunks);
        EXPECT_EQ(observe(c.make(&fastCalls),
                          Internal::lockingInputStream(PellamTest::chunkStream(chunks))),
                  slow)
            << c.name << ", locking, over " << testing::PrintToString(chunks);
        EXPECT_EQ(fastCalls, 2 * generalCalls) << c.name;
      }
    }
  }
}

// At the end of a chunk the input may be over or not: an alternative after
// a parser of the end must not be taken there.
TEST(ParserToInputStreamFastPath, AChunkEndIsNotTheEndOfInput) {
  const ValueParser p = byte(' ') >> ((endOfInput() >> pure(Value())) | pure(Value("more")));
  for (const std::string input : {" ", "   "}) {
    for (std::size_t size = 1; size <= input.size(); ++size) {
      const Chunks chunks = cutEvery(input, size);
      const std::vector<std::string> seen = observe(p, chunks);
      EXPECT_EQ(seen, observe(general(p), chunks)) << testing::PrintToString(chunks);
      EXPECT_EQ(seen.back(), "end|end") << testing::PrintToString(chunks);
    }
  }
}

// The caller's function runs after the value's bytes have left the source,
// so it may use the source itself.
TEST(ParserToInputStreamFastPath, TheMapFunctionSeesTheSourceAfterTheValue) {
  auto source = PellamTest::chunkStream({"12 34 56"});
  std::vector<std::string> restSeen;
  auto p =
      skipSpace() >> (endOfInput().map(none) | decimal<std::int64_t>().map([&](std::int64_t v) {
        std::optional<ByteString> rest = Internal::read(source);
        restSeen.push_back(rest ? rest->toString() : "<end>");
        if (rest) Internal::unRead(*rest, source);
        return Value(std::to_string(v));
      }));
  auto values = parserToInputStream(p, source);
  EXPECT_EQ(Internal::read(values), Value("12"));
  EXPECT_EQ(Internal::read(values), Value("34"));
  EXPECT_EQ(restSeen, (std::vector<std::string>{" 34 56", " 56"}));
}

}  // namespace
