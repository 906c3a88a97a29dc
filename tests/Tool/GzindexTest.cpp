// pellam gzindex: an index built by the tool reads the same bytes as
// gzip -dc | tail from every offset, and a damaged index or a changed file
// is refused with status 1 and a message naming it.
#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

TEST(Gzindex, ReadsFromEveryOffsetWhatGunzipGivesFromIt) {
  Scratch scratch;
  std::string text;
  for (int i = 0; i < 60000; ++i) text += "row " + std::to_string(i * 7919 % 100003) + "\n";
  scratch.file("text", text);
  ASSERT_EQ(scratch.run("gzip -c text > f.gz; gzip -1c text >> f.gz").status, 0);
  Outcome built = scratch.run("$PELLAM gzindex --spacing 64K f.gz f.idx");
  ASSERT_EQ(built.status, 0) << built.err;
  const std::size_t size = 2 * text.size();
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, size / 2 - 1, size / 2,
                        size / 2 + 1, size - 1, size, size + 5}) {
    SCOPED_TRACE(n);
    Outcome ours = scratch.run("$PELLAM gzindex --from " + std::to_string(n) + " f.gz f.idx");
    Outcome theirs = scratch.run("gzip -dc f.gz | tail -c +" + std::to_string(n + 1));
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_TRUE(ours.out == theirs.out) << ours.out.size() << " vs " << theirs.out.size();
  }
}

TEST(Gzindex, ADamagedIndexOrAChangedFileIsRefused) {
  Scratch scratch;
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i) + "\n";
  scratch.file("text", text);
  ASSERT_EQ(scratch.run("gzip -c text > f.gz && $PELLAM gzindex f.gz f.idx").status, 0);
  struct Case {
    const char* name;
    const char* command;
    const char* message;  // the start of standard error
  };
  const Case cases[] = {
      {"damaged_index",
       "cp f.idx g.idx; printf 'X' | dd of=g.idx bs=1 seek=40 conv=notrunc 2>/dev/null; "
       "$PELLAM gzindex --from 5 f.gz g.idx",
       "pellam: g.idx: gzip index: the check does not match"},
      {"cut_index", "head -c 30 f.idx > g.idx; $PELLAM gzindex --from 5 f.gz g.idx",
       "pellam: g.idx: gzip index: the index ends early"},
      {"not_an_index", "$PELLAM gzindex --from 5 f.gz text", "pellam: text: gzip index: not a"},
      {"grown_file", "cp f.gz g.gz; printf 'X' >> g.gz; $PELLAM gzindex --from 5 g.gz f.idx",
       "pellam: g.gz: not the file the index was built for"},
      {"missing_file", "$PELLAM gzindex --from 5 nothing.gz f.idx", "pellam: nothing.gz: "},
      {"not_gzip", "$PELLAM gzindex text g.idx", "pellam: text: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = scratch.run(c.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(scratch.run("$PELLAM gzindex --from 1 --spacing 2 f.gz f.idx").status, 2);
  EXPECT_EQ(scratch.run("$PELLAM gzindex --spacing 0 f.gz g.idx").status, 2);
}

}  // namespace
