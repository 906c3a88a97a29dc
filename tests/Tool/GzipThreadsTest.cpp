// pellam gzip -p N: the same data from every thread count, read back by gzip
// and by Python, for inputs around the block size and several inputs.
#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

// Builds exactly size bytes of numbered text. Multiplying by 7919 modulo 100003 scatters the
// numbers, so neighbouring lines differ in more than a last digit. At 3000000 bytes i reaches
// about 159000 and i * 7919 about 1.26 billion, which fits an int; i may not pass 271181, so sizes
// must stay below about 5 MB.
std::string lines(std::size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i)
    s += "line " + std::to_string(i * 7919 % 100003) + " of text\n";
  // The loop overshoots by up to a line; this cut may leave the last line without its line feed.
  s.resize(size);
  return s;
}

TEST(GzipThreads, EveryThreadCountGivesTheInputBack) {
  Scratch scratch;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1000}, std::size_t{128 * 1024}, std::size_t{3000000}}) {
    const std::string data = lines(size);
    scratch.file("in", data);
    // The empty string leaves -p out, which covers the default thread count.
    for (const char* p : {"-p 1", "-p 2", "-p 7", ""}) {
      for (const char* level : {"-1", "-9"}) {
        Outcome gz =
            scratch.run(std::string("$PELLAM gzip ") + level + " " + p + " in in | gzip -dc");
        // The shell reports the status of gzip -dc, the pipeline's last command.
        EXPECT_EQ(gz.status, 0) << p << " " << level << ": " << gz.err;
        EXPECT_EQ(gz.out, data + data) << p << " " << level << " size " << size;
      }
      Outcome z = scratch.run(std::string("$PELLAM gzip --zlib ") + p +
                              " < in | python3 -c 'import sys, zlib; "
                              "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'");
      EXPECT_EQ(z.status, 0) << p << ": " << z.err;
      EXPECT_EQ(z.out, data) << "--zlib " << p << " size " << size;
    }
  }
}

TEST(GzipThreads, ABadThreadCountIsAUsageError) {
  Scratch scratch;
  scratch.file("in", "x");
  for (const char* p : {"-p 0", "-p -3", "-p many"}) {
    Outcome r = scratch.run(std::string("$PELLAM gzip ") + p + " in");
    EXPECT_NE(r.status, 0) << p;
    EXPECT_EQ(r.out, "") << p;
  }
}

}  // namespace
