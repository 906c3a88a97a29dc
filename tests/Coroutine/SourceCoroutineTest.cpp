/*
 * Tests streams made from coroutines that co_yield their values. The log shows that a body starts
 * at the first read and then runs just as far as the next yield. Further tests cover an exception
 * thrown in the body, the destruction of a body left suspended, and iteration by a standard
 * algorithm.
 */
#include <pellam/Coroutine.hpp>
#include <pellam/List.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Pellam::SourceCoroutine;
using Pellam::Coroutine::fromCoroutine;
namespace Internal = Pellam::Internal;

// The log is held by reference while the body runs during later reads, so the vector must outlive
// the stream.
SourceCoroutine<int> countTo(int n, std::vector<std::string>& log) {
  log.push_back("start");
  for (int i = 1; i <= n; ++i) {
    log.push_back("yield " + std::to_string(i));
    co_yield i;
  }
  log.push_back("end");
}

TEST(FromCoroutine, RunsOnlyAsFarAsEachReadNeeds) {
  std::vector<std::string> log;
  auto s = fromCoroutine(countTo(2, log));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(Internal::read(s), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "yield 1"}));
  EXPECT_EQ(Internal::read(s), 2);
  EXPECT_EQ(Internal::read(s), std::nullopt);
  EXPECT_EQ(log.back(), "end");
  // End of stream is sticky; pushed-back values still come first.
  Internal::unRead(7, s);
  EXPECT_EQ(Internal::read(s), 7);
  EXPECT_EQ(Internal::read(s), std::nullopt);
  // "start", "yield 1", "yield 2" and "end" make four: the reads after the end did not run the
  // body again.
  EXPECT_EQ(log.size(), 4u);
}

SourceCoroutine<int> failAfterOne() {
  co_yield 1;
  throw std::runtime_error("source broke");
}

TEST(FromCoroutine, ExceptionReachesTheReaderThenTheStreamEnds) {
  auto s = fromCoroutine(failAfterOne());
  EXPECT_EQ(Internal::read(s), 1);
  EXPECT_THROW(
      {
        try {
          Internal::read(s);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "source broke");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(Internal::read(s), std::nullopt);
}

struct Guard {
  bool* destroyed;
  ~Guard() { *destroyed = true; }
};

SourceCoroutine<int> guarded(bool* destroyed) {
  Guard guard{destroyed};
  // The loop has no end, so the guard's destructor runs only when the suspended coroutine frame is
  // destroyed.
  for (int i = 0;; ++i) co_yield i;
}

TEST(FromCoroutine, DroppingTheStreamDestroysASuspendedBody) {
  bool destroyed = false;
  {
    auto s = fromCoroutine(guarded(&destroyed));
    EXPECT_EQ(Internal::read(s), 0);
    EXPECT_EQ(Internal::read(s), 1);
  }
  EXPECT_TRUE(destroyed);
}

TEST(FromCoroutine, WorksWithStandardAlgorithms) {
  std::vector<std::string> log;
  auto s = fromCoroutine(countTo(5, log));
  std::vector<int> copied;
  std::copy(s.begin(), s.end(), std::back_inserter(copied));
  EXPECT_EQ(copied, (std::vector<int>{1, 2, 3, 4, 5}));
}

}  // namespace
