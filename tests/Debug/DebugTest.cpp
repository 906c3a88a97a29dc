// Trace lines of the debug wrappers, condense, and the order of effects when
// the sink or the wrapped stream fails.
#include <pellam/Debug.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/List/List.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Debug;
using Lines = std::vector<std::string>;

// A sink that records each line it is given, and can be told to fail.
struct RecordingSink {
  // Both pointers must be declared before the stream: members are initialized in declaration
  // order, and the lambda copies them. Sharing them lets a test change the flag or read the lines
  // while a wrapper holds the stream.
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<bool> failing = std::make_shared<bool>(false);
  OutputStream<ByteString> stream{[lines = lines, failing = failing](std::optional<ByteString> v) {
    // A wrapper that passed its own end of stream on to the sink would fail the test here.
    if (!v) throw std::logic_error("the debug sink was sent end of stream");
    if (*failing) throw std::runtime_error("sink failed");
    lines->push_back(v->toString());
  }};
};

InputStream<ByteString> chunks(std::vector<ByteString> xs) { return List::fromList(std::move(xs)); }

TEST(Condense, ShowsShortChunksWholeAndLongOnesByTheirEnds) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  struct Case {
    std::string input, expected;
  };
  std::string thousand(1000, 'x');
  // Distinct ends show which bytes condense keeps: 14 from the front ("<<<" and 11 x) and 14 from
  // the back (11 x and ">>>").
  thousand.replace(0, 3, "<<<");
  thousand.replace(997, 3, ">>>");
  // The limit lies between 31 bytes, shown whole, and 32, shortened to 14 bytes from each end.
  for (const Case& c : std::vector<Case>{
           {"", "\"\""},
           {"abc", "\"abc\""},
           {alphabet.substr(0, 31), "\"" + alphabet.substr(0, 31) + "\""},
           {alphabet.substr(0, 32), "\"abcdefghijklmn ... stuvwxyzABCDEF\" (32 bytes)"},
           {thousand, "\"<<<xxxxxxxxxxx ... xxxxxxxxxxx>>>\" (1000 bytes)"},
           {std::string("a\0\n\"b", 5), std::string("\"a\0\n\"b\"", 7)},  // no escaping
       }) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(condense(ByteString(c.input)).toString(), c.expected);
  }
  // Two quotes, 14 + 5 + 14 bytes for the ends and the dots between them, and 11 for " (32 bytes)"
  // make 46.
  EXPECT_EQ(condense(ByteString(alphabet.substr(0, 32))).size(), 46);
}

TEST(DebugInput, TracesReadsEndsAndPushBacks) {
  RecordingSink sink;
  InputStream<ByteString> in = debugInputBS("in", sink.stream, chunks({"abc"}));
  EXPECT_EQ(Internal::read(in), ByteString("abc"));
  EXPECT_EQ(Internal::read(in), std::nullopt);
  EXPECT_EQ(Internal::read(in), std::nullopt);
  // Pushing back after the end is allowed. The value is traced twice, once as a pushback and once
  // as a chunk when it is read again.
  Internal::unRead(ByteString("xyz"), in);
  EXPECT_EQ(Internal::read(in), ByteString("xyz"));
  EXPECT_EQ(*sink.lines, (Lines{"in: got chunk: \"abc\"\n", "in: got EOF\n", "in: got EOF\n",
                                "in: pushback: \"xyz\"\n", "in: got chunk: \"xyz\"\n"}));
}

TEST(DebugInput, UsesTheRenderFunctionAndTheNameAsGiven) {
  RecordingSink sink;
  auto render = [](const int& x) { return ByteString("#" + std::to_string(x)); };
  InputStream<int> in =
      debugInput<int>(render, "", sink.stream, List::fromList(std::vector<int>{7}));
  (void)Internal::read(in);
  (void)Internal::read(in);
  // An empty name leaves the colon and space in place, and the render function's bytes appear
  // without added quotes.
  EXPECT_EQ(*sink.lines, (Lines{": got chunk: #7\n", ": got EOF\n"}));
}

TEST(DebugOutput, TracesAndForwardsUpToTheEndOnly) {
  RecordingSink sink;
  std::vector<std::optional<ByteString>> forwarded;
  OutputStream<ByteString> recording(
      [&](std::optional<ByteString> v) { forwarded.push_back(std::move(v)); });
  OutputStream<ByteString> out = debugOutputBS("out", sink.stream, recording);
  out._write(ByteString("one"));
  out._write(std::nullopt);
  // Once the end has gone through, later writes, a second end included, are neither traced nor
  // forwarded.
  out._write(ByteString("two"));
  out._write(std::nullopt);
  EXPECT_EQ(*sink.lines, (Lines{"out: got chunk: \"one\"\n", "out: got EOF\n"}));
  EXPECT_EQ(forwarded, (std::vector<std::optional<ByteString>>{ByteString("one"), std::nullopt}));
}

TEST(Debug, AFailingSinkStopsAWriteAndLosesNoInput) {
  RecordingSink sink;
  int forwarded = 0;
  OutputStream<int> target([&](std::optional<int>) { ++forwarded; });
  auto render = [](const int& x) { return ByteString(std::to_string(x)); };
  OutputStream<int> out = debugOutput<int>(render, "o", sink.stream, target);
  *sink.failing = true;
  // The trace line is written before the value is forwarded, so a throwing sink keeps the target
  // from seeing anything.
  EXPECT_THROW(out._write(1), std::runtime_error);
  EXPECT_THROW(out._write(std::nullopt), std::runtime_error);
  EXPECT_EQ(forwarded, 0);
  *sink.failing = false;
  out._write(2);  // already closed by the failed end
  EXPECT_TRUE(sink.lines->empty());
  EXPECT_EQ(forwarded, 0);

  // On input, a push-back is traced first, a read after reading; neither
  // loses its value when the sink fails.
  InputStream<int> source = List::fromList(std::vector<int>{1, 2});
  InputStream<int> in = debugInput<int>(render, "i", sink.stream, source);
  *sink.failing = true;
  // The exception does not undo the push-back: 9 is in the stream afterwards.
  EXPECT_THROW(Internal::unRead(9, in), std::runtime_error);
  EXPECT_THROW((void)Internal::read(in), std::runtime_error);  // 9 goes back
  *sink.failing = false;
  EXPECT_EQ(Internal::read(in), 9);
  // The source still starts at 1, so the failed read took only the pushed-back 9.
  EXPECT_EQ(Internal::read(source), 1);
}

TEST(Debug, AFailingReadWritesNoLine) {
  RecordingSink sink;
  auto failing = Internal::makeInputStream<ByteString>(
      []() -> std::optional<ByteString> { throw std::runtime_error("read failed"); });
  InputStream<ByteString> in = debugInputBS("in", sink.stream, failing);
  EXPECT_THROW((void)Internal::read(in), std::runtime_error);
  // A read is traced after it returns, so one that throws leaves no line.
  EXPECT_TRUE(sink.lines->empty());
}

}  // namespace
