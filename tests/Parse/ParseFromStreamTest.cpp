// Running parsers over byte streams: what is returned, what is pushed back,
// what is thrown, whatever the chunking of the stream.
#include "support/Chunking.hpp"
#include "support/Draining.hpp"

#include <gtest/gtest.h>

#include <pellam/List/List.hpp>
#include <pellam/Parse.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Parse;

using PellamTest::chunkStream;
using PellamTest::drainBytes;

// Cuts `input` in two and three, with empty chunks in front, between and
// after the pieces.
std::vector<std::vector<std::string>> chunkingsWithEmpties(const std::string& input) {
  // Even an input that is not cut comes in two forms, alone and wrapped in empty chunks, so an
  // empty first chunk must not pass for the end of the stream.
  std::vector<std::vector<std::string>> all = {{input}, {"", input, ""}};
  // Empty input skips the loops below, so it also gets a stream with no chunks at all, which is a
  // different case from a stream holding one empty chunk.
  if (input.empty()) all.push_back({});
  // The cuts start at 1 and stop before the end, so both pieces hold bytes and the empty chunks
  // appear just where they are written. For "abx!" this makes two uncut forms, six two-piece forms
  // and three three-piece forms, eleven in all.
  for (std::size_t i = 1; i < input.size(); ++i) {
    all.push_back({input.substr(0, i), input.substr(i)});
    all.push_back({"", input.substr(0, i), "", "", input.substr(i), ""});
    for (std::size_t j = i + 1; j < input.size(); ++j) {
      all.push_back({input.substr(0, i), "", input.substr(i, j - i), input.substr(j)});
    }
  }
  return all;
}

auto isDigit = [](std::uint8_t b) { return b >= '0' && b <= '9'; };

TEST(ParseFromStream, ValueAndPushedBackRestAreIndependentOfChunking) {
  struct Case {
    const char* what;
    Parser<ByteString> parser;
    std::string input;
    std::string value;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"consumes part of the input", takeWhile(isDigit), "123abc", "123", "abc"},
      {"consumes everything", takeWhile(isDigit), "123", "123", ""},
      {"empty input, parser content with nothing", takeWhile(isDigit), "", "", ""},
      {"literal then rest", string("GET ") >> takeTill([](std::uint8_t b) { return b == ' '; }),
       "GET /index.html HTTP/1.1", "/index.html", " HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& chunks : chunkingsWithEmpties(c.input)) {
      // The parse eats from the stream and pushes back into it, so each chunking needs a stream of
      // its own.
      auto in = chunkStream(chunks);
      ByteString v = parseFromStream(c.parser, in);
      ASSERT_EQ(v.toString(), c.value) << testing::PrintToString(chunks);
      // What drains here is the pushed-back leftover followed by chunks the parse never read.
      // Checking them joined catches bytes lost, doubled or put back in the wrong order, wherever
      // the cut fell.
      ASSERT_EQ(drainBytes(in), c.rest) << testing::PrintToString(chunks);
    }
  }
}

TEST(ParseFromStream, FailuresThrowWithTheirDescriptionAndPushBackTheLeftover) {
  struct Case {
    const char* what;
    Parser<ByteString> parser;
    std::string input;
    std::string message;
    std::string rest;
  };
  // The offset counts the bytes consumed before the failure, and the rest starts at that same
  // byte. In the last case "key=" takes 4 bytes, "ab;" and "cd;" bring it to 10, and the third
  // round reads "e" but finds '!' where ';' is due. That round is undone, so endOfInput fails at
  // 10 with "e!f" left.
  const std::vector<Case> cases = {
      {"no contexts: the message alone", string("abc"), "abx!",
       "Parse exception: expected \"abc\" at byte offset 0", "abx!"},
      {"two contexts", named("a", string("x") >> named("b", string("y"))), "xz",
       "Parse exception: [parsing a/b] expected \"y\" at byte offset 1", "z"},
      {"input ends too soon", take(5), "abc", "Parse exception: not enough input at byte offset 0",
       "abc"},
      {"empty input", string("a"), "", "Parse exception: expected \"a\" at byte offset 0", ""},
      {"the offset of the failing byte, not of the run's start",
       string("key=") >>
           many(takeWhile1([](std::uint8_t b) { return b >= 'a' && b <= 'z'; }) << string(";")) >>
           endOfInput() >> pure(ByteString()),
       "key=ab;cd;e!f", "Parse exception: expected end of input at byte offset 10", "e!f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& chunks : chunkingsWithEmpties(c.input)) {
      auto in = chunkStream(chunks);
      try {
        parseFromStream(c.parser, in);
        // FAIL records the failure and returns from the test body, so a parse that wrongly
        // succeeds ends the whole test, not just this case.
        FAIL() << "no exception for " << testing::PrintToString(chunks);
      } catch (const ParseException& e) {
        ASSERT_EQ(std::string(e.what()), c.message);
        // Printing the exception must give the same text as what(), offset included.
        std::ostringstream printed;
        printed << e;
        ASSERT_EQ(printed.str(), c.message);
      }
      ASSERT_EQ(drainBytes(in), c.rest) << testing::PrintToString(chunks);
    }
  }
}

// Two calls share one stream here. The first eats the 8 bytes of "skipped|" and pushes back what
// it read beyond them, so the second starts at '1' and fails at the 'x' with offset 5, not 13.
TEST(ParseFromStream, TheOffsetCountsFromTheFirstByteTheCallReads) {
  for (const auto& chunks : chunkingsWithEmpties("skipped|12345x")) {
    auto in = chunkStream(chunks);
    EXPECT_EQ(parseFromStream(string("skipped|"), in).toString(), "skipped|");
    try {
      parseFromStream(decimal<std::int64_t>() >> endOfInput(), in);
      FAIL() << "no exception for " << testing::PrintToString(chunks);
    } catch (const ParseException& e) {
      ASSERT_EQ(e.offset(), 5) << testing::PrintToString(chunks);
      ASSERT_EQ(e.description(), "expected end of input");
    }
  }
  // An exception built without an offset reports none, and its text then lacks the "at byte
  // offset" ending.
  EXPECT_EQ(ParseException("made by hand").offset(), std::nullopt);
  EXPECT_STREQ(ParseException("made by hand").what(), "Parse exception: made by hand");
  // Equality leaves the offset out, so tests comparing exceptions must check offset() separately.
  EXPECT_EQ(ParseException("same", 1), ParseException("same", 2));
}

TEST(ParseFromStream, ExceptionsPrintAsAList) {
  std::ostringstream os;
  os << std::vector<ParseException>{ParseException("a"), ParseException("[parsing x] b")};
  EXPECT_EQ(os.str(), "[Parse exception: a,Parse exception: [parsing x] b]");
}

// The driver itself, over a fake facility that records what it is given and
// never finishes: it must skip empty chunks, feed each chunk once, signal
// the end twice and then report the incomplete input.
TEST(ParseFromStreamInternal, FeedsEachChunkOnceAndReportsIncompleteInput) {
  std::vector<std::string> parsed, fed;
  // An empty first chunk does not end the input, and take(1000) cannot finish on it, so this gives
  // a fresh partial result on each call. The fakes return it whatever they are given, which forces
  // the driver down its incomplete-input path.
  auto stillPartial = [] { return parse(take(1000), ByteString()); };
  auto parseFn = [&](const Parser<ByteString>&, ByteString s) {
    parsed.push_back(s.toString());
    return stillPartial();
  };
  auto feedFn = [&](ParseResult<ByteString>, ByteString s) {
    fed.push_back(s.toString());
    return stillPartial();
  };
  auto in = chunkStream({"", "ab", "", "c"});
  try {
    parseFromStreamInternal(parseFn, feedFn, take(1), in);
    FAIL() << "no exception";
  } catch (const ParseException& e) {
    // The offset is the count of bytes handed over, 2 for "ab" and 1 for "c", since a partial
    // result has no failing byte to point at.
    EXPECT_STREQ(e.what(), "Parse exception: Result: incomplete input at byte offset 3");
    EXPECT_EQ(e.offset(), 3);
  }
  EXPECT_EQ(parsed, std::vector<std::string>{"ab"});
  EXPECT_EQ(fed, (std::vector<std::string>{"c", "", ""}));
  EXPECT_EQ(drainBytes(in), "");  // nothing pushed back from a partial result

  parsed.clear();
  fed.clear();
  // With no chunks the parse function must still run once, on an empty string, before the two end
  // signals.
  auto empty = chunkStream({});
  EXPECT_THROW(parseFromStreamInternal(parseFn, feedFn, take(1), empty), ParseException);
  EXPECT_EQ(parsed, std::vector<std::string>{""});
  EXPECT_EQ(fed, (std::vector<std::string>{"", ""}));
}

// Index 1 holds a value and index 0 a failure. A partial result has no alternative of its own: it
// becomes a failure with an empty leftover, even though "ab" had already been taken in. parse is
// used for that case because parseOnly would end the input.
TEST(EitherResult, ViewsEachKindOfResult) {
  auto done = eitherResult(parseOnly(take(1), ByteString("ab")));
  ASSERT_EQ(done.index(), 1u);
  EXPECT_EQ(std::get<1>(done), ByteString("a"));
  auto failed = eitherResult(parseOnly(named("n", string("x")), ByteString("ab")));
  ASSERT_EQ(failed.index(), 0u);
  EXPECT_EQ(std::get<0>(failed), (ParseFailure{ByteString("ab"), {"n"}, "expected \"x\""}));
  auto partial = eitherResult(parse(take(3), ByteString("ab")));
  ASSERT_EQ(partial.index(), 0u);
  EXPECT_EQ(std::get<0>(partial), (ParseFailure{ByteString(), {}, "Result: incomplete input"}));
}

// A number after optional blanks, or the end.
Parser<std::optional<std::int64_t>> numberOrEnd(int* runs = nullptr) {
  // An empty optional is what ends the stream of values. The counter goes up when a value or the
  // end is produced, not for attempts that fail, and the int behind the pointer must outlive the
  // parser.
  auto end = endOfInput().map([runs](Unit) {
    if (runs) ++*runs;
    return std::optional<std::int64_t>();
  });
  auto number = signed_(decimal<std::int64_t>()).map([runs](std::int64_t v) {
    if (runs) ++*runs;
    return std::optional<std::int64_t>(v);
  });
  // Blanks go first, so trailing ones lead to the end instead of a failed number.
  return skipSpace() >> (end | number);
}

TEST(ParserToInputStream, ReadsOneValuePerReadWhateverTheChunking) {
  const std::string input = "12 -3  456\n7";
  for (const auto& chunks : chunkingsWithEmpties(input)) {
    int runs = 0;
    auto numbers = parserToInputStream(numberOrEnd(&runs), chunkStream(chunks));
    ASSERT_EQ(List::toList(numbers), (std::vector<std::int64_t>{12, -3, 456, 7}))
        << testing::PrintToString(chunks);
    // Four numbers and one end make five runs. The further read must answer from the remembered
    // end and leave the count at five.
    ASSERT_EQ(runs, 5);
    ASSERT_EQ(Internal::read(numbers), std::nullopt);
    ASSERT_EQ(runs, 5) << "the parser ran again after the end";
  }
}

TEST(ParserToInputStream, PushBackWorksAfterTheEnd) {
  auto numbers = parserToInputStream(numberOrEnd(), chunkStream({"1 2 3"}));
  EXPECT_EQ(List::toList(numbers), (std::vector<std::int64_t>{1, 2, 3}));
  // A value pushed back after the end is handed out once, and then the stream reports its end
  // again.
  Internal::unRead(9, numbers);
  EXPECT_EQ(Internal::read(numbers), 9);
  EXPECT_EQ(Internal::read(numbers), std::nullopt);
}

// The offset of a failure counts every byte the stream of values read, over
// all its reads, whatever the chunking and whichever path a read takes.
TEST(ParserToInputStream, FailuresNameTheirOffsetInTheWholeStream) {
  const std::string input = "12 -3  456\n7 +x 9 ";
  for (const auto& chunks : chunkingsWithEmpties(input)) {
    auto source = chunkStream(chunks);
    auto numbers = parserToInputStream(numberOrEnd(), source);
    for (std::int64_t expected : {12, -3, 456, 7}) ASSERT_EQ(Internal::read(numbers), expected);
    // The failing read has already consumed the blank and the '+', so the retry starts right at
    // the 'x'. Bytes 0 to 13 came before it, hence 14 both times: pushed-back bytes must not be
    // counted twice.
    for (int attempt = 0; attempt < 2; ++attempt) {  // the retry fails at the same byte
      try {
        Internal::read(numbers);
        FAIL() << "no exception for " << testing::PrintToString(chunks);
      } catch (const ParseException& e) {
        ASSERT_EQ(e.offset(), 14) << testing::PrintToString(chunks);  // the 'x' after "+"
        ASSERT_EQ(std::string(e.what()),
                  "Parse exception: decimal: expected a digit at byte offset 14");
      }
    }
    ASSERT_EQ(drainBytes(source), "x 9 ") << testing::PrintToString(chunks);
  }
}

TEST(ParserToInputStream, AFailedReadLeavesTheStreamOpenAtTheLeftover) {
  auto source = chunkStream({"1 x 2"});
  auto numbers = parserToInputStream(numberOrEnd(), source);
  EXPECT_EQ(Internal::read(numbers), 1);
  EXPECT_THROW(Internal::read(numbers), ParseException);
  EXPECT_THROW(Internal::read(numbers), ParseException);  // still at "x 2"
  // The blank before the 'x' was consumed by skipSpace and is not given back. The source drains
  // from the failing byte, so a caller can skip the bad input there and carry on.
  EXPECT_EQ(drainBytes(source), "x 2");
}

}  // namespace
