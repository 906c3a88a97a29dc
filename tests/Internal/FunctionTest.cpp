#include <pellam/Internal/Function.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace {

using Pellam::Internal::Function;

// A copy holds a copy of the callable's state, as std::function does: two
// copies of a counting generator step count on their own.
TEST(Function, CopyCopiesTheCallableAndItsState) {
  Function<int()> counter = [n = 0]() mutable { return ++n; };
  EXPECT_EQ(counter(), 1);
  Function<int()> copy = counter;
  EXPECT_EQ(copy(), 2);
  EXPECT_EQ(copy(), 3);
  EXPECT_EQ(counter(), 2);
  Function<int()> assigned;
  assigned = counter;
  EXPECT_EQ(assigned(), 3);
  EXPECT_EQ(counter(), 3);
}

TEST(Function, EmptyOnesCompareEqualToNullAndThrowWhenCalled) {
  std::function<int(int)> emptyStd;
  int (*nullPointer)(int) = nullptr;
  Function<int(int)> moved = [](int x) { return x; };
  Function<int(int)> target = std::move(moved);
  struct Case {
    const char* what;
    Function<int(int)> f;
  };
  Case cases[] = {{"default", Function<int(int)>()},
                  {"nullptr", nullptr},
                  {"empty std::function", emptyStd},
                  {"null function pointer", nullPointer},
                  {"moved from", std::move(moved)}};  // NOLINT(bugprone-use-after-move)
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.f == nullptr);
    EXPECT_FALSE(c.f);
    EXPECT_THROW(c.f(1), std::bad_function_call);
  }
  EXPECT_EQ(target(4), 4);
}

TEST(Function, PassesArgumentsAndConvertsResults) {
  // Move-only argument, passed through without a copy.
  Function<int(std::unique_ptr<int>)> deref = [](std::unique_ptr<int> p) { return *p; };
  EXPECT_EQ(deref(std::make_unique<int>(7)), 7);
  // A result converted to R; a result dropped for void.
  Function<std::string(const char*)> toString = [](const char* s) { return s; };
  EXPECT_EQ(toString("abc"), "abc");
  int calls = 0;
  Function<void(int)> drop = [&calls](int x) {
    ++calls;
    return x;
  };
  drop(1);
  EXPECT_EQ(calls, 1);
  // To and from std::function, with the callable still the same.
  std::function<int()> standard = Function<int()>([] { return 5; });
  Function<int()> back = standard;
  EXPECT_EQ(back(), 5);
}

}  // namespace
