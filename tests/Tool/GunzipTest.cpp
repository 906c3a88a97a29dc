// pellam gunzip against gzip -dc on the same damaged files: the same
// output, the same status, the same message (with "pellam:" for "gzip:").
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

struct GunzipCase {
  const char* name;
  const char* make;  // sh commands that write the file `f.gz` from `text` (and `zeros`)
};

class GunzipVersusGzip : public ::testing::TestWithParam<GunzipCase> {};

TEST_P(GunzipVersusGzip, SameOutputStatusAndMessage) {
  Scratch scratch;
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "row " + std::to_string(i * 7919 % 100003) + "\n";
  scratch.file("text", text);
  scratch.file("zeros", std::string(256, '\0'));  // its trailer ends in zero bytes
  ASSERT_EQ(scratch.run(GetParam().make).status, 0) << GetParam().make;
  Outcome ours = scratch.run("$PELLAM gunzip f.gz");
  // gzip starts its messages on a new line; the tool's are one line each.
  Outcome theirs = scratch.run(
      "gzip -dc f.gz 2>&1 >/dev/null | sed -e '/^$/d' -e 's/^gzip: /pellam: /' >&2; "
      "gzip -dc f.gz 2>/dev/null; exit $?");
  EXPECT_EQ(ours.status, theirs.status) << ours.err;
  EXPECT_EQ(ours.err, theirs.err);
  EXPECT_TRUE(ours.out == theirs.out) << ours.out.size() << " vs " << theirs.out.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Files, GunzipVersusGzip,
    ::testing::Values(
        GunzipCase{"whole", "gzip -c text > f.gz"}, GunzipCase{"empty", ": > f.gz"},
        GunzipCase{"one_byte", "printf '\\037' > f.gz"},
        GunzipCase{"header_only", "gzip -c text | head -c 10 > f.gz"},
        GunzipCase{"cut_in_data", "gzip -c text | head -c 5000 > f.gz"},
        GunzipCase{"cut_in_trailer", "gzip -c text > g; head -c $(($(wc -c < g) - 3)) g > f.gz"},
        GunzipCase{"two_members", "gzip -c text > f.gz; gzip -1c text >> f.gz"},
        GunzipCase{"second_member_cut", "gzip -c text > f.gz; gzip -c text | head -c 100 >> f.gz"},
        GunzipCase{"one_zero", "gzip -c text > f.gz; printf '\\0' >> f.gz"},
        GunzipCase{"zero_padding", "gzip -c text > f.gz; head -c 100 /dev/zero >> f.gz"},
        GunzipCase{"long_zero_padding", "gzip -c text > f.gz; head -c 200000 /dev/zero >> f.gz"},
        GunzipCase{"zero_trailer_padded", "gzip -c zeros > f.gz; head -c 5 /dev/zero >> f.gz"},
        GunzipCase{"zero_trailer_alone", "gzip -c zeros > f.gz"},
        GunzipCase{"garbage", "gzip -c text > f.gz; printf 'XYZ' >> f.gz"},
        GunzipCase{"one_garbage_byte", "gzip -c text > f.gz; printf 'X' >> f.gz"},
        GunzipCase{"garbage_then_zeros", "gzip -c text > f.gz; printf 'X\\0\\0\\0\\0' >> f.gz"},
        GunzipCase{"zeros_then_garbage",
                   "gzip -c text > f.gz; head -c 70000 /dev/zero >> f.gz; printf 'X' >> f.gz"},
        GunzipCase{"not_gzip_at_all_is_an_error",
                   "printf 'hello world' > f.gz; gzip -dc f.gz; test $? = 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each input answers for itself; an error outranks a warning in the status.
// (gzip gives up at the first input that ends too soon; the tool goes on to
// the next, as it does for every other error.)
TEST(Gunzip, StatusOfSeveralInputs) {
  Scratch scratch;
  scratch.file("text", "hello\n");
  ASSERT_EQ(scratch
                .run("gzip -c text > good.gz; : > empty.gz; cp good.gz garbage.gz; printf 'XY' >> "
                     "garbage.gz")
                .status,
            0);
  struct Row {
    const char* files;
    int status;
  };
  for (Row row : {Row{"good.gz good.gz", 0}, Row{"garbage.gz good.gz", 2},
                  Row{"garbage.gz empty.gz good.gz", 1}}) {
    Outcome ours = scratch.run(std::string("$PELLAM gunzip ") + row.files);
    Outcome theirs = scratch.run(std::string("gzip -dc ") + row.files);
    EXPECT_EQ(ours.status, row.status) << row.files << ours.err;
    EXPECT_EQ(theirs.status, row.status) << row.files;
    if (row.status != 1) {
      EXPECT_EQ(ours.out, theirs.out) << row.files;
    }
  }
  EXPECT_EQ(scratch.run("$PELLAM gunzip garbage.gz empty.gz good.gz").out, "hello\nhello\n");
  Outcome piped = scratch.run("$PELLAM gunzip < empty.gz");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "pellam: -: unexpected end of file\n");
}

// Random bytes after complete members: runs of zeros, zeros with a few other
// bytes, member starts (1F 8B, 1F 8B 08) with random bytes, plain noise, and
// cut-off members; members whose trailer ends in zeros among them. Status
// and output must be gzip's for every file.
TEST(Gunzip, RandomTailsAgreeWithGzip) {
  Scratch scratch;
  scratch.file("text", std::string(1200, 'h'));
  scratch.file("zeros", std::string(256, '\0'));  // ISIZE 00 01 00 00
  scratch.file("nothing", "");
  ASSERT_EQ(scratch.run("for b in text zeros nothing; do gzip -c $b > $b.member; done").status, 0);
  const std::string members[] = {PellamToolTest::slurp(scratch.path("text.member")),
                                 PellamToolTest::slurp(scratch.path("zeros.member")),
                                 PellamToolTest::slurp(scratch.path("nothing.member"))};
  std::mt19937 rng(2024);
  auto noise = [&rng](std::size_t n, int otherInTen) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
      s += static_cast<int>(rng() % 10) < otherInTen ? static_cast<char>(rng()) : '\0';
    return s;
  };
  for (int i = 0; i < 150; ++i) {
    const std::string& member = members[rng() % 3];
    const std::size_t lengths[] = {0, 1, 2, 3, 9, 10, 40000};
    std::size_t n = lengths[rng() % std::size(lengths)];
    std::string file;
    switch (rng() % 6) {
      case 0:
        file = member + std::string(n, '\0');
        break;
      case 1:
        file = member + noise(n, 2);
        break;
      case 2:
        file = member + "\x1f\x8b" + noise(n, 10);
        break;
      case 3:
        file = member + "\x1f\x8b\x08" + noise(n, 10);
        break;
      case 4:
        file = member + noise(n, 10);
        break;
      default:
        file = member.substr(0, rng() % member.size());
        break;
    }
    scratch.file("t" + std::to_string(i) + ".gz", file);
  }
  Outcome r = scratch.run(
      "for f in t*.gz; do $PELLAM gunzip $f > ours 2>/dev/null; a=$?; gzip -dc $f > theirs "
      "2>/dev/null; b=$?; "
      "if [ $a != $b ] || ! cmp -s ours theirs; then echo \"$f: $a vs $b\"; fi; done",
      280);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
