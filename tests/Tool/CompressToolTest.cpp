// pellam compress and pellam decompress against the formats' own tools, and
// their messages and statuses for damaged input (as gzip's: one line naming
// the file; 1 for truncated or corrupt data, 2 for trailing garbage that the
// format's own tool ignores with a warning).
#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.hpp"

using namespace PellamToolTest;

namespace {

struct FormatTool {
  const char* format;
  const char* compress;  // the format's own command, writing to stdout
  int trailingStatus;    // pellam decompress of the data with junk after it
};
const FormatTool kFormats[] = {{"gzip", "gzip -c", 2},
                               {"zstd", "zstd -q -c", 1},
                               {"xz", "xz -c", 1},
                               {"bzip2", "bzip2 -c", 2},
                               {"lz4", "lz4 -q -c", 1}};

class CompressTool : public ::testing::TestWithParam<FormatTool> {};
INSTANTIATE_TEST_SUITE_P(Formats, CompressTool, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.format); });

TEST_P(CompressTool, RoundTripsWithTheFormatsOwnTool) {
  Scratch s;
  ASSERT_EQ(s.run("head -c 300000 /dev/urandom > in; ls -lR /usr/share/doc | head -c 2000000 >> in")
                .status,
            0);
  const std::string f = GetParam().format;
  const std::string self =
      std::string(GetParam().compress).substr(0, std::string(GetParam().compress).find(' '));
  for (const char* level : {"", "-1", "-9"}) {
    EXPECT_EQ(s.run("$PELLAM compress -F " + f + " " + level + " in | " + self + " -dc | cmp - in")
                  .status,
              0)
        << f << " " << level;
  }
  EXPECT_EQ(s.run(std::string(GetParam().compress) + " in | $PELLAM decompress | cmp - in").status,
            0);
  // Several files: one frame each, all read back.
  EXPECT_EQ(s.run("$PELLAM compress -F " + f +
                  " in in > two && cat in in > inin && $PELLAM decompress two | cmp - inin")
                .status,
            0);
  // With --progress too: the output does not change, the meter goes to stderr.
  EXPECT_EQ(s.run("$PELLAM compress --progress -F " + f +
                  " in | $PELLAM decompress --progress | cmp - in")
                .status,
            0);
}

TEST_P(CompressTool, DamagedInputIsOneLineNamingTheFile) {
  Scratch s;
  const std::string compress = GetParam().compress;
  ASSERT_EQ(s.run("seq 1 20000 > in; " + compress +
                  " in > good; head -c 200 good > cut;"
                  " (cat good; echo junk after the end) > junk")
                .status,
            0);
  const Outcome cut = s.run("$PELLAM decompress cut");
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err.rfind("pellam: cut: ", 0), 0u) << cut.err;
  EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;

  const Outcome junk = s.run("$PELLAM decompress junk > out; cmp out in");
  EXPECT_EQ(junk.status, 0) << "all data before the junk is written";
  const Outcome status = s.run("$PELLAM decompress junk > /dev/null");
  EXPECT_EQ(status.status, GetParam().trailingStatus) << status.err;
  EXPECT_EQ(status.err.rfind("pellam: junk: ", 0), 0u) << status.err;
  EXPECT_EQ(std::count(status.err.begin(), status.err.end(), '\n'), 1) << status.err;
}

TEST(CompressToolOptions, ThreadsUnknownInputAndBadFormat) {
  Scratch s;
  ASSERT_EQ(s.run("seq 1 500000 > in").status, 0);
  EXPECT_EQ(s.run("$PELLAM compress -F zstd -19 -p 4 in | zstd -dc | cmp - in").status, 0);
  EXPECT_EQ(s.run("$PELLAM compress -F xz -p 3 in | xz -dc | cmp - in").status, 0);
  EXPECT_EQ(s.run("$PELLAM compress -F zlib in | $PELLAM gunzip --zlib | cmp - in").status, 0);
  const Outcome plain = s.run("$PELLAM decompress in");
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "pellam: in: not in a known compressed format\n");
  EXPECT_NE(s.run("$PELLAM compress -F zip in").status, 0);
  EXPECT_NE(s.run("$PELLAM compress in").status, 0) << "-F is required";
}

// zlib's format is one stream with nothing after it: several inputs make one
// stream, which every zlib reader takes whole (a stream per input would end
// every reader after the first).
TEST(CompressToolOptions, SeveralInputsMakeOneZlibStream) {
  Scratch s;
  ASSERT_EQ(s.run("seq 1 30000 > a; printf 'second file\\n' > b; : > e; cat a b a > all").status,
            0);
  const bool python = s.run("command -v python3 > /dev/null").status == 0;
  for (const char* compress : {"$PELLAM compress -F zlib", "$PELLAM compress -F zlib -p 3",
                               "$PELLAM gzip --zlib -p 1", "$PELLAM gzip --zlib -p 4"}) {
    const std::string c = compress;
    ASSERT_EQ(s.run(c + " a b e a > z").status, 0) << c;
    EXPECT_EQ(s.run("$PELLAM decompress z | cmp - all").status, 0) << c;
    EXPECT_EQ(s.run("$PELLAM gunzip --zlib z | cmp - all").status, 0) << c;
    if (python) {
      EXPECT_EQ(s.run("python3 -c 'import sys, zlib; "
                      "sys.stdout.buffer.write(zlib.decompress(open(\"z\", \"rb\").read()))' "
                      "| cmp - all")
                    .status,
                0)
          << c;
    }
    // An input that cannot be read is named and skipped; the stream is still whole.
    const Outcome missing = s.run(c + " a missing b > m");
    EXPECT_EQ(missing.status, 1) << c;
    EXPECT_EQ(s.run("cat a b > ab; $PELLAM decompress m | cmp - ab").status, 0) << c;
  }
}

// xz data under a check of a type that cannot be computed (ID 5 here, the
// check bytes a CRC64's) is decoded, then warned about as xz -dc warns
// about it, status 2; with several inputs the others are still decoded.
TEST(CompressToolOptions, XzUnderAnUnknownCheckIsDecodedWithAWarning) {
  Scratch s;
  // "hello, unverified\n", made by liblzma with CRC64, then the check ID in
  // the stream header and footer set to 5 and their CRC32s mended.
  s.file("u.xz", std::string("\xfd\x37\x7a\x58\x5a\x00\x00\x05\x70\xe6\xb3\x31\x02\x00\x21\x01"
                             "\x16\x00\x00\x00\x74\x2f\xe5\xa3\x01\x00\x11\x68\x65\x6c\x6c\x6f"
                             "\x2c\x20\x75\x6e\x76\x65\x72\x69\x66\x69\x65\x64\x0a\x00\x00\x00"
                             "\xc7\x3b\xa3\x25\xee\x64\x78\x37\x00\x01\x2a\x12\x4b\x08\x54\xbc"
                             "\x89\x86\xf4\x0a\x01\x00\x00\x00\x00\x05\x59\x5a",
                             76));
  const Outcome xz = s.run("xz -dc u.xz");
  const Outcome r = s.run("$PELLAM decompress u.xz");
  EXPECT_EQ(r.out, "hello, unverified\n");
  EXPECT_EQ(r.err,
            "pellam: u.xz: Unsupported type of integrity check; not verifying file integrity\n");
  EXPECT_EQ(r.status, 2);
  if (xz.err.find("not found") == std::string::npos) {
    EXPECT_EQ(r.status, xz.status);
    EXPECT_EQ(r.out, xz.out);
  }
  ASSERT_EQ(s.run("seq 1 1000 > in; xz -c in > in.xz").status, 0);
  const Outcome several = s.run(
      "$PELLAM decompress in.xz u.xz in.xz > out; echo $?; "
      "(cat in; printf 'hello, unverified\\n'; cat in) | cmp - out");
  EXPECT_EQ(several.out, "2\n") << several.err;
  // A real error still outranks the warning.
  ASSERT_EQ(s.run("(cat u.xz; head -c 20 in.xz) > cut.xz").status, 0);
  EXPECT_EQ(s.run("$PELLAM decompress cut.xz > /dev/null").status, 1);
}

// pellam decompress reads what lz4 -dc reads: a skippable frame before an
// lz4 frame (the magic zstd shares), and legacy frames (lz4 -l) alone or
// after a modern one.
TEST(CompressToolOptions, DecompressReadsSkippableAndLegacyLz4AsLz4Does) {
  Scratch s;
  ASSERT_EQ(s.run("seq 1 200000 > in; lz4 -q -c in > m.lz4; lz4 -q -l -c in > l.lz4; "
                  "printf 'P*M\\030\\004\\0\\0\\0meta' > sk")
                .status,
            0);
  for (const char* files : {"sk m.lz4", "l.lz4", "m.lz4 l.lz4", "l.lz4 sk l.lz4", "sk m.lz4 sk"}) {
    const std::string f = files;
    ASSERT_EQ(s.run("cat " + f + " > f; lz4 -dc f > theirs").status, 0) << f;
    const Outcome r = s.run("$PELLAM decompress f | cmp - theirs");
    EXPECT_EQ(r.status, 0) << f << ": " << r.err;
  }
}

// gzip and zlib with -p N are the parallel compressors: the same bytes as
// pellam gzip -p N (a single stream would differ), and gzip reads them.
TEST(CompressToolOptions, GzipAndZlibThreadsAreTheParallelCompressors) {
  Scratch s;
  ASSERT_EQ(s.run("seq 1 300000 > in").status, 0);
  EXPECT_EQ(s.run("$PELLAM compress -F gzip -p 4 in > a; $PELLAM gzip -p 4 in > b; cmp a b").status,
            0);
  EXPECT_NE(s.run("$PELLAM compress -F gzip -p 1 in > c; cmp -s a c").status, 0)
      << "-p 4 wrote what one stream writes";
  EXPECT_EQ(s.run("gzip -dc a | cmp - in").status, 0);
  EXPECT_EQ(s.run("$PELLAM compress -F zlib -p 3 in > z; $PELLAM gzip --zlib -p 3 in > y; cmp z y")
                .status,
            0);
  EXPECT_EQ(s.run("$PELLAM gunzip --zlib z | cmp - in").status, 0);
}

// pellam decompress judges gzip input as pellam gunzip does: the same
// status and message for what follows the last member.
TEST(CompressToolOptions, DecompressAndGunzipAgreeOnGzipTails) {
  Scratch s;
  ASSERT_EQ(s.run("seq 1 20000 > in; gzip -c in > m").status, 0);
  const char* tails[] = {"",
                         "X",
                         "XY",
                         "\\0",
                         "\\0\\0\\0",
                         "X\\0\\0\\0",
                         "\\037",
                         "\\037\\213",
                         "\\037\\213\\010\\0",
                         "\\037\\213\\007\\0\\0\\0\\0\\0\\0\\0\\0\\0"};
  for (const char* tail : tails) {
    ASSERT_EQ(s.run(std::string("(cat m; printf '") + tail + "') > f.gz").status, 0);
    const Outcome gunzip = s.run("$PELLAM gunzip f.gz > a");
    const Outcome decompress = s.run("$PELLAM decompress f.gz > b");
    EXPECT_EQ(gunzip.status, decompress.status) << tail;
    EXPECT_EQ(gunzip.err, decompress.err) << tail;
    EXPECT_EQ(s.run("cmp a in && cmp b in").status, 0) << tail;
  }
}

// An input that is empty or only the start of a gzip header is gzip's
// unexpected end of file, for decompress as for gunzip and gzip -d (an empty
// input used to pass as empty data).
TEST(CompressToolOptions, DecompressOfEmptyOrCutGzipHeadIsAnUnexpectedEnd) {
  Scratch s;
  for (const char* bytes : {"", "\\037", "\\037\\213", "\\037\\213\\010"}) {
    ASSERT_EQ(s.run(std::string("printf '") + bytes + "' > f").status, 0);
    const Outcome gzip = s.run("gzip -dc f");
    for (const char* command : {"$PELLAM decompress f", "$PELLAM gunzip f",
                                "$PELLAM decompress < f", "cat f | $PELLAM decompress"}) {
      const Outcome r = s.run(command);
      EXPECT_EQ(r.status, gzip.status) << command << " of '" << bytes << "'";
      EXPECT_EQ(r.out, "") << command << " of '" << bytes << "'";
      EXPECT_NE(r.err.find("unexpected end of file"), std::string::npos)
          << command << " of '" << bytes << "': " << r.err;
    }
  }
  // Several inputs: the empty one fails, the others are still decoded.
  ASSERT_EQ(s.run("seq 1 1000 > in; gzip -c in > in.gz; : > empty").status, 0);
  const Outcome r =
      s.run("$PELLAM decompress in.gz empty in.gz > out; echo $?; cat in in | cmp - out");
  EXPECT_EQ(r.out, "1\n") << r.err;
  EXPECT_EQ(r.err, "pellam: empty: unexpected end of file\n");
}

// -LEVEL is the whole number (-22 is 22, not 2), and a level or thread
// count the format does not have is a wrong command line (status 2), not
// something blamed on an input or quietly clamped.
TEST(CompressToolOptions, LevelsAreWholeNumbersWithinTheFormatsRange) {
  Scratch s;
  ASSERT_EQ(s.run("seq 1 200000 > in").status, 0);
  EXPECT_EQ(s.run("$PELLAM compress -F zstd -22 in > a; zstd -q --ultra -22 -c in > b; "
                  "$PELLAM compress -F zstd -2 in > c; test $(wc -c < a) -lt $(wc -c < c) && "
                  "zstd -dc a | cmp - in")
                .status,
            0)
      << "-22 compressed as -2";
  EXPECT_EQ(s.run("$PELLAM compress -F lz4 -12 in | lz4 -dc | cmp - in").status, 0);
  EXPECT_EQ(s.run("$PELLAM compress -F gzip -0 in | gzip -dc | cmp - in").status, 0);
  for (const char* args :
       {"-F zstd -23", "-F zstd -99", "-F zstd -0", "-F lz4 -13", "-F xz -10", "-F bzip2 -0",
        "-F gzip -10", "-F gzip --level=x", "-F xz -p 0", "-F xz -p 100000", "-F zstd -0009"}) {
    const Outcome r = s.run(std::string("$PELLAM compress ") + args + " in");
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.err.rfind("pellam: compress: ", 0), 0u) << args << ": " << r.err;
    EXPECT_EQ(r.err.find("pellam: in:"), std::string::npos) << args << ": " << r.err;
  }
}

}  // namespace
