#include "support/Probes.hpp"

#include <pellam/ByteString.hpp>

#include <gtest/gtest.h>

using namespace Pellam;
using namespace Pellam::ByteStreams;
using PellamTest::chunkStream;
using Strings = std::vector<std::string>;

namespace {

// A guard over a clock the test sets by hand.
struct Guarded {
  std::shared_ptr<double> now = std::make_shared<double>(1000.0);
  std::shared_ptr<int> actions = std::make_shared<int>(0);
  InputStream<ByteString> in;
  InputStream<ByteString> stream;
  Guarded(double minRate, std::int64_t grace, Strings chunks)
      : in(chunkStream(chunks)),
        stream(ByteStreams::detail::throwIfTooSlow([now = now] { return *now; },
                                                   [actions = actions] { ++*actions; }, minRate,
                                                   grace, in)) {}
  // Advances the clock to `at` seconds after creation and reads.
  std::optional<ByteString> readAt(double at) {
    *now = 1000.0 + at;
    return stream._read();
  }
};

TEST(RateGuard, ComparesAllBytesWithTheTimeAfterTheGrace) {
  struct Case {
    std::int64_t chunk;
    double at;
    bool throws;
  };
  // Grace 0, minimum 100 bytes/s: 150 bytes at 2.5 s is 60/s, 300 is 120/s.
  for (const Case& c : {Case{150, 2.5, true}, Case{300, 2.5, false}, Case{1, 1.0, false},
                        Case{1, 1.0000001, true}}) {
    Guarded g(100, 0, {std::string(static_cast<std::size_t>(c.chunk), 'x')});
    if (c.throws) {
      EXPECT_THROW(g.readAt(c.at), RateTooSlowException) << c.chunk << " at " << c.at;
      EXPECT_EQ(*g.actions, 1);  // only the creation ran it
    } else {
      EXPECT_EQ(g.readAt(c.at)->size(), c.chunk);
      EXPECT_EQ(*g.actions, 2);
    }
  }
}

TEST(RateGuard, NoReadWithinTheGraceAndOneSecondThrows) {
  Guarded g(1e9, 5, {"a", "b", "c", "d"});
  EXPECT_TRUE(g.readAt(0.5));
  EXPECT_TRUE(g.readAt(5.99));
  EXPECT_TRUE(g.readAt(6.0));
  EXPECT_THROW(g.readAt(6.01), RateTooSlowException);
}

TEST(RateGuard, BytesOfTheGraceCountAndPushBacksDoNotCountTwice) {
  Guarded g(100, 2, {std::string(250, 'x'), "y", std::string(60, 'z')});
  auto first = g.readAt(1.0);  // within the grace
  ASSERT_TRUE(first);
  g.stream._unRead(*first);  // 0 bytes counted again
  EXPECT_TRUE(g.readAt(1.5));
  // 251 bytes at 4.5 s: 251 / 2.5 = 100.4 per second.
  EXPECT_TRUE(g.readAt(4.5));
  // 311 bytes at 6 s: 311 / 4 = 77.75: too slow; the chunk is lost, the count kept.
  EXPECT_THROW(g.readAt(6.0), RateTooSlowException);
  EXPECT_FALSE(g.readAt(1e6));  // end of stream never throws
  EXPECT_EQ(*g.actions, 4);     // creation and three chunks that passed
}

TEST(RateGuard, TheThrowingReadMayBeRetried) {
  Guarded g(10, 0, {"a", std::string(100, 'b')});
  EXPECT_THROW(g.readAt(2.0), RateTooSlowException);  // 1 byte in 2 s
  EXPECT_EQ(g.readAt(2.0)->size(), 100);              // 100 bytes in 2 s
}

TEST(RateGuard, PublicFormUsesARealClock) {
  int actions = 0;
  auto guarded = throwIfTooSlow([&] { ++actions; }, 1e12, 10, chunkStream({"abc"}));
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(guarded._read()->view(), "abc");  // well within the grace period
  EXPECT_FALSE(guarded._read());
  EXPECT_EQ(actions, 2);
}

}  // namespace
