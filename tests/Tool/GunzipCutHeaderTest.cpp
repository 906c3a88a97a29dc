// A multi-member gzip file cut off inside the header of a later member, where
// the header's bytes are zeros (flags, mtime, extra flags: 1F 8B 08 00 00 ...),
// or a later member with a broken method byte followed by zeros
// (1F 8B 00 00). gzip -dc calls the first an unexpected end of file and the
// second an unknown method, both with status 1. Those zeros are not padding:
// pellam gunzip must fail the same way.
#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;

TEST(GunzipCutHeader, ACutOrBrokenLaterMemberIsAnErrorAsForGzip) {
  Scratch scratch;
  scratch.file("text", "alpha\nbeta\n");
  // Each tail follows one complete member.
  const char* tails[] = {"\\037\\213\\010\\000", "\\037\\213\\010\\000\\000",
                         "\\037\\213\\010\\000\\000\\000\\000\\000", "\\037\\213\\000",
                         "\\037\\213\\000\\000"};
  for (const char* tail : tails) {
    ASSERT_EQ(
        scratch.run(std::string("gzip -c text > f.gz && printf '") + tail + "' >> f.gz").status, 0);
    Outcome ours = scratch.run("$PELLAM gunzip f.gz");
    Outcome theirs = scratch.run("gzip -dc f.gz");
    EXPECT_EQ(ours.status, theirs.status) << tail << ": " << ours.err;
    EXPECT_EQ(ours.status, 1) << tail;
    EXPECT_EQ(ours.out, theirs.out) << tail;
  }
}

}  // namespace
