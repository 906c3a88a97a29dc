// The path type the file, handle and process calls take: each form a caller
// may hold names the same file, byte for byte, and reads back as it went in.
#include <pellam/File.hpp>
#include <pellam/Handle.hpp>
#include <pellam/Process.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ScratchDirectory.hpp"

namespace {

using Pellam::ByteString;
using Pellam::FilePath;
using Pellam::Handle;
using Pellam::IOMode;
using PellamTest::ScratchDirectory;

std::string readAll(Handle h) {
  std::string all;
  for (ByteString b = h.readSome(1 << 16); !b.empty(); b = h.readSome(1 << 16)) all += b.view();
  return all;
}

struct FormCase {
  const char* form;
  // Opens `path` through a FilePath made from this form of it.
  std::function<Handle(const std::string& path)> open;
};

class FilePathForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(FilePathForms, NameTheFileByteForByte) {
  ScratchDirectory dir;
  // Bytes that are no UTF-8 and a space: a path is passed on as it is, with
  // no conversion or normalisation on the way.
  for (std::string leaf : {"plain.txt", "with space", "\xff\xfe-not-utf8"}) {
    const std::string path = (dir / leaf).string();
    PellamTest::writeFile(dir / leaf, "contents of " + leaf);
    Handle h = GetParam().open(path);
    EXPECT_EQ(h.name(), path) << GetParam().form;
    EXPECT_EQ(readAll(h), "contents of " + leaf) << GetParam().form;
    h.close();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Each, FilePathForms,
    ::testing::Values(
        FormCase{"const char*",
                 [](const std::string& p) { return Handle::openFile(p.c_str(), IOMode::Read); }},
        FormCase{"std::string",
                 [](const std::string& p) { return Handle::openFile(p, IOMode::Read); }},
        // A view into a longer buffer, not followed by a NUL: only its own
        // bytes belong to the path.
        FormCase{"std::string_view",
                 [](const std::string& p) {
                   const std::string longer = p + "-and-more";
                   return Handle::openFile(std::string_view(longer).substr(0, p.size()),
                                           IOMode::Read);
                 }},
        FormCase{"std::filesystem::path",
                 [](const std::string& p) {
                   return Handle::openFile(std::filesystem::path(p), IOMode::Read);
                 }},
        FormCase{"std::filesystem::directory_entry",
                 [](const std::string& p) {
                   return Handle::openFile(std::filesystem::directory_entry(p), IOMode::Read);
                 }},
        FormCase{"FilePath",
                 [](const std::string& p) {
                   const FilePath path(p);
                   return Handle::openFile(path, IOMode::Read);
                 }}),
    [](const auto& info) {
      std::string name;
      for (char c : std::string(info.param.form))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name;
    });

TEST(FilePath, ReadsBackAsItsBytesAndAsAFilesystemPath) {
  const std::filesystem::path given = "/some dir/\xff/file.txt";
  const FilePath path = given;
  EXPECT_EQ(path.string(), given.native());
  EXPECT_STREQ(path.c_str(), given.c_str());
  const std::filesystem::path back = path;
  EXPECT_EQ(back, given);
  EXPECT_TRUE(FilePath().empty());
  EXPECT_FALSE(path.empty());

  // A process's working directory as a caller set it and reads it back.
  Pellam::Process::ProcessOptions options;
  options._directory = given;
  ASSERT_TRUE(options._directory);
  EXPECT_EQ(options._directory->string(), given.native());
  const std::optional<std::filesystem::path> directory = options._directory;
  EXPECT_EQ(directory, given);
  options._directory = "/tmp";
  EXPECT_EQ(std::filesystem::path(*options._directory), std::filesystem::path("/tmp"));
}

TEST(FilePath, TheFileStreamsTakeEveryForm) {
  ScratchDirectory dir;
  const std::filesystem::path file = dir / "out.txt";
  Pellam::File::withFileAsOutput(
      file, [](Pellam::OutputStream<ByteString> out) { out._write(ByteString("one ")); });
  Pellam::File::withFileAsOutputExt(
      file.string(), IOMode::Append, Pellam::BufferMode::block(),
      [](Pellam::OutputStream<ByteString> out) { out._write(ByteString("two")); });
  std::string viaView;
  const std::string name = file.string();
  Pellam::File::withFileAsInputStartingAt(4, std::string_view(name),
                                          [&](Pellam::InputStream<ByteString> in) {
                                            while (auto b = in._read()) viaView += b->view();
                                          });
  EXPECT_EQ(viaView, "two");
  EXPECT_EQ(PellamTest::readFile(file), "one two");
}

}  // namespace
