/*
 * Tests the streams built on handles. A scripted device stands under the input streams, where it
 * counts reads and records block addresses, so the tests can tell copied chunks from slices of a
 * block. Output streams write into a pipe that is polled to see when bytes leave the buffer. The
 * process-wide standard output is tested in a forked child, whose output the parent collects.
 */
#include <pellam/Handle.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/List/List.hpp>

#include "support/SystemFixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pellam::BufferMode;
using Pellam::ByteString;
using Pellam::Handle;
using Pellam::IOMode;
namespace Internal = Pellam::Internal;
namespace HandleStreams = Pellam::HandleStreams;

// Serves `data` in reads of at most `step` bytes, counts every read and
// remembers the blocks the handle read into.
class ScriptedDevice final : public Pellam::Device {
 public:
  ScriptedDevice(std::string data, std::int64_t step) : data_(std::move(data)), step_(step) {}
  int fills = 0;
  std::vector<const char*> blocks;

  void close() override {}
  std::int64_t blockSize() const noexcept override { return kBlockSize; }
  std::int64_t read(char* p, std::int64_t n) override {
    ++fills;
    // A block can be filled more than once, so its address is recorded only the first time.
    if (std::find(blocks.begin(), blocks.end(), p) == blocks.end()) blocks.push_back(p);
    // At the end of the data the minimum is 0, and a read of 0 bytes means end of input.
    std::int64_t k = std::min({step_, n, static_cast<std::int64_t>(data_.size() - at_)});
    std::memcpy(p, data_.data() + at_, static_cast<std::size_t>(k));
    at_ += static_cast<std::size_t>(k);
    return k;
  }
  // The block that `chunk` lies in, or null.
  const char* blockOf(const ByteString& chunk) const {
    for (const char* b : blocks) {
      // std::less_equal orders pointers into unrelated blocks consistently, which the built-in <=
      // does not promise.
      if (std::less_equal<const char*>()(b, chunk.data()) &&
          std::less_equal<const char*>()(chunk.data() + chunk.size(), b + kBlockSize)) {
        return b;
      }
    }
    return nullptr;
  }

  static constexpr std::int64_t kBlockSize = 1 << 17;

 private:
  std::string data_;
  std::int64_t step_;
  std::size_t at_ = 0;
};

// The zero timeout makes this a check that never waits. A hang-up counts as readable too.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

class HandleStreamsTest : public PellamTest::SystemTest {};

TEST_F(HandleStreamsTest, EndOfInputIsLatchedAndTheHandleIsNotReadAgain) {
  auto device = std::make_shared<ScriptedDevice>("", 10);
  auto s = HandleStreams::handleToInputStream(Handle::duplex(device, "scripted"));
  EXPECT_FALSE(Internal::read(s));
  EXPECT_FALSE(Internal::read(s));
  // The second read was answered from the remembered end: one fill in total, and still one after
  // the push-back is read.
  EXPECT_EQ(device->fills, 1);
  Internal::unRead(ByteString("back"), s);
  EXPECT_EQ(Internal::read(s)->view(), "back");
  EXPECT_FALSE(Internal::read(s));
  EXPECT_EQ(device->fills, 1);
}

TEST_F(HandleStreamsTest, ChunksAreNonEmptyAtMostTheChunkSizeAndComplete) {
  std::string data = PellamTest::patternBytes(200001);
  // Fills of various sizes, including ones larger than a chunk.
  for (std::int64_t step : {1, 999, 32752, 32753, 131072}) {
    auto s = HandleStreams::handleToInputStream(
        Handle::duplex(std::make_shared<ScriptedDevice>(data.substr(0, 100000), step), "scripted"));
    std::string all;
    for (const ByteString& chunk : Pellam::List::toList(s)) {
      EXPECT_GT(chunk.size(), 0);
      EXPECT_LE(chunk.size(), 32752);
      all += chunk.view();
    }
    EXPECT_EQ(all, data.substr(0, 100000)) << "fill step " << step;
  }
}

TEST_F(HandleStreamsTest, KeptChunksOfSmallReadsDoNotPinABlockEach) {
  auto device = std::make_shared<ScriptedDevice>(std::string(1000, 'x'), 10);
  auto kept =
      Pellam::List::toList(HandleStreams::handleToInputStream(Handle::duplex(device, "trickle")));
  // 1000 bytes in reads of 10 give 100 chunks, so reads are not joined together.
  EXPECT_EQ(kept.size(), 100u);
  for (const ByteString& chunk : kept) {
    EXPECT_EQ(static_cast<const void*>(device->blockOf(chunk)), nullptr)
        << "each 10-byte read was copied out of its block";
  }

  auto full = std::make_shared<ScriptedDevice>(std::string(300000, 'y'), 1 << 17);
  auto slices =
      Pellam::List::toList(HandleStreams::handleToInputStream(Handle::duplex(full, "full")));
  std::set<const void*> pinned;
  for (const ByteString& chunk : slices) {
    const char* block = full->blockOf(chunk);
    EXPECT_NE(static_cast<const void*>(block), nullptr)
        << "full blocks are handed out as slices, not copied";
    pinned.insert(block);
  }
  // 300000 bytes fill two blocks of 131072 and 37856 bytes of a third. The kept slices hold their
  // blocks, so none is reused for a later fill.
  EXPECT_EQ(pinned.size(), 3u);
}

TEST_F(HandleStreamsTest, OutputFlushesOnEmptyChunkAndOnEndOnly) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Handle reader = Handle::adoptDescriptor(fds[0], IOMode::Read, "r");
  Handle writer = Handle::adoptDescriptor(fds[1], IOMode::Write, "w");
  writer.setBuffering(BufferMode::block());
  auto s = HandleStreams::handleToOutputStream(writer);

  Internal::write(ByteString("ab"), s);
  EXPECT_FALSE(readable(fds[0])) << "a chunk must not flush";
  Internal::write(ByteString(), s);
  EXPECT_EQ(reader.readSome(100).view(), "ab");

  Internal::write(ByteString("cd"), s);
  Internal::write(std::nullopt, s);
  EXPECT_EQ(reader.readSome(100).view(), "cd");
  // The end of the stream flushes but does not close the handle. The stream drops "ignored", while
  // a direct write on the handle still works.
  EXPECT_TRUE(writer.isOpen());

  Internal::write(ByteString("ignored"), s);
  writer.write(ByteString("direct"));
  writer.flush();
  EXPECT_EQ(reader.readSome(100).view(), "direct");
}

// The standard streams are process-wide, so their tests run in a child whose
// standard output is a pipe.
std::string standardOutputOfChild(void (*body)()) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    // The child leaves through _exit, which flushes no buffers and runs no destructors, so a body
    // must end the stream itself to have its last bytes written.
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // The wait comes after the pipe has been read to its end. In the other order, a child with more
  // output than the pipe holds would block and never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST_F(HandleStreamsTest, StdOutIsClosedForEveryoneAfterTheEnd) {
  std::string out = standardOutputOfChild([] {
    Internal::write(ByteString("before"), HandleStreams::stdOut());
    // Each call to stdOut() has to reach the same stream state, or the end written here would not
    // stop the next write.
    Internal::write(std::nullopt, HandleStreams::stdOut());
    Internal::write(ByteString("after"), HandleStreams::stdOut());
  });
  EXPECT_EQ(out, "before");
}

TEST_F(HandleStreamsTest, StdOutNeverInterleavesTwoThreadsChunks) {
  std::string out = standardOutputOfChild([] {
    std::vector<std::thread> writers;
    for (char letter : std::string("ABCD")) {
      writers.emplace_back([letter] {
        std::string text(999, letter);
        text.push_back('\n');  // not operator+: g++ 12 -O2 warns falsely (array-bounds) on it
        ByteString record(text);
        for (int i = 0; i < 200; ++i) Internal::write(record, HandleStreams::stdOut());
      });
    }
    for (auto& t : writers) t.join();
    Internal::write(std::nullopt, HandleStreams::stdOut());
  });
  // Four threads write 200 records of 1000 bytes each, 800000 in all. ASSERT, because the loop
  // below steps through whole records.
  ASSERT_EQ(out.size(), 4u * 200 * 1000);
  // The order of the records is left open. Each must be 999 copies of one letter, which a write
  // cut by another thread would break.
  for (std::size_t at = 0; at < out.size(); at += 1000) {
    ASSERT_EQ(out.substr(at, 999), std::string(999, out[at])) << "at " << at;
  }
}

}  // namespace
