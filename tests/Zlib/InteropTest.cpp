// Interoperation with implementations no one here wrote: the gzip tool,
// pigz, Python's zlib module, and the gzip files that ship with Debian.
#include "support/CodecTesting.hpp"

#include <filesystem>

using namespace CodecTesting;
using Pellam::ByteString;

namespace {

std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TEST(Interop, GzipToolDecodesWhatWeCompress) {
  if (!haveTool("gzip")) GTEST_SKIP() << "gzip not installed";
  const std::string data = textData(500000) + randomBytes(100000);
  for (int level : {0, 1, 6, 9}) {
    // With flushes in the middle too: gzip must read through the sync points.
    const std::string z = compressChunks(
        Format::Gzip, level,
        {ByteString(data.substr(0, 1000)), ByteString(), ByteString(data.substr(1000))});
    EXPECT_EQ(runTool("gzip -dc", z), data) << "level " << level;
  }
}

TEST(Interop, WeDecodeWhatGzipCompresses) {
  if (!haveTool("gzip")) GTEST_SKIP() << "gzip not installed";
  const std::string data = textData(400000);
  for (const char* flags : {"-1", "-6", "-9"}) {
    auto z = runTool(std::string("gzip -c ") + flags, data);
    ASSERT_TRUE(z.has_value());
    EXPECT_EQ(decompressed(Format::Gzip, *z, 32752), data) << flags;
    EXPECT_EQ(decompressed(Format::Gzip, *z, 13), data) << flags;
  }
}

TEST(Interop, MultiMemberFilesDecodeToAllMembers) {
  if (!haveTool("gzip")) GTEST_SKIP() << "gzip not installed";
  const std::string a = textData(70000, 1), b = "", c = randomBytes(5000);
  std::string joined;
  for (const std::string* part : {&a, &b, &c}) {
    auto z = runTool("gzip -c", *part);
    ASSERT_TRUE(z.has_value());
    joined += *z;
  }
  ASSERT_EQ(runTool("gzip -dc", joined), a + b + c);  // what gzip itself makes of it
  for (std::size_t chunk : {1ul, 10ul, 4096ul, 1ul << 20}) {
    EXPECT_EQ(decompressed(Format::Gzip, joined, chunk), a + b + c) << chunk;
  }
  // Our own members concatenated decode too, and gzip agrees.
  const std::string ours = compressed(Format::Gzip, a) + compressed(Format::Gzip, c);
  EXPECT_EQ(decompressed(Format::Gzip, ours), a + c);
  EXPECT_EQ(runTool("gzip -dc", ours), a + c);
}

TEST(Interop, PigzMultiMember) {
  if (!haveTool("pigz")) GTEST_SKIP() << "pigz not installed";
  const std::string data = textData(3 << 20);
  // pigz's parallel deflate, and two of its outputs joined as members.
  auto one = runTool("pigz -c -b 128 --independent", data);
  auto two = runTool("pigz -c -1", data.substr(0, 100000));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(decompressed(Format::Gzip, *one + *two, 32752), data + data.substr(0, 100000));
}

TEST(Interop, PythonZlib) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
  const std::string data = textData(200000);
  auto theirs = runTool(
      "python3 -c 'import sys, zlib; "
      "sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 7))'",
      data);
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(decompressed(Format::Zlib, *theirs, 1000), data);
  const std::string ours = compressChunks(
      Format::Zlib, 3, {ByteString(data.substr(0, 5)), ByteString(), ByteString(data.substr(5))});
  EXPECT_EQ(runTool("python3 -c 'import sys, zlib; "
                    "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'",
                    ours),
            data);
  // Python's gzip module reads our gzip format.
  EXPECT_EQ(runTool("python3 -c 'import sys, gzip; "
                    "sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))'",
                    compressed(Format::Gzip, data)),
            data);
}

TEST(Interop, DebianDocumentationFilesMatchZcat) {
  if (!haveTool("zcat")) GTEST_SKIP() << "zcat not installed";
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator("/usr/share/doc", ec)) {
    std::error_code ec2;
    for (const auto& f : std::filesystem::directory_iterator(dir.path(), ec2)) {
      if (f.path().extension() == ".gz" && f.is_regular_file()) files.push_back(f.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no gzip files under /usr/share/doc";
  std::sort(files.begin(), files.end());
  // An even spread of at most 150 of them keeps the test quick.
  const std::size_t step = std::max<std::size_t>(1, files.size() / 150);
  int checked = 0;
  for (std::size_t i = 0; i < files.size(); i += step) {
    auto expected = runTool("zcat " + shellQuoted(files[i].string()), "");
    if (!expected) continue;  // zcat rejects it too
    const std::string z = readFile(files[i]);
    EXPECT_EQ(decompressed(Format::Gzip, z, 32752), *expected) << files[i];
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
