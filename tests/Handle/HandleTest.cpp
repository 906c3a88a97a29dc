#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <ostream>
#include <pellam/Handle.hpp>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/FaultInjection.hpp"
#include "support/SystemFixtures.hpp"

namespace {

using Pellam::BufferMode;
using Pellam::ByteString;
using Pellam::Handle;
using Pellam::HandleError;
using Pellam::IOMode;
using PellamTest::ScratchDirectory;

struct PipeEnds {
  Handle reader;
  Handle writer;
};

PipeEnds makePipe() {
  int fds[2];
  // EXPECT and not ASSERT, since ASSERT returns without a value and so needs a void function.
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {Handle::adoptDescriptor(fds[0], IOMode::Read, "pipe reader"),
          Handle::adoptDescriptor(fds[1], IOMode::Write, "pipe writer")};
}

// Gives -1 for a device that is not a DescriptorDevice; poll ignores negative descriptors, so
// readable() is then false.
int descriptorOf(const Handle& h) {
  auto device = std::dynamic_pointer_cast<Pellam::DescriptorDevice>(h.device());
  return device ? device->descriptor() : -1;
}

// Polls without waiting. True means that a read would not block: there are bytes, or the write end
// is closed.
bool readable(const Handle& h) {
  pollfd p{descriptorOf(h), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// An empty chunk marks the end of input, so on a pipe this returns only once the write end is
// closed.
std::string readAll(Handle& h) {
  std::string all;
  while (true) {
    ByteString chunk = h.readSome(1 << 20);
    if (chunk.empty()) return all;
    all += chunk.view();
  }
}

class HandleTest : public PellamTest::SystemTest {};

TEST_F(HandleTest, ReadSomeReturnsWhatHasArrivedWithoutWaitingForMore) {
  PipeEnds p = makePipe();
  p.writer.setBuffering(BufferMode::none());
  p.writer.write(ByteString("first line\n"));
  // The watchdog writes more once the first read has returned, or after a
  // long while: a readSome that waited for a full chunk would then see the
  // watchdog's bytes too (and not hang), one that does not never races it.
  std::promise<void> firstReadDone;
  // The thread owns a copy of the writer, which shares the pipe with p.writer. The lambda is
  // mutable because write is called on that copy.
  std::thread watchdog([w = p.writer, returned = firstReadDone.get_future()]() mutable {
    returned.wait_for(std::chrono::seconds(30));
    w.write(ByteString("late"));
  });
  EXPECT_EQ(p.reader.readSome(32752).view(), "first line\n");
  firstReadDone.set_value();
  watchdog.join();
  // The watchdog has been joined, so its bytes are in the pipe and this read cannot hang.
  EXPECT_EQ(p.reader.readSome(32752).view(), "late");
  p.writer.close();
  EXPECT_TRUE(p.reader.readSome(32752).empty());
}

TEST_F(HandleTest, BufferedReadsHandOutSlicesOfOneBlockWithinTheLimit) {
  ScratchDirectory dir;
  std::string data = PellamTest::patternBytes(300000);
  PellamTest::writeFile(dir / "f", data);
  Handle h = Handle::openFile(dir / "f", IOMode::Read);
  ByteString a = h.readSome(32752);
  ByteString b = h.readSome(32752);
  EXPECT_EQ(a.size(), 32752);
  // Equal addresses mean that the second chunk starts where the first one stops in memory, so
  // neither was copied out of the block.
  EXPECT_EQ(a.data() + a.size(), b.data()) << "consecutive chunks are slices of one block";
  std::string all = a.toString() + b.toString() + readAll(h);
  EXPECT_EQ(all, data);
  h.close();
}

TEST_F(HandleTest, OpenedDescriptorsAreCloseOnExec) {
  ScratchDirectory dir;
  // Write comes first because it creates the file, and Read comes last because it needs one that
  // exists.
  for (IOMode mode : {IOMode::Write, IOMode::Append, IOMode::ReadWrite, IOMode::Read}) {
    Handle h = Handle::openFile(dir / "f", mode);
    int flags = ::fcntl(descriptorOf(h), F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    h.close();
  }
}

TEST_F(HandleTest, ClosedHandleErrorsAreTheirOwnKindAndCloseIsIdempotent) {
  ScratchDirectory dir;
  Handle h = Handle::openFile(dir / "f", IOMode::ReadWrite);
  h.close();
  // A second close must do nothing, not throw and not close a descriptor number that may have been
  // given out again.
  h.close();
  EXPECT_FALSE(h.isOpen());
  auto expectClosed = [](auto operation) {
    try {
      operation();
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_TRUE(Pellam::isClosedHandleError(e)) << e.what();
      // The error also equals the generic bad_file_descriptor, so callers that know only std::errc
      // can recognize it.
      EXPECT_EQ(e.code(), std::errc::bad_file_descriptor);
      EXPECT_FALSE(Pellam::isEOFError(e));
      EXPECT_FALSE(Pellam::isUnsupportedError(e));
    }
  };
  expectClosed([&] { h.readSome(10); });
  expectClosed([&] { h.write(ByteString("x")); });
  expectClosed([&] { h.flush(); });
  expectClosed([&] { h.seek(0); });
  expectClosed([&] { h.setBuffering(BufferMode::none()); });
}

TEST_F(HandleTest, OpenFailuresCarryTheErrno) {
  ScratchDirectory dir;
  auto codeOf = [](auto operation) {
    try {
      operation();
    } catch (const std::system_error& e) {
      return e.code();
    }
    // No exception gives a default error code, which equals none of the expected errors, so a
    // missing failure is noticed.
    return std::error_code();
  };
  EXPECT_EQ(codeOf([&] { Handle::openFile(dir / "missing", IOMode::Read); }),
            std::errc::no_such_file_or_directory);
  // On Linux a plain read-only open() of a directory succeeds, so this error needs more than
  // passing on the result of such an open.
  EXPECT_EQ(codeOf([&] { Handle::openFile(dir.path(), IOMode::Read); }), std::errc::is_a_directory);
  PipeEnds p = makePipe();
  EXPECT_EQ(codeOf([&] { p.reader.seek(0); }), std::errc::invalid_seek);
  std::error_code wrongMode = codeOf([&] { p.reader.write(ByteString("x")); });
  // One code matches both the library's own enumerator and the generic errc condition in the line
  // below.
  EXPECT_EQ(wrongMode, HandleError::Unsupported);
  EXPECT_EQ(wrongMode, std::errc::operation_not_supported);
  EXPECT_EQ(codeOf([&] { p.writer.readSome(1); }), HandleError::Unsupported);
  EXPECT_EQ(codeOf([&] { p.reader.fileSize(); }), HandleError::Unsupported) << "a pipe has no size";
}

TEST_F(HandleTest, WritingToAPipeWithoutReaderThrowsEpipeAndRaisesNoSignal) {
  struct sigaction before {};
  ::sigaction(SIGPIPE, nullptr, &before);
  PipeEnds p = makePipe();
  p.reader.close();
  for (BufferMode mode : {BufferMode::none(), BufferMode::block()}) {
    // This call is outside the try block, so bytes left from the failed round before must not make
    // it throw.
    p.writer.setBuffering(mode);
    try {
      p.writer.write(ByteString(std::string(100000, 'x')));
      // A buffered write may keep its bytes and report nothing, so the flush belongs in the same
      // try block.
      p.writer.flush();
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::broken_pipe) << e.what();
    }
  }
  // A blocked SIGPIPE would not end the process but would stay pending and strike later, so the
  // pending set is checked as well.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "the signal was left pending";
  struct sigaction after {};
  ::sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler) << "the disposition was changed";
  // The failed bytes were dropped: closing does not fail again.
  EXPECT_NO_THROW(p.writer.close());
}

TEST_F(HandleTest, BufferingModesDecideWhenBytesReachTheDevice) {
  PipeEnds p = makePipe();

  // No bytes may arrive until the flush; the poll sees that without blocking on the empty pipe.
  p.writer.setBuffering(BufferMode::block());
  p.writer.write(ByteString("abc"));
  EXPECT_FALSE(readable(p.reader));
  p.writer.flush();
  EXPECT_EQ(p.reader.readSome(100).view(), "abc");

  // Large chunks are held by reference, and still wait for the block to fill.
  p.writer.write(ByteString(std::string(5000, 'L')));
  p.writer.write(ByteString(std::string(5000, 'M')));
  EXPECT_FALSE(readable(p.reader));
  p.writer.flush();
  // One read returns all 10000 bytes, so both chunks were in the pipe once the flush returned.
  EXPECT_EQ(p.reader.readSome(100000).view(), std::string(5000, 'L') + std::string(5000, 'M'));

  // With a block of 8 bytes, 5 wait and the next 3 fill the block, which sends all 8 without a
  // flush.
  p.writer.setBuffering(BufferMode::block(8));
  p.writer.write(ByteString("12345"));
  EXPECT_FALSE(readable(p.reader));
  p.writer.write(ByteString("678"));
  EXPECT_EQ(p.reader.readSome(100).view(), "12345678");

  p.writer.setBuffering(BufferMode::line());
  p.writer.write(ByteString("ab"));
  EXPECT_FALSE(readable(p.reader));
  // The newline sends everything pending, the "d" behind it included, and not just the finished
  // line.
  p.writer.write(ByteString("c\nd"));
  EXPECT_EQ(p.reader.readSome(100).view(), "abc\nd");

  p.writer.setBuffering(BufferMode::none());
  p.writer.write(ByteString("z"));
  EXPECT_EQ(p.reader.readSome(100).view(), "z");

  // A block of zero bytes is refused with an exception when it is set, not at a later write.
  EXPECT_THROW(p.writer.setBuffering(BufferMode::block(0)), std::invalid_argument);
}

// Sequences of writes around the copy/reference threshold and the buffer
// size: the bytes must reach the file complete and in order.
struct WriteCase {
  const char* description;
  BufferMode buffering;
  std::vector<std::size_t> sizes;
};

class GatheredWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(GatheredWrites, ReachTheFileInOrder) {
  const WriteCase& c = GetParam();
  ScratchDirectory dir;
  Handle h = Handle::openFile(dir / "out", IOMode::Write);
  h.setBuffering(c.buffering);
  std::string expected;
  unsigned seed = 1;
  for (std::size_t n : c.sizes) {
    // Each piece has its own seed, so that pieces of equal size, as in "manyLarge", can be told
    // apart if their order changes.
    std::string piece = PellamTest::patternBytes(n, seed++);
    expected += piece;
    h.write(ByteString(piece));
  }
  // The file is read back only after the close, which writes out what is still buffered.
  h.close();
  EXPECT_EQ(PellamTest::readFile(dir / "out"), expected);
}

// Chunks of 4096 bytes or more are kept by reference and smaller ones copied, hence sizes 4095,
// 4096 and 4097. "oddBlock" passes its 10000 bytes with the third piece of 4000, and "tinyBlock"
// fills its single byte with every write.
INSTANTIATE_TEST_SUITE_P(
    Handle, GatheredWrites,
    ::testing::Values(
        WriteCase{"small", BufferMode::block(), {1, 2, 3, 4095, 1, 10}},
        WriteCase{"bySmallAndLargeMixed",
                  BufferMode::block(),
                  {10, 4096, 10, 10, 40000, 3, 4095, 4097, 1}},
        WriteCase{"manyLarge", BufferMode::block(), std::vector<std::size_t>(20, 32752)},
        WriteCase{"tinyBlock", BufferMode::block(1), {1, 2, 5000, 3, 1}},
        WriteCase{"oddBlock", BufferMode::block(10000), {4000, 4000, 4000, 9000, 1, 70000, 2}},
        WriteCase{"smallFillTheBuffer", BufferMode::block(), std::vector<std::size_t>(100, 4000)},
        WriteCase{"line", BufferMode::line(), {5, 4096, 7, 100000, 1}},
        WriteCase{"none", BufferMode::none(), {5, 4096, 7, 100000, 1}}),
    [](const auto& info) { return std::string(info.param.description); });

TEST_F(HandleTest, ReadWriteFileSharesOnePosition) {
  ScratchDirectory dir;
  PellamTest::writeFile(dir / "f", "hello world");
  Handle h = Handle::openFile(dir / "f", IOMode::ReadWrite);
  EXPECT_EQ(h.readSome(3).view(), "hel");  // the handle has read the whole file ahead
  // The write goes to offset 3, where the reader stopped, and not to the end of the read-ahead. It
  // replaces "lo", so the position is 5 and the size stays 11.
  h.write(ByteString("XY"));
  EXPECT_EQ(h.tell(), 5);
  EXPECT_EQ(h.readSome(100).view(), " world");
  h.seek(0);
  EXPECT_EQ(h.readSome(100).view(), "helXY world");
  EXPECT_EQ(h.fileSize(), 11);
  h.close();
  EXPECT_EQ(PellamTest::readFile(dir / "f"), "helXY world");
}

TEST_F(HandleTest, DroppingTheLastCopyFlushesAndCloses) {
  ScratchDirectory dir;
  {
    Handle h = Handle::openFile(dir / "f", IOMode::Write);
    // There is no flush or close here: the bytes reach the file when the last copy of the handle
    // is destroyed.
    h.write(ByteString("kept"));
  }
  EXPECT_EQ(PellamTest::readFile(dir / "f"), "kept");
}

TEST_F(HandleTest, AppendModeWritesAtTheEnd) {
  ScratchDirectory dir;
  PellamTest::writeFile(dir / "f", "start");
  Handle h = Handle::openFile(dir / "f", IOMode::Append);
  h.write(ByteString("+more"));
  h.close();
  EXPECT_EQ(PellamTest::readFile(dir / "f"), "start+more");
}

// A large write to a file reserves the blocks it fills first; that must
// never show: no blocks are left past the end of what was written, and a
// hole the write does not cover stays a hole (an appending write reserves
// at the end of the file, wherever its descriptor's position stands).
TEST_F(HandleTest, LargeWritesReserveOnlyWhatTheyFill) {
  constexpr std::int64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    std::int64_t holeBefore;  // the file starts as a hole of this size
    IOMode mode;
    std::int64_t seekTo;  // where the handle writes from (ReadWrite only)
  };
  const Case cases[] = {{"new file", 0, IOMode::Write, 0},
                        {"append after a hole", 8 * kMiB, IOMode::Append, 0},
                        {"into the middle of a hole", 8 * kMiB, IOMode::ReadWrite, 2 * kMiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    const auto path = dir / "f";
    {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, c.holeBefore), 0);
      ::close(fd);
    }
    Handle h = Handle::openFile(path, c.mode);
    if (c.seekTo > 0) h.seek(c.seekTo);
    const std::string data = PellamTest::patternBytes(3 * kMiB + 100, 7);
    h.write(ByteString(data.substr(0, kMiB)));
    h.write(ByteString(data.substr(kMiB)));
    h.close();

    std::string expected(static_cast<std::size_t>(c.holeBefore), '\0');
    const auto at = static_cast<std::size_t>(c.mode == IOMode::Append ? c.holeBefore : c.seekTo);
    expected.resize(std::max(expected.size(), at + data.size()), '\0');
    expected.replace(at, data.size(), data);
    EXPECT_EQ(PellamTest::readFile(path), expected);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Allocated: the written bytes, rounded up to the file system's blocks.
    EXPECT_LE(std::int64_t{st.st_blocks} * 512, static_cast<std::int64_t>(data.size()) + 64 * 1024);
  }
}

// The position a handle reports and seeks to accounts for the bytes it has
// read ahead and the bytes still pending in its write buffer.
TEST_F(HandleTest, PositionQueriesAccountForReadAheadAndPendingBytes) {
  ScratchDirectory dir;
  PellamTest::writeFile(dir / "f", "hello world");
  Handle reader = Handle::openFile(dir / "f", IOMode::Read);
  EXPECT_EQ(reader.readSome(3).view(), "hel");  // the whole file is read ahead
  EXPECT_EQ(reader.tell(), 3);
  EXPECT_EQ(reader.readSome(2).view(), "lo");
  EXPECT_EQ(reader.tell(), 5);
  reader.seek(1);
  EXPECT_EQ(reader.tell(), 1);
  EXPECT_EQ(reader.readSome(100).view(), "ello world") << "a seek drops the read-ahead";
  // The position was 1 and 10 bytes were read, which gives 11, the size of the file.
  EXPECT_EQ(reader.tell(), 11);

  Handle writer = Handle::openFile(dir / "g", IOMode::Write);
  writer.write(ByteString("abc"));  // pending: block buffering
  // The three bytes are still in the buffer, yet they have to count towards the size.
  EXPECT_EQ(writer.fileSize(), 3);
  writer.write(ByteString("de"));
  EXPECT_EQ(writer.tell(), 5);
  writer.close();
  EXPECT_EQ(PellamTest::readFile(dir / "g"), "abcde");
}

// On a read-write file, a read after a write sees the written bytes in
// place, without a flush or a position query in between.
TEST_F(HandleTest, ReadAfterWriteContinuesBehindTheWrittenBytes) {
  ScratchDirectory dir;
  PellamTest::writeFile(dir / "f", "hello world");
  Handle h = Handle::openFile(dir / "f", IOMode::ReadWrite);
  EXPECT_EQ(h.readSome(3).view(), "hel");
  h.write(ByteString("XY"));
  EXPECT_EQ(h.readSome(100).view(), " world");
  // The read stopped at offset 11, so the "!" extends the file to 12 bytes.
  h.write(ByteString("!"));
  h.close();
  EXPECT_EQ(PellamTest::readFile(dir / "f"), "helXY world!");
}

TEST_F(HandleTest, ChangingTheBufferingWritesOutPendingBytes) {
  PipeEnds p = makePipe();
  p.writer.setBuffering(BufferMode::block());
  p.writer.write(ByteString("ab"));
  EXPECT_FALSE(readable(p.reader));
  p.writer.setBuffering(BufferMode::line());
  // ASSERT, since the read below would block forever on an empty pipe.
  ASSERT_TRUE(readable(p.reader));
  EXPECT_EQ(p.reader.readSome(100).view(), "ab");
}

// A pseudo-terminal: the handle of its slave side is line-buffered and its
// device is a terminal whose settings can be changed; a pipe's is neither.
TEST_F(HandleTest, TerminalsAreLineBufferedAndTakeTerminalSettings) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  Handle masterSide = Handle::adoptDescriptor(master, IOMode::ReadWrite, "pty master");
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  Handle terminal = Handle::adoptDescriptor(slave, IOMode::Write, "pty");
  EXPECT_EQ(terminal.buffering(), BufferMode::line());
  std::shared_ptr<Pellam::Device> device = terminal.device();
  ASSERT_TRUE(device->isTerminal());
  device->setEcho(false);
  EXPECT_FALSE(device->getEcho());
  device->setEcho(true);
  EXPECT_TRUE(device->getEcho());

  PipeEnds p = makePipe();
  EXPECT_EQ(p.writer.buffering(), BufferMode::block());
  EXPECT_FALSE(p.writer.device()->isTerminal());
  terminal.close();
}

// Closing a standard handle leaves its descriptor open (in a child process,
// so that this process keeps its standard input).
TEST(HandleDeathTest, ClosingAStandardHandleKeepsItsDescriptor) {
  // The threadsafe style runs the test program anew for the child instead of only forking, so
  // threads of this process do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If descriptor 0 is closed, open() returns the lowest free number, which is 0 again. The child
  // exits with 0 unless fcntl reports EBADF, the error for a closed descriptor.
  EXPECT_EXIT(
      {
        // Standard input may have been closed for the whole test run.
        if (::fcntl(0, F_GETFD) == -1) ::open("/dev/null", O_RDONLY);
        Handle::standardInput().close();
        std::_Exit(::fcntl(0, F_GETFD) != -1 || errno != EBADF ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HandleTest, AnOwnedDeviceClosesItsDescriptorEvenIfNeverClosed) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Handle reader = Handle::adoptDescriptor(fds[0], IOMode::Read, "reader");
  { Pellam::DescriptorDevice unused(fds[1], "writer", Pellam::DescriptorDevice::Ownership::Owned); }
  // The device has gone out of scope without a close() call. Polling first matters: with the write
  // end still open, the read below would block.
  ASSERT_TRUE(readable(reader)) << "the write end is still open";
  EXPECT_TRUE(reader.readSome(10).empty()) << "the write end was closed";
  reader.close();
}

// A non-blocking pipe takes a large gathered write in many partial writes;
// every byte must arrive once, in order.
TEST_F(HandleTest, PartialGatheredWritesResumeWhereTheyStopped) {
  PipeEnds p = makePipe();
  int w = descriptorOf(p.writer);
  // Without O_NONBLOCK the system would wait until a whole write had been taken, and partial
  // writes would hardly occur.
  ASSERT_EQ(::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) | O_NONBLOCK), 0);
  std::vector<std::string> pieces;
  std::string expected;
  unsigned seed = 7;
  // Together 367109 bytes, more than a pipe holds by default on Linux, so the writer meets a full
  // pipe while the reader catches up.
  for (std::size_t n : {3000u, 70001u, 5u, 200003u, 4100u, 90000u}) {
    pieces.push_back(PellamTest::patternBytes(n, seed++));
    expected += pieces.back();
  }
  // An exception that left the thread function would end the whole process, so it is kept here and
  // looked at after the join.
  std::exception_ptr writeFailure;
  std::thread writer([&p, &pieces, &writeFailure] {
    try {
      for (const std::string& piece : pieces) p.writer.write(ByteString(piece));
      p.writer.close();
    } catch (...) {
      writeFailure = std::current_exception();
      try {
        p.writer.close();  // so that the reader ends
      } catch (...) {
      }
    }
  });
  std::string got;
  while (got.size() <= expected.size()) {  // a repeating writer cannot run on forever
    ByteString chunk = p.reader.readSome(1 << 16);
    if (chunk.empty()) break;
    got += chunk.view();
  }
  p.reader.close();  // a writer still going gets EPIPE and stops
  writer.join();
  // With too many bytes received, the reader closed early and the writer's failure is only a
  // result of that. It counts only if the reader did not get too much.
  EXPECT_FALSE(writeFailure && got.size() <= expected.size()) << "the write failed";
  EXPECT_EQ(got.size(), expected.size());
  // Comparing inside EXPECT_TRUE keeps several hundred kilobytes out of a failure message.
  EXPECT_TRUE(got == expected) << "bytes lost, repeated or out of order";
}

// A device that fails at chosen transfers (1 = the first write or gathered
// write) and records every byte it is offered, those of a failing transfer
// included: a transfer that throws has taken its bytes, so the record must
// end up holding every written byte exactly once, in order. Its blocks are
// small so that the writes below cross several of them.
class FailingRecorder : public Pellam::Device {
 public:
  FailingRecorder(bool gathers, std::set<int> failing)
      : gathers_(gathers), failing_(std::move(failing)) {}

  void write(const char* p, std::int64_t n) override {
    offer(std::string(p, static_cast<std::size_t>(n)));
  }
  // All pieces count as one transfer, so a planned failure hits the gathered write as a whole.
  void writeGathered(std::span<const ByteString> pieces) override {
    std::string all;
    for (const ByteString& piece : pieces) all += piece.view();
    offer(std::move(all));
  }
  void close() override { ++closes; }
  std::int64_t blockSize() const noexcept override { return 8192; }
  bool gathersWrites() const noexcept override { return gathers_; }

  std::string received;
  int transfers = 0;
  int closes = 0;

 private:
  void offer(std::string bytes) {
    ++transfers;
    received += bytes;
    // The bytes are recorded before the throw, as the contract above asks. The counter only grows,
    // so each planned number fails once and a later attempt goes through.
    if (failing_.erase(transfers) != 0) throw PellamTest::InjectedFault();
  }
  bool gathers_;
  std::set<int> failing_;
};

struct FailureCase {
  const char* description;
  bool gathers;
  BufferMode buffering;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case by its
// description instead of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.description; }

struct FailureOutcome {
  std::string expected;
  std::string received;
  int transfers = 0;
  int faults = 0;
  int closes = 0;
};

// Writes chunks around the by-reference threshold (4096) and the block size
// (8192), with flushes between them, catching each failure and going on;
// then flushes until a flush succeeds and closes.
FailureOutcome writeThroughFailures(const FailureCase& c, std::set<int> failing, bool endByClose) {
  // The test keeps its own pointer to the device, so the record can be read after the handle is
  // gone.
  auto device = std::make_shared<FailingRecorder>(c.gathers, std::move(failing));
  FailureOutcome o;
  {
    Handle h = Handle::duplex(device, "recorder");
    h.setBuffering(c.buffering);
    const std::size_t sizes[] = {10,   4095, 5000, 3,    0,  40000, 7,    8000, 1,     100, 0,
                                 3000, 3000, 3000, 4000, 10, 2500,  9000, 2,    70000, 30,  8191};
    unsigned seed = 3;
    for (std::size_t n : sizes) {
      try {
        // A size of 0 in the list stands for a flush, not for an empty write.
        if (n == 0) {
          h.flush();
        } else {
          std::string piece = PellamTest::patternBytes(n, seed++);
          // Added before the write, because a write that throws has still taken its bytes and they
          // must show up in the record.
          o.expected += piece;
          h.write(ByteString(piece));
        }
      } catch (const PellamTest::InjectedFault&) {
        ++o.faults;
      }
    }
    // Skipped when endByClose is set, so that the close has to write out the rest itself. The
    // limit of five stops a flush that would fail forever.
    for (int attempt = 0; attempt < 5 && !endByClose; ++attempt) {
      try {
        h.flush();
        break;
      } catch (const PellamTest::InjectedFault&) {
        ++o.faults;
      }
    }
    try {
      h.close();
    } catch (const PellamTest::InjectedFault&) {
      ++o.faults;
    }
    // A close that throws must still leave the handle closed.
    EXPECT_TRUE(h.isClosed());
  }
  o.received = device->received;
  o.transfers = device->transfers;
  // Read after the handle's destruction, so a second close by the destructor would be counted.
  o.closes = device->closes;
  return o;
}

class WritesThroughFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WritesThroughFailures, OfferEveryByteOnceInOrder) {
  const FailureCase& c = GetParam();
  // The run without failures gives the number of transfers, from which the failure plans are made.
  const FailureOutcome clean = writeThroughFailures(c, {}, false);
  ASSERT_EQ(clean.faults, 0);
  ASSERT_TRUE(clean.received == clean.expected) << "without failures";
  const int w = clean.transfers;
  // With at least 3 transfers, w / 3 is 1 or more, so the plan of three in a row starts at a real
  // transfer.
  ASSERT_GE(w, 3);
  // Every transfer when there are few; else the first ones, the last ones
  // and twenty between. Then three in a row, and every other one.
  std::vector<std::set<int>> plans;
  if (w <= 60) {
    for (int k = 1; k <= w; ++k) plans.push_back({k});
  } else {
    for (int k : {1, 2, 3, w - 2, w - 1, w}) plans.push_back({k});
    // With w = 100 this plans failures at transfers 5, 10 and so on up to 95.
    for (int k = 1; k < 20; ++k) plans.push_back({k * w / 20});
  }
  plans.push_back({w / 3, w / 3 + 1, w / 3 + 2});
  // Numbers beyond the last transfer are never reached. Transfer 1 is in the plan, so at least one
  // fault still occurs.
  plans.push_back({1, 3, 5, 7, 9, 11});
  for (bool endByClose : {false, true}) {
    for (const auto& plan : plans) {
      const FailureOutcome o = writeThroughFailures(c, plan, endByClose);
      const std::string where = "failing at transfer " + std::to_string(*plan.begin()) + " of " +
                                std::to_string(w) + (plan.size() > 1 ? " and others" : "") +
                                (endByClose ? ", ending by close" : ", flushing at the end");
      EXPECT_GE(o.faults, 1) << where;
      EXPECT_EQ(o.received.size(), o.expected.size()) << where;
      EXPECT_TRUE(o.received == o.expected) << where << ": bytes lost, repeated or out of order";
      EXPECT_EQ(o.closes, 1) << where;
    }
  }
}

// The block sizes lie around the limits: 37 is below nearly all the writes, 4096 equals the
// by-reference threshold, and 20000 is larger than the device's own block of 8192.
INSTANTIATE_TEST_SUITE_P(
    Handle, WritesThroughFailures,
    ::testing::Values(FailureCase{"copyUnbuffered", false, BufferMode::none()},
                      FailureCase{"copyLine", false, BufferMode::line()},
                      FailureCase{"copyBlock", false, BufferMode::block()},
                      FailureCase{"copyBlock4096", false, BufferMode::block(4096)},
                      FailureCase{"copyBlock37", false, BufferMode::block(37)},
                      FailureCase{"gatherUnbuffered", true, BufferMode::none()},
                      FailureCase{"gatherLine", true, BufferMode::line()},
                      FailureCase{"gatherBlock", true, BufferMode::block()},
                      FailureCase{"gatherBlock4096", true, BufferMode::block(4096)},
                      FailureCase{"gatherBlock20000", true, BufferMode::block(20000)},
                      FailureCase{"gatherBlock37", true, BufferMode::block(37)}),
    [](const auto& info) { return std::string(info.param.description); });

// The default gathered write of a device offers every piece once, the
// pieces after a failing one included, and then throws the failure.
TEST(DeviceDefaults, GatheredWriteOffersThePiecesAfterAFailure) {
  struct Pieces : Pellam::Device {
    std::vector<std::string> offered;
    void write(const char* p, std::int64_t n) override {
      offered.emplace_back(p, static_cast<std::size_t>(n));
      // The second piece offered is "bc", as the empty one is passed over. "d" and "ef" must still
      // follow before the exception comes out.
      if (offered.size() == 2) throw PellamTest::InjectedFault();
    }
    void close() override {}
  } device;
  const ByteString pieces[] = {ByteString("a"), ByteString(""), ByteString("bc"), ByteString("d"),
                               ByteString("ef")};
  EXPECT_THROW(device.writeGathered(pieces), PellamTest::InjectedFault);
  EXPECT_EQ(device.offered, (std::vector<std::string>{"a", "bc", "d", "ef"}));
}

// A device that has only close(): every operation it lacks throws the
// Unsupported error naming the device and the operation, and the two yes/no
// questions answer no.
TEST(DeviceDefaults, WhatADeviceDoesNotOverrideIsUnsupportedAndNamed) {
  struct Bare : Pellam::Device {
    void close() override {}
    std::string describe() const override { return "bare"; }
  } device;
  char c = 0;
  Pellam::Buffer b;
  const std::vector<std::pair<std::string, std::function<void()>>> operations = {
      {"ready", [&] { device.ready(false, 0); }},
      {"seek", [&] { device.seek(Pellam::SeekMode::Absolute, 0); }},
      {"tell", [&] { device.tell(); }},
      {"getSize", [&] { device.getSize(); }},
      {"setSize", [&] { device.setSize(0); }},
      {"setEcho", [&] { device.setEcho(true); }},
      {"getEcho", [&] { device.getEcho(); }},
      {"setRaw", [&] { device.setRaw(true); }},
      {"devType", [&] { device.devType(); }},
      {"dup", [&] { device.dup(); }},
      {"dup2", [&] { device.dup2(device); }},
      {"read", [&] { device.read(&c, 1); }},
      {"readNonBlocking", [&] { device.readNonBlocking(&c, 1); }},
      {"write", [&] { device.write(&c, 1); }},
      {"writeNonBlocking", [&] { device.writeNonBlocking(&c, 1); }},
      {"newBuffer", [&] { device.newBuffer(Pellam::BufferState::ReadBuffer); }},
      {"fillReadBuffer", [&] { device.fillReadBuffer(b); }},
      {"fillReadBuffer0", [&] { device.fillReadBuffer0(b); }},
      {"emptyWriteBuffer", [&] { device.emptyWriteBuffer(b); }},
      {"flushWriteBuffer", [&] { device.flushWriteBuffer(b); }},
      {"flushWriteBuffer0", [&] { device.flushWriteBuffer0(b); }},
  };
  for (const auto& [name, operation] : operations) {
    try {
      operation();
      ADD_FAILURE() << name << ": no error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), HandleError::Unsupported) << name;
      EXPECT_EQ(std::string(e.what()).find("bare: " + name), 0u) << e.what();
    }
  }
  EXPECT_FALSE(device.isTerminal());
  EXPECT_FALSE(device.isSeekable());
  EXPECT_FALSE(device.gathersWrites());
  EXPECT_EQ(device.blockSize(), Pellam::standardDeviceBlockSize);
}

// A descriptor's device says what it is on, as fstat saw it, and whether a
// transfer would block, as poll sees it.
TEST_F(HandleTest, DescriptorDevicesReportTheirTypeAndReadiness) {
  ScratchDirectory dir;
  PellamTest::writeFile(dir / "file", "abc");
  struct TypeCase {
    const char* description;
    int fd;
    Pellam::DeviceType type;
    bool seekable;
  };
  PipeEnds p = makePipe();
  const TypeCase cases[] = {
      {"regular file", ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC),
       Pellam::DeviceType::RegularFile, true},
      {"directory", ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
       Pellam::DeviceType::Directory, false},
      {"character device", ::open("/dev/null", O_RDONLY | O_CLOEXEC), Pellam::DeviceType::Stream,
       false},
      {"pipe", ::dup(descriptorOf(p.reader)), Pellam::DeviceType::Stream, false},
  };
  for (const TypeCase& c : cases) {
    ASSERT_GE(c.fd, 0) << c.description;
    Pellam::DescriptorDevice device(c.fd, c.description,
                                    Pellam::DescriptorDevice::Ownership::Owned);
    EXPECT_EQ(device.devType(), c.type) << c.description;
    EXPECT_EQ(device.isSeekable(), c.seekable) << c.description;
    EXPECT_FALSE(device.isTerminal()) << c.description;
  }

  std::shared_ptr<Pellam::Device> reader = p.reader.device();
  EXPECT_FALSE(reader->ready(false, 0)) << "nothing written yet";
  EXPECT_TRUE(p.writer.device()->ready(true, 0)) << "an empty pipe takes bytes";
  p.writer.setBuffering(BufferMode::none());
  p.writer.write(ByteString("x"));
  EXPECT_TRUE(reader->ready(false, 10000));
  p.reader.close();
  EXPECT_EQ(reader->isTerminal(), false) << "a closed descriptor is no terminal";
  try {
    reader->ready(false, 0);
    ADD_FAILURE() << "no error after close";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), HandleError::Closed);
  }
}

TEST(BufferPool, ReusesAReleasedBlockAndAlignsItsBlocks) {
  Pellam::BufferPool pool(1000);
  std::shared_ptr<char> a = pool.acquire();
  const char* first = a.get();
  // The alignment holds although the block size of 1000 is not a multiple of 4096.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 4096, 0u);
  a.reset();
  std::shared_ptr<char> b = pool.acquire();
  EXPECT_EQ(b.get(), first) << "the idle block is handed out again";
  // b still holds the only returned block, so the pool has to provide another one.
  std::shared_ptr<char> c = pool.acquire();
  EXPECT_NE(c.get(), first);
}

}  // namespace
