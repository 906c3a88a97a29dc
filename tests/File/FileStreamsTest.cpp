/*
 * Tests the functions that open a file, hand it to a callback as a stream and close it when the
 * callback returns or throws. Reading tests cover start offsets, empty and large files, FIFOs and
 * missing files. Writing tests compare the size on disk during the callback with the contents
 * after it, which shows when buffered bytes are written out. Most tests work in a scratch
 * directory of their own and use drain as the reading callback.
 */
#include <pellam/File.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/List/List.hpp>

#include "support/SystemFixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace {

using Pellam::BufferMode;
using Pellam::ByteString;
using Pellam::InputStream;
using Pellam::IOMode;
using Pellam::OutputStream;
namespace File = Pellam::File;
namespace Internal = Pellam::Internal;

// Reads the stream to its end, so it has to run inside the callback, while the file is still open.
// Each chunk must stay within 32752 bytes.
std::string drain(const InputStream<ByteString>& s) {
  std::string all;
  for (const ByteString& chunk : Pellam::List::toList(s)) {
    EXPECT_LE(chunk.size(), 32752);
    all += chunk.view();
  }
  return all;
}

struct OffsetCase {
  const char* description;
  std::int64_t offset;
  // Offsets at or past the end of the file both use 100. substr accepts a position equal to the
  // size and gives an empty string, but throws for a larger one such as 1000.
  std::size_t expectedFrom;  // the stream gives bytes [expectedFrom, 100)
};

class FileOffsets : public PellamTest::SystemTest,
                    public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(FileOffsets, StreamStartsAtTheOffset) {
  PellamTest::ScratchDirectory dir;
  std::string data = PellamTest::patternBytes(100);
  PellamTest::writeFile(dir / "f", data);
  const OffsetCase& c = GetParam();
  std::string got = File::withFileAsInputStartingAt(c.offset, dir / "f", drain);
  EXPECT_EQ(got, data.substr(c.expectedFrom));
  EXPECT_EQ(File::unsafeWithFileAsInputStartingAt(c.offset, dir / "f", drain), got);
}

INSTANTIATE_TEST_SUITE_P(File, FileOffsets,
                         ::testing::Values(OffsetCase{"start", 0, 0}, OffsetCase{"inside", 40, 40},
                                           OffsetCase{"lastByte", 99, 99},
                                           OffsetCase{"atEnd", 100, 100},
                                           OffsetCase{"pastEnd", 1000, 100}),
                         [](const auto& info) { return std::string(info.param.description); });

class FileStreamsTest : public PellamTest::SystemTest {};

TEST_F(FileStreamsTest, NegativeOffsetFailsAndClosesTheFile) {
  PellamTest::ScratchDirectory dir;
  PellamTest::writeFile(dir / "f", "abc");
  bool ran = false;
  try {
    File::withFileAsInputStartingAt(-1, dir / "f", [&](InputStream<ByteString>) { ran = true; });
    // Reached only if nothing was thrown; without it the test would pass when the error is
    // missing.
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::invalid_argument);
  }
  EXPECT_FALSE(ran);
}

TEST_F(FileStreamsTest, EmptyAndLargeFiles) {
  PellamTest::ScratchDirectory dir;
  PellamTest::writeFile(dir / "empty", "");
  // An empty file gives end of stream on the first read, not an empty chunk.
  File::withFileAsInput(dir / "empty",
                        [](InputStream<ByteString> s) { EXPECT_FALSE(Internal::read(s)); });
  // 1048576 bytes are more than 32 chunks of 32752 (1048064), so drain gets at least 33 chunks.
  std::string big = PellamTest::patternBytes(1 << 20);
  PellamTest::writeFile(dir / "big", big);
  EXPECT_EQ(File::withFileAsInput(dir / "big", drain), big);
}

TEST_F(FileStreamsTest, OffsetZeroMakesNoSeekSoAFifoWorks) {
  PellamTest::ScratchDirectory dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opening one end of a FIFO blocks until the other end is opened, so the writer needs its own
  // thread. A seek on a FIFO fails with ESPIPE.
  std::thread writer([&] { PellamTest::writeFile(dir / "fifo", "through a fifo"); });
  EXPECT_EQ(File::withFileAsInput(dir / "fifo", drain), "through a fifo");
  writer.join();
}

TEST_F(FileStreamsTest, MissingFileThrowsWithoutRunningTheFunction) {
  PellamTest::ScratchDirectory dir;
  bool ran = false;
  try {
    File::withFileAsInput(dir / "missing", [&](InputStream<ByteString>) { ran = true; });
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_FALSE(ran);
}

TEST_F(FileStreamsTest, TheStreamIsClosedOnceTheOperationReturns) {
  PellamTest::ScratchDirectory dir;
  PellamTest::writeFile(dir / "f", "abc");
  // The stream may leave the callback, but its file is closed by then, so the error comes at the
  // first read and not at the return.
  auto in = File::withFileAsInput(dir / "f", [](InputStream<ByteString> s) { return s; });
  try {
    Internal::read(in);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_TRUE(Pellam::isClosedHandleError(e));
  }
  auto out = File::withFileAsOutput(dir / "g", [](OutputStream<ByteString> s) { return s; });
  EXPECT_THROW(Internal::write(ByteString("x"), out), std::system_error);
}

TEST_F(FileStreamsTest, OutputIsUnbufferedUnlessAskedOtherwise) {
  PellamTest::ScratchDirectory dir;
  // Asks the file system, so bytes still held in the handle's buffer are not counted.
  auto sizeOnDisk = [&] { return std::filesystem::file_size(dir / "f"); };
  int result = File::withFileAsOutput(dir / "f", [&](OutputStream<ByteString> s) {
    Internal::write(ByteString("abc"), s);
    EXPECT_EQ(sizeOnDisk(), 3u) << "each chunk is written at once";
    return 7;
  });
  EXPECT_EQ(result, 7);

  // Append keeps the 3 bytes already there. "def" waits in the buffer (3 on disk), the empty chunk
  // pushes it out (6), and "ghi" follows at the close (9).
  File::withFileAsOutputExt(
      dir / "f", IOMode::Append, BufferMode::block(), [&](OutputStream<ByteString> s) {
        Internal::write(ByteString("def"), s);
        EXPECT_EQ(sizeOnDisk(), 3u) << "block buffering was set before the function ran";
        Internal::write(ByteString(), s);
        EXPECT_EQ(sizeOnDisk(), 6u) << "an empty chunk flushes";
        Internal::write(ByteString("ghi"), s);
      });  // no end of stream written: the close writes the rest
  EXPECT_EQ(PellamTest::readFile(dir / "f"), "abcdefghi");
}

TEST_F(FileStreamsTest, AThrowingFunctionKeepsWhatItWroteAndItsException) {
  PellamTest::ScratchDirectory dir;
  // Not derived from std::exception, so it arrives as Boom only if the function lets foreign
  // exceptions through unchanged.
  struct Boom {};
  EXPECT_THROW(File::withFileAsOutputExt(dir / "f", IOMode::Write, BufferMode::block(),
                                         [](OutputStream<ByteString> s) {
                                           Internal::write(ByteString("one "), s);
                                           Internal::write(ByteString("two"), s);
                                           throw Boom{};
                                         }),
               Boom);
  EXPECT_EQ(PellamTest::readFile(dir / "f"), "one two");
  EXPECT_THROW(
      File::withFileAsInput(dir / "f", [](InputStream<ByteString>) -> int { throw Boom{}; }), Boom);
}

TEST_F(FileStreamsTest, CopyingThroughStreamsGivesTheSameBytes) {
  PellamTest::ScratchDirectory dir;
  // Not a multiple of 32752, so the copy also has to carry a short chunk.
  std::string data = PellamTest::patternBytes(3'000'001);
  PellamTest::writeFile(dir / "src", data);
  // The output is opened inside the input's callback, so both files are open while connect runs.
  File::withFileAsInput(dir / "src", [&](InputStream<ByteString> in) {
    File::withFileAsOutput(dir / "dst",
                           [&](OutputStream<ByteString> out) { Internal::connect(in, out); });
  });
  EXPECT_EQ(PellamTest::readFile(dir / "dst"), data);
}

}  // namespace
