// The ordered worker pool on its own: results in submission order whatever
// order the units finish in, a unit's exception at its own place, dropping
// with units running, and many short lives (under ThreadSanitizer: no lost
// wake-up, no race).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "Codec/Parallel/OrderedWorkers.hpp"

namespace {

using Pellam::Codec::detail::OrderedWorkers;

void napFor(int i) { std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 300)); }

TEST(OrderedWorkers, ResultsComeInSubmissionOrder) {
  for (int threads : {1, 2, 7}) {
    OrderedWorkers<int> w(threads);
    std::vector<int> got;
    for (int i = 0; i < 500; ++i) {
      while (w.full()) got.push_back(w.take());
      w.submit(
          [i] {
            napFor(i);
            return i;
          },
          i % 50 == 0);
    }
    while (!w.empty()) got.push_back(w.take());
    ASSERT_EQ(got.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
  }
}

TEST(OrderedWorkers, AUnitsExceptionComesAtItsPlace) {
  OrderedWorkers<std::string> w(4, 6);
  for (int i = 0; i < 6; ++i) {
    w.submit([i]() -> std::string {
      napFor(6 - i);
      if (i == 2 || i == 4) throw std::runtime_error("unit " + std::to_string(i));
      return std::to_string(i);
    });
  }
  std::vector<std::string> seen;
  while (!w.empty()) {
    try {
      seen.push_back(w.take());
    } catch (const std::runtime_error& e) {
      seen.push_back(std::string("threw ") + e.what());
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "threw unit 2", "3", "threw unit 4", "5"}));
}

TEST(OrderedWorkers, DropWaitsForRunningUnitsAndSkipsTheRest) {
  std::atomic<int> started{0}, finished{0};
  {
    OrderedWorkers<int> w(2, 10);
    for (int i = 0; i < 10; ++i) {
      w.submit([&] {
        ++started;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
        return 0;
      });
    }
    while (started.load() == 0) std::this_thread::yield();
    w.drop();
    EXPECT_EQ(started.load(), finished.load());  // none still running
    EXPECT_LT(started.load(), 10);
    EXPECT_TRUE(w.empty());
    // Usable again after a drop.
    w.submit([] { return 5; });
    EXPECT_EQ(w.take(), 5);
  }  // the destructor joins
  EXPECT_EQ(started.load(), finished.load());
}

TEST(OrderedWorkers, ManyShortLivesNeverHang) {
  for (int run = 0; run < 2000; ++run) {
    OrderedWorkers<int> w(1 + run % 4, 1 + run % 3);
    int expect = 0;
    for (int i = 0; i < run % 7; ++i) {
      if (w.full()) {
        EXPECT_EQ(w.take(), expect++);
      }
      w.submit([i] { return i; });
    }
    if (run % 2 == 0) {
      while (!w.empty()) EXPECT_EQ(w.take(), expect++);
    }
  }
}

}  // namespace
