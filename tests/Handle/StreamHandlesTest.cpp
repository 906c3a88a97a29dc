#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <pellam/Handle.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/List/List.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/SystemFixtures.hpp"

namespace {

using Pellam::BufferMode;
using Pellam::ByteString;
using Pellam::Handle;
using Pellam::HandleError;
using Pellam::InputStream;
using Pellam::OutputStream;
namespace Internal = Pellam::Internal;
namespace HandleStreams = Pellam::HandleStreams;

// What reached an output stream.
struct Recording {
  // Kept separate, so tests can check where the data was cut and not just its content.
  std::vector<ByteString> chunks;
  // Number of nullopt values received; a count rather than a flag, so that ending a stream twice
  // would show.
  int ends = 0;
  // Drops the chunk boundaries, for checks where the cutting does not matter.
  std::string joined() const {
    std::string s;
    for (const auto& c : chunks) s += c.view();
    return s;
  }
};

// The sink shares ownership of the recording, so the test can go on inspecting it after the handle
// has closed or dropped the stream.
OutputStream<ByteString> recordTo(std::shared_ptr<Recording> r) {
  return OutputStream<ByteString>([r](std::optional<ByteString> v) {
    if (v)
      r->chunks.push_back(*v);
    else
      ++r->ends;
  });
}

// An input stream over fixed chunks that counts its reads.
struct CountedSource {
  InputStream<ByteString> stream;
  // Shared with the stream's read callback, so it also counts pulls made through a handle that was
  // given the stream.
  std::shared_ptr<int> reads;
};

// Both callbacks hold a copy of the same list stream, and those copies share one position: a chunk
// given to the unread callback is what the next read returns. Each pull adds one to the count,
// including a pull that finds the end and one that fetches a pushed-back chunk again.
CountedSource countedSource(std::vector<std::string> chunks) {
  auto reads = std::make_shared<int>(0);
  std::vector<ByteString> bytes(chunks.begin(), chunks.end());
  auto inner = Pellam::List::fromList(bytes);
  auto s = InputStream<ByteString>(
      [inner, reads]() {
        ++*reads;
        return inner._read();
      },
      [inner](ByteString x) { inner._unRead(std::move(x)); });
  return {s, reads};
}

// Takes an empty result as the end of input, so step must be above zero: a request for zero bytes
// also returns empty and would stop the loop at once.
std::string readToEnd(Handle& h, std::int64_t step = 32752) {
  std::string all;
  while (true) {
    ByteString chunk = h.readSome(step);
    if (chunk.empty()) return all;
    all += chunk.view();
  }
}

TEST(StreamHandles, InputHandleReadsEveryByteThenEnds) {
  auto src = countedSource({"ab", "cd"});
  Handle h = HandleStreams::inputStreamToHandle(src.stream);
  EXPECT_EQ(h.name(), "*input-stream*");
  EXPECT_EQ(readToEnd(h), "abcd");
  EXPECT_TRUE(h.readSome(10).empty());
}

TEST(StreamHandles, EmptyChunkInTheMiddleIsAFlushNotTheEnd) {
  for (BufferMode mode : {BufferMode::none(), BufferMode::block()}) {
    // If an empty chunk surfaced as an empty read, readToEnd would stop there and return "ab"
    // instead of "abcd".
    Handle h = HandleStreams::inputStreamToHandle(countedSource({"ab", "", "", "cd"}).stream);
    h.setBuffering(mode);
    EXPECT_EQ(readToEnd(h), "abcd");
  }
}

TEST(StreamHandles, TheRestOfALongChunkIsPushedBackNotLost) {
  // Longer than three 32752-byte buffers, so the middle chunk cannot be taken in one piece in
  // either mode.
  std::string big = PellamTest::patternBytes(100000);
  for (BufferMode mode : {BufferMode::none(), BufferMode::block()}) {
    for (std::int64_t step : {3, 32752}) {
      Handle h = HandleStreams::inputStreamToHandle(countedSource({"abcdefgh", big, "z"}).stream);
      h.setBuffering(mode);
      if (step == 3) {
        // Three bytes are asked of an eight-byte chunk; the remaining "defgh" has to turn up first
        // in the reads that follow.
        EXPECT_EQ(h.readSome(3).view(), "abc");
      }
      std::string rest = readToEnd(h, step);
      EXPECT_EQ((step == 3 ? "abc" : "") + rest, "abcdefgh" + big + "z");
    }
  }
}

TEST(StreamHandles, OutputHandleWritesCopiesAndEndsTheStreamOnClose) {
  auto r = std::make_shared<Recording>();
  Handle h = HandleStreams::outputStreamToHandle(recordTo(r));
  EXPECT_EQ(h.name(), "*output-stream*");
  ByteString written("hello");
  h.write(written);
  h.write(ByteString(" world"));
  ASSERT_EQ(r->chunks.size(), 2u) << "unbuffered: one chunk per write";
  // A sink may keep its chunks for long, so they must not share storage with the caller's
  // ByteString.
  EXPECT_FALSE(r->chunks[0].sameSlice(written)) << "the chunk is a copy";

  h.setBuffering(BufferMode::block());
  h.write(ByteString("a"));
  h.write(ByteString("b"));
  // Still the two earlier chunks: "a" and "b" wait in the buffer until flush sends them as the
  // single chunk "ab".
  EXPECT_EQ(r->chunks.size(), 2u);
  h.flush();
  ASSERT_EQ(r->chunks.size(), 3u);
  EXPECT_EQ(r->chunks[2].view(), "ab");

  h.write(ByteString(std::string(40000, 'x')));  // more than a 32752-byte buffer
  h.close();
  // The second close must do nothing; a repeated end marker would make ends 2 below.
  h.close();
  EXPECT_EQ(r->joined(), "hello worldab" + std::string(40000, 'x'));
  for (const auto& c : r->chunks) EXPECT_LE(c.size(), 32752);
  EXPECT_EQ(r->ends, 1);
}

TEST(StreamHandles, PairHandleDirectionsAreIndependentAndCloseEndsOnlyOutput) {
  auto src = countedSource({"in1", "in2"});
  auto r = std::make_shared<Recording>();
  Handle h = HandleStreams::streamPairToHandle(src.stream, recordTo(r));
  EXPECT_EQ(h.name(), "*stream*");
  EXPECT_EQ(h.readSome(100).view(), "in1");
  h.write(ByteString("out"));
  EXPECT_EQ(r->joined(), "out");
  h.close();
  EXPECT_EQ(r->ends, 1);
  // Reads through the test's own copy of the stream, which shares its position with the handle's:
  // "in1" is already gone and "in2" comes next.
  EXPECT_EQ(Internal::read(src.stream)->view(), "in2") << "the input stream is untouched by close";
}

TEST(StreamHandles, WrongDirectionIsUnsupportedAndLeavesTheStreamAlone) {
  auto src = countedSource({"x"});
  Handle in = HandleStreams::inputStreamToHandle(src.stream);
  try {
    in.write(ByteString("y"));
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), HandleError::Unsupported);
  }
  // The refusal must come before any pull, otherwise a chunk could be lost to a call that failed.
  EXPECT_EQ(*src.reads, 0);

  auto r = std::make_shared<Recording>();
  Handle out = HandleStreams::outputStreamToHandle(recordTo(r));
  try {
    out.readSome(1);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), HandleError::Unsupported);
  }
  EXPECT_TRUE(r->chunks.empty());
}

// One row per device kind: the control operations as the table of devices has them.
struct DeviceCase {
  const char* description;
  // Builds a fresh device for each test, so that no state carries over between them.
  std::function<std::shared_ptr<Internal::StreamDevice>()> make;
  bool reads;
  bool writes;
};

// Two tests use this fixture, so the three device rows below give six test runs.
class StreamDeviceOperations : public ::testing::TestWithParam<DeviceCase> {};

// Passes only if the operation throws a system_error that counts as unsupported. An exception of
// another type is not caught here and fails the calling test. The label names the operation in the
// failure message, since many are checked in a row.
void expectUnsupported(const char* what, const std::function<void()>& operation) {
  try {
    operation();
    ADD_FAILURE() << what << ": no error";
  } catch (const std::system_error& e) {
    EXPECT_TRUE(Pellam::isUnsupportedError(e)) << what << ": " << e.what();
  }
}

TEST_P(StreamDeviceOperations, AnswersControlQueriesAndRefusesPositioning) {
  auto device = GetParam().make();
  EXPECT_TRUE(device->ready(false, 0));
  EXPECT_TRUE(device->ready(true, 1000));
  EXPECT_FALSE(device->isTerminal());
  EXPECT_FALSE(device->isSeekable());
  EXPECT_EQ(device->devType(), Pellam::DeviceType::Stream);
  EXPECT_EQ(device->blockSize(), 32752);
  EXPECT_FALSE(device->gathersWrites()) << "handles copy into blocks for streams";
  expectUnsupported("seek", [&] { device->seek(Pellam::SeekMode::Absolute, 0); });
  expectUnsupported("tell", [&] { device->tell(); });
  expectUnsupported("getSize", [&] { device->getSize(); });
  expectUnsupported("setSize", [&] { device->setSize(1); });
  expectUnsupported("setEcho", [&] { device->setEcho(true); });
  expectUnsupported("getEcho", [&] { device->getEcho(); });
  expectUnsupported("setRaw", [&] { device->setRaw(true); });
  expectUnsupported("dup", [&] { device->dup(); });
  expectUnsupported("dup2", [&] { device->dup2(*device); });
  char c;
  expectUnsupported("readNonBlocking", [&] { device->readNonBlocking(&c, 1); });
  expectUnsupported("writeNonBlocking", [&] { device->writeNonBlocking(&c, 1); });
  expectUnsupported("fillReadBuffer0", [&] {
    device->fillReadBuffer0(device->newBuffer(Pellam::BufferState::ReadBuffer));
  });
  Pellam::Buffer b = device->newBuffer(Pellam::BufferState::WriteBuffer);
  EXPECT_EQ(b._size, 32752);
  EXPECT_TRUE(b.isEmpty());
}

// The wrong direction is refused by every transfer, raw and buffered; the
// buffered ones move exactly what the tables say.
TEST_P(StreamDeviceOperations, BufferedAndRawTransfersOfEachDirection) {
  // Builds its own device instead of calling make(), because the row's streams are null ones and
  // this test has to see what goes in and out.
  const DeviceCase& c = GetParam();
  auto src = countedSource({"abc", "", "defgh"});
  auto r = std::make_shared<Recording>();
  std::shared_ptr<Internal::StreamDevice> device;
  if (c.reads && c.writes) {
    device = std::make_shared<Internal::StreamPairDevice>(
        Pellam::SP<InputStream<ByteString>, OutputStream<ByteString>>{src.stream, recordTo(r)});
  } else if (c.reads) {
    device = std::make_shared<Internal::InputStreamDevice>(src.stream);
  } else {
    device = std::make_shared<Internal::OutputStreamDevice>(recordTo(r));
  }
  Pellam::Buffer b = device->newBuffer(Pellam::BufferState::ReadBuffer);
  if (c.reads) {
    b._r = b._size - 2;  // room for two bytes: the rest of "abc" goes back
    auto [k, filled] = device->fillReadBuffer(b);
    EXPECT_EQ(k, 2);
    EXPECT_EQ(std::string(filled.data() + b._size - 2, 2), "ab");
    char p[8];
    // The "c" that did not fit is returned alone: a read does not join it to the next chunk,
    // although p has room for more.
    EXPECT_EQ(device->read(p, 8), 1);
    EXPECT_EQ(p[0], 'c');
    EXPECT_EQ(device->read(p, 8), 5) << "the empty chunk is skipped";
    EXPECT_EQ(std::string(p, 5), "defgh");
    // Zero is how a device read reports the end of the stream, which is why the empty chunk above
    // must not produce it.
    EXPECT_EQ(device->read(p, 8), 0);
  } else {
    expectUnsupported("read", [&] {
      char p[1];
      device->read(p, 1);
    });
    expectUnsupported("fillReadBuffer", [&] { device->fillReadBuffer(b); });
    EXPECT_EQ(*src.reads, 0);
  }
  // Turns the read buffer into an empty write buffer, whatever the read half of the test left in
  // it.
  Pellam::Buffer w = device->emptyWriteBuffer(b);
  EXPECT_EQ(w._state, Pellam::BufferState::WriteBuffer);
  EXPECT_TRUE(w.isEmpty());
  std::memcpy(w.data(), "xyz", 3);
  // Pending bytes run from _l up to but not including _r, so of "xyz" only "yz" is due to go out
  // and the count is 2.
  w._l = 1;
  w._r = 3;
  if (c.writes) {
    auto [count, emptied] = device->flushWriteBuffer0(w);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(emptied.isEmpty());
    device->flushWriteBuffer(emptied);  // an empty buffer is written too
    device->write("uv", 2);
    // The three are "yz", the empty chunk from the second flush, and "uv"; the device passes an
    // empty buffer on rather than dropping it.
    ASSERT_EQ(r->chunks.size(), 3u);
    EXPECT_EQ(r->chunks[0].view(), "yz");
    EXPECT_TRUE(r->chunks[1].empty());
    EXPECT_EQ(r->chunks[2].view(), "uv");
    device->close();
    EXPECT_EQ(r->ends, 1);
  } else {
    expectUnsupported("flushWriteBuffer", [&] { device->flushWriteBuffer(w); });
    expectUnsupported("write", [&] { device->write("uv", 2); });
    int readsBefore = *src.reads;
    device->close();
    EXPECT_EQ(*src.reads, readsBefore) << "closing an input device does not touch its stream";
    EXPECT_TRUE(r->chunks.empty());
  }
}

// The null streams suit tests that look at a device's answers and never move data through it.
InputStream<ByteString> noInput() { return Internal::nullInput<ByteString>(); }
OutputStream<ByteString> noOutput() { return Internal::nullOutput<ByteString>(); }

// The description becomes the suffix of the test name, so it must be unique and made of characters
// GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(
    StreamHandles, StreamDeviceOperations,
    ::testing::Values(
        DeviceCase{"input", [] { return std::make_shared<Internal::InputStreamDevice>(noInput()); },
                   true, false},
        DeviceCase{"output",
                   [] { return std::make_shared<Internal::OutputStreamDevice>(noOutput()); }, false,
                   true},
        DeviceCase{"pair",
                   [] {
                     return std::make_shared<Internal::StreamPairDevice>(
                         Pellam::SP<InputStream<ByteString>, OutputStream<ByteString>>{noInput(),
                                                                                       noOutput()});
                   },
                   true, true}),
    [](const auto& info) { return std::string(info.param.description); });

TEST(StreamHandles, DeviceTypeIdentitiesDiffer) {
  Internal::InputStreamDevice in(noInput());
  Internal::OutputStreamDevice out(noOutput());
  EXPECT_EQ(in.typeIdentity(), typeid(Internal::InputStreamDevice));
  EXPECT_NE(in.typeIdentity(), out.typeIdentity());
}

// A type of its own, so that EXPECT_THROW would notice if the handle wrapped or replaced the
// stream's exception.
struct StreamFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(StreamHandles, StreamErrorsReachTheCallerUnchangedAndReleaseTheLock) {
  int calls = 0;
  InputStream<ByteString> flaky(
      [&calls]() -> std::optional<ByteString> {
        // Only the first pull fails; the second shows that the handle is still usable after an
        // error.
        if (++calls == 1) throw StreamFailure("first read fails");
        return ByteString("ok");
      },
      [](ByteString) {});
  Handle h = HandleStreams::inputStreamToHandle(flaky);
  EXPECT_THROW(h.readSome(10), StreamFailure);
  EXPECT_EQ(h.readSome(10).view(), "ok");  // would deadlock if the mutex were still held

  OutputStream<ByteString> failing(
      [](std::optional<ByteString>) { throw StreamFailure("sink fails"); });
  Handle out = HandleStreams::outputStreamToHandle(failing);
  EXPECT_THROW(out.write(ByteString("x")), StreamFailure);
  // The sink throws on the end marker as well, so close reports an error, yet the handle must
  // still count as closed afterwards.
  EXPECT_THROW(out.close(), StreamFailure);
  EXPECT_FALSE(out.isOpen());
}

// An output stream handle in each buffering mode: when chunks reach the
// stream, and how they are cut.
struct OutputBufferingCase {
  const char* description;
  BufferMode mode;
  // Runs parallel to chunksAfterEachWrite: entry i there is everything the stream has received
  // once write i is done, not just what that write added.
  std::vector<std::string> writes;
  std::vector<std::string> chunksAfterEachWrite;  // joined by '|'
};

class OutputHandleBuffering : public ::testing::TestWithParam<OutputBufferingCase> {};

TEST_P(OutputHandleBuffering, ChunksReachTheStreamAsTheModeSays) {
  const OutputBufferingCase& c = GetParam();
  auto r = std::make_shared<Recording>();
  Handle h = HandleStreams::outputStreamToHandle(recordTo(r));
  h.setBuffering(c.mode);
  for (std::size_t i = 0; i < c.writes.size(); ++i) {
    h.write(ByteString(c.writes[i]));
    std::string seen;
    for (const auto& chunk : r->chunks) seen += (seen.empty() ? "" : "|") + chunk.toString();
    EXPECT_EQ(seen, c.chunksAfterEachWrite[i]) << "after write " << i;
  }
}

// In line mode a newline sends the whole buffer, including what follows it: "ab" waits, then
// "c\nd" releases "abc\nd", and "e" waits again. With an 8-byte block, "12345" waits and "678"
// fills the buffer exactly, which sends it at once. The 11 bytes of "9abcdefghij" then give one
// full chunk, "9abcdefg", and leave "hij" pending. A full-size block ignores newlines, so nothing
// arrives.
INSTANTIATE_TEST_SUITE_P(
    StreamHandles, OutputHandleBuffering,
    ::testing::Values(OutputBufferingCase{"none", BufferMode::none(), {"ab", "c"}, {"ab", "ab|c"}},
                      OutputBufferingCase{"line",
                                          BufferMode::line(),
                                          {"ab", "c\nd", "e"},
                                          {"", "abc\nd", "abc\nd"}},
                      OutputBufferingCase{"smallBlock",
                                          BufferMode::block(8),
                                          {"12345", "678", "9abcdefghij"},
                                          {"", "12345678", "12345678|9abcdefg"}},
                      OutputBufferingCase{"block", BufferMode::block(), {"ab", "c\n"}, {"", ""}}),
    [](const auto& info) { return std::string(info.param.description); });

// Distinct from the plain runtime_error thrown at the end marker, so the catch clauses can tell
// which failure close reported.
struct SinkFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(StreamHandles, CloseReportsTheFirstFailureAndStillEndsTheStream) {
  // The pending bytes fail to go out, then ending the stream fails too:
  // close reports the first failure.
  int ends = 0;
  OutputStream<ByteString> failing([&ends](std::optional<ByteString> chunk) {
    if (chunk) throw SinkFailure("write");
    // Counted before the throw, so the attempt to end the stream is recorded even though it fails.
    ++ends;
    throw std::runtime_error("end");
  });
  Handle h = HandleStreams::outputStreamToHandle(failing);
  h.setBuffering(BufferMode::block());
  // Block buffering holds these bytes back, so the sink's first failure happens inside close and
  // not here, outside the try.
  h.write(ByteString("pending"));
  try {
    h.close();
    ADD_FAILURE() << "no error";
  } catch (const SinkFailure& e) {
    EXPECT_STREQ(e.what(), "write");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the later failure was reported: " << e.what();
  }
  EXPECT_EQ(ends, 1) << "the device is closed although the flush failed";
  EXPECT_FALSE(h.isOpen());
}

TEST(StreamHandles, ReadingZeroBytesTouchesNoStream) {
  for (BufferMode mode : {BufferMode::none(), BufferMode::block()}) {
    auto src = countedSource({"ab"});
    Handle h = HandleStreams::inputStreamToHandle(src.stream);
    h.setBuffering(mode);
    // This empty result does not mean end of input: the next read still gets "ab", and gets it
    // without waiting to fill the five bytes asked for.
    EXPECT_TRUE(h.readSome(0).empty());
    EXPECT_EQ(*src.reads, 0);
    EXPECT_EQ(h.readSome(5).view(), "ab");
  }
}

}  // namespace
