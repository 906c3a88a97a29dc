// The stream records themselves: streams built directly from callables,
// shared state between copies, empty actions, range-for.
#include <pellam/Internal.hpp>

#include "support/Probes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Internal;
using PellamTest::drain;

TEST(InputStream, BuiltFromCallablesHasExactlyTheirBehaviour) {
  int reads = 0;
  std::vector<int> pushed;
  // The action ends on odd calls and yields the call number on even ones: nullopt, 2, nullopt. A
  // remembered end would turn the second read into nullopt.
  InputStream<int> s(
      [&reads]() -> std::optional<int> {
        return ++reads % 2 ? std::nullopt : std::optional(reads);
      },
      [&pushed](int x) { pushed.push_back(x); });
  EXPECT_EQ(read(s), std::nullopt);
  EXPECT_EQ(read(s), 2) << "no sticky end is added";
  unRead(5, s);
  EXPECT_EQ(pushed, std::vector<int>{5});
  EXPECT_EQ(read(s), std::nullopt) << "no push-back list is added";
}

TEST(InputStream, CopiesShareStateAndStatefulLambdas) {
  // The counter n lives in one callable shared by a, b and c, so a read through any of them
  // advances it for the others: 0, 1, 2.
  InputStream<int> a([n = 0]() mutable -> std::optional<int> { return n++; }, [](int) {});
  InputStream<int> b = a;
  InputStream<int> c(a._read, a._unRead);
  EXPECT_EQ(read(a), 0);
  EXPECT_EQ(read(b), 1);
  EXPECT_EQ(read(c), 2);

  InputStream<int> latched =
      makeInputStream([n = 0]() mutable -> std::optional<int> { return n++; });
  InputStream<int> copy = latched;
  // The push-back list is shared too: a value pushed through one copy is the next one read through
  // the other.
  unRead(42, latched);
  EXPECT_EQ(read(copy), 42);
}

TEST(InputStream, AcceptsMoveOnlyCallablesAndStdFunction) {
  auto owned = std::make_unique<int>(3);
  std::function<std::optional<int>()> f = [] { return std::optional<int>(1); };
  // The captured unique_ptr makes this lambda move-only, so a stream that stored its callables in
  // a std::function could not be built from it.
  InputStream<int> s([p = std::move(owned)]() -> std::optional<int> { return *p; }, [](int) {});
  InputStream<int> t(f, std::function<void(int)>([](int) {}));
  EXPECT_EQ(read(s), 3);
  EXPECT_EQ(read(t), 1);
  // std::function needs a copyable target. The action qualifies although the lambda inside it does
  // not, because copies of the action share that lambda.
  std::function<std::optional<int>()> back = s._read;
  EXPECT_EQ(back(), 3);
}

TEST(InputStream, FieldsCanBeReplaced) {
  InputStream<int> s = nullInput<int>();
  s._read = [] { return std::optional<int>(8); };
  EXPECT_EQ(read(s), 8);
}

TEST(StreamActions, EmptyOrMovedFromActionThrows) {
  Pellam::detail::ReadAction<int> none;
  EXPECT_FALSE(none);
  EXPECT_THROW(none(), std::bad_function_call);
  OutputStream<int> out = nullOutput<int>();
  // The move leaves out without an action. Calling it must throw bad_function_call, while the
  // stream moved to still accepts values.
  OutputStream<int> moved = std::move(out);
  EXPECT_THROW(out._write(1), std::bad_function_call);  // NOLINT(bugprone-use-after-move)
  moved._write(1);
}

TEST(InputStream, RangeForReadsUntilTheEnd) {
  std::vector<std::string> seen;
  InputStream<std::string> s = makeInputStream([n = 0]() mutable -> std::optional<std::string> {
    if (n == 3) return std::nullopt;
    return std::string(static_cast<std::size_t>(++n), 'x');
  });
  unRead("pushed", s);
  for (const std::string& x : s) seen.push_back(x);
  EXPECT_EQ(seen, (std::vector<std::string>{"pushed", "x", "xx", "xxx"}));
  // The loop consumed the stream itself, not a copy with a position of its own, so nothing is left
  // to drain.
  EXPECT_EQ(drain(s), std::vector<std::string>{});
}

TEST(OutputStream, NonTrivialValuesMoveThrough) {
  std::vector<std::optional<std::unique_ptr<int>>> seen;
  // unique_ptr cannot be copied, so this builds only if the value is moved all the way from write
  // to the sink.
  OutputStream<std::unique_ptr<int>> out(
      [&seen](std::optional<std::unique_ptr<int>> v) { seen.push_back(std::move(v)); });
  write(std::make_unique<int>(4), out);
  write(std::nullopt, out);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(**seen[0], 4);
  EXPECT_FALSE(seen[1].has_value());
}

// A value written by name stays the writer's: only a temporary (or a value
// given up with std::move) may be moved from, whichever way the sink takes
// it (a callable, or a shared state that reads the value in place).
TEST(OutputStream, AValueWrittenByNameIsCopiedNotMovedFrom) {
  struct Taker {
    std::vector<std::string> seen;
    void writeFrom(std::string* v) {
      if (v) seen.push_back(std::move(*v));
    }
  };
  auto taker = std::make_shared<Taker>();
  std::vector<std::string> byCallable;
  const std::vector<OutputStream<std::string>> sinks = {
      OutputStream<std::string>([&](std::optional<std::string> v) {
        if (v) byCallable.push_back(std::move(*v));
      }),
      OutputStream<std::string>(Pellam::detail::SharedTag{},
                                Pellam::detail::WriteAction<std::string>::over(taker))};
  for (const OutputStream<std::string>& out : sinks) {
    std::string named = "a long enough text to live on the heap";
    const std::string constant = "another text long enough for the heap";
    out._write(named);
    out._write(constant);
    out._write(std::string("a temporary"));
    std::string given = "given away";
    out._write(std::move(given));
    out._write(std::optional<std::string>(named));
    EXPECT_EQ(named, "a long enough text to live on the heap");
    EXPECT_EQ(constant, "another text long enough for the heap");
  }
  const std::vector<std::string> expected = {
      "a long enough text to live on the heap", "another text long enough for the heap",
      "a temporary", "given away", "a long enough text to live on the heap"};
  EXPECT_EQ(byCallable, expected);
  EXPECT_EQ(taker->seen, expected);
}

TEST(InputStream, NonTrivialValuesSurviveTheSlot) {
  InputStream<std::unique_ptr<std::string>> s = makeInputStream([n = 0]() mutable {
    return ++n < 3 ? std::optional(std::make_unique<std::string>(std::to_string(n))) : std::nullopt;
  });
  unRead(std::make_unique<std::string>("back"), s);
  // The outer star opens the optional, the inner one the pointer. The temporary lives until the
  // end of the statement, so the comparison reads a live string.
  EXPECT_EQ(**read(s), "back");
  EXPECT_EQ(**read(s), "1");
  EXPECT_EQ(**read(s), "2");
  EXPECT_EQ(read(s), std::nullopt);
}

}  // namespace
