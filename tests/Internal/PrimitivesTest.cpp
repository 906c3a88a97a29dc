// Reading with push-back, sticky end of stream, sinks that close, connecting
// and chaining streams.
#include <pellam/Internal.hpp>

#include "support/Probes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::Internal;
using PellamTest::drain;
using PellamTest::logOf;
using PellamTest::ProbeFailure;
using PellamTest::ProbeSink;
using PellamTest::ProbeSource;

// An action over a list that counts its runs and, after the end, would go
// on yielding 99 if it were asked again.
struct CountingAction {
  // Shared through a pointer because makeInputStream gets a copy of the action: the test reads the
  // count from its own copy while the stream runs the other.
  std::shared_ptr<int> runs = std::make_shared<int>(0);
  std::shared_ptr<std::vector<int>> values;
  explicit CountingAction(std::vector<int> v)
      : values(std::make_shared<std::vector<int>>(std::move(v))) {}
  std::optional<int> operator()() const {
    // The post-increment makes run the index of this call. With two values, runs 0 and 1 yield
    // them, run 2 yields the end, and run 3 would yield 99, which shows up in a drain if the end
    // is not remembered.
    const std::size_t run = static_cast<std::size_t>((*runs)++);
    if (run < values->size()) return (*values)[run];
    if (run == values->size()) return std::nullopt;
    return 99;
  }
};

TEST(MakeInputStream, EndIsStickyAndPushBackIsAStack) {
  struct Case {
    const char* name;
    std::vector<int> values;
    std::vector<int> pushBeforeReading;  // pushed in this order after the first drain
    std::vector<int> firstDrain, secondDrain;
  };
  const Case cases[] = {
      {"empty", {}, {}, {}, {}},
      {"empty, then pushed back", {}, {7}, {}, {7}},
      {"values, then two pushed back", {1, 2}, {5, 6}, {1, 2}, {6, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAction action(c.values);
    InputStream<int> s = makeInputStream(action);
    EXPECT_EQ(drain(s), c.firstDrain);
    const int runsAtEnd = *action.runs;
    // One run for each value and one for the end: three for {1, 2}, one for the empty list.
    EXPECT_EQ(runsAtEnd, static_cast<int>(c.values.size()) + 1);
    for (int x : c.pushBeforeReading) unRead(x, s);
    // Reading past the end again must use only the push-back list. In the last case 5 goes on
    // first and 6 on top of it, so the drain gives 6, 5 and then the remembered end.
    EXPECT_EQ(drain(s), c.secondDrain);
    EXPECT_EQ(read(s), std::nullopt);
    EXPECT_EQ(*action.runs, runsAtEnd) << "the action ran again after its end";
  }
}

TEST(MakeInputStream, PushedBackValuesComeBeforeTheActionsNext) {
  InputStream<int> s = makeInputStream(CountingAction({1, 2}));
  EXPECT_EQ(read(s), 1);
  unRead(10, s);
  unRead(20, s);
  // 20 was pushed last and so leaves first, then 10; only then does the action run a second time
  // and yield 2.
  EXPECT_EQ(drain(s), (std::vector<int>{20, 10, 2}));
}

TEST(MakeInputStream, ThrowingActionChangesNothing) {
  int runs = 0;
  InputStream<int> s = makeInputStream([&runs]() -> std::optional<int> {
    if (++runs == 1) throw ProbeFailure();
    return runs == 2 ? std::optional<int>(2) : std::nullopt;
  });
  // The pushed-back 1 answers the first read without running the action, so the throw of run 1
  // surfaces in the second read.
  unRead(1, s);
  EXPECT_EQ(read(s), 1);
  EXPECT_THROW(read(s), ProbeFailure);
  EXPECT_EQ(read(s), 2) << "the next read runs the action again";
  EXPECT_EQ(read(s), std::nullopt);
}

TEST(MakeOutputStream, PassesEndOnceAndIgnoresEverythingAfter) {
  std::vector<std::optional<int>> seen;
  OutputStream<int> out =
      makeOutputStream<int>([&seen](std::optional<int> v) { seen.push_back(v); });
  write(1, out);
  write(std::nullopt, out);
  write(std::nullopt, out);
  write(2, out);
  // The lambda records whatever it is given, so the second end and the 2 can only have been
  // dropped by the wrapper.
  EXPECT_EQ(seen, logOf(1, std::nullopt));
}

TEST(MakeOutputStream, ThrowOnValueKeepsItOpenThrowOnEndClosesIt) {
  ProbeSink<int> probe;
  OutputStream<int> out =
      makeOutputStream<int>([&probe](std::optional<int> v) { probe.stream()._write(v); });
  probe.failOn(1);
  EXPECT_THROW(write(1, out), ProbeFailure);
  // The failed write of 1 left the stream open, so this 2 still arrives.
  write(2, out);
  probe.failOnEnd();
  // The stream counts as ended although the sink threw on the end. The 3 and the second end that
  // follow are dropped and neither throw nor reach the probe, whose log stays at 2.
  EXPECT_THROW(write(std::nullopt, out), ProbeFailure);
  write(3, out);
  write(std::nullopt, out);
  EXPECT_EQ(probe.log(), logOf(2));
}

TEST(PeekAndAtEof, LeaveTheStreamAsItWas) {
  ProbeSource<int> one({5});
  EXPECT_EQ(peek(one.stream()), 5);
  EXPECT_EQ(peek(one.stream()), 5);
  EXPECT_FALSE(atEOF(one.stream()));
  EXPECT_EQ(read(one.stream()), 5);
  // Two peeks and one atEOF each read the 5 and put it back, while the plain read keeps it: three
  // push-backs.
  EXPECT_EQ(one.unReads(), 3);

  ProbeSource<int> empty;
  EXPECT_EQ(peek(empty.stream()), std::nullopt);
  EXPECT_TRUE(atEOF(empty.stream()));
  EXPECT_EQ(empty.unReads(), 0) << "nothing is pushed back at the end";
}

TEST(Connect, WritesEndOnceSupplyNever) {
  struct Case {
    const char* name;
    std::vector<int> values;
  };
  for (const Case& c : {Case{"empty", {}}, Case{"two values", {1, 2}}}) {
    SCOPED_TRACE(c.name);
    // Starts as the values alone, which is what the supply pair must write. The end is appended
    // further down, before the connect pair is compared.
    std::vector<std::optional<int>> expected(c.values.begin(), c.values.end());
    ProbeSink<int> connected, connectedTo, supplied, suppliedTo;
    connect(ProbeSource<int>(c.values).stream(), connected.stream());
    // The variants ending in To take the sink first and the source second.
    connectTo(connectedTo.stream(), ProbeSource<int>(c.values).stream());
    supply(ProbeSource<int>(c.values).stream(), supplied.stream());
    supplyTo(suppliedTo.stream(), ProbeSource<int>(c.values).stream());
    EXPECT_EQ(supplied.log(), expected);
    EXPECT_EQ(suppliedTo.log(), expected);
    expected.push_back(std::nullopt);
    EXPECT_EQ(connected.log(), expected);
    EXPECT_EQ(connectedTo.log(), expected);
  }
}

TEST(ConcatInputStreams, ReadsComponentsInOrderAndDropsEachAtItsEnd) {
  ProbeSource<int> a({1, 2}), b(std::vector<int>{}), c(std::vector{3});
  InputStream<int> s = concatInputStreams<int>({a.stream(), b.stream(), c.stream()});
  EXPECT_EQ(drain(s), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(read(s), std::nullopt);
  // Each component costs one read for each value and one for its end: 3 for {1, 2}, 1 for the
  // empty one, 2 for {3}. The extra read of the ended result adds none.
  EXPECT_EQ(a.reads(), 3);
  EXPECT_EQ(b.reads(), 1);
  EXPECT_EQ(c.reads(), 2) << "an ended component is never read again";
}

TEST(ConcatInputStreams, EmptyListEndsAtOnce) {
  InputStream<int> s = concatInputStreams<int>({});
  EXPECT_EQ(read(s), std::nullopt);
  // Push-back works on a stream that has already ended, even one without components.
  unRead(4, s);
  EXPECT_EQ(drain(s), std::vector<int>{4});
}

TEST(ConcatInputStreams, PushBackStaysInTheResult) {
  ProbeSource<int> a({1}), b({2});
  InputStream<int> s = appendInputStream(a.stream(), b.stream());
  EXPECT_EQ(drain(s), (std::vector<int>{1, 2}));
  unRead(9, s);
  EXPECT_EQ(drain(s), std::vector<int>{9});
  // The 9 was kept by the joined stream itself, so neither component saw a push-back. The 4 reads
  // below are a value and an end from each.
  EXPECT_EQ(a.unReads() + b.unReads(), 0);
  EXPECT_EQ(a.reads() + b.reads(), 4) << "components are not read after the end";
}

TEST(ConcatInputStreams, ThrowingComponentIsReadAgain) {
  ProbeSource<int> a({1});
  // The first read throws before a value is taken. The joined stream must keep the component as
  // its current one, or the 1 would be skipped.
  a.failOnRead(1);
  InputStream<int> s = concatInputStreams<int>({a.stream()});
  EXPECT_THROW(read(s), ProbeFailure);
  EXPECT_EQ(read(s), 1);
}

TEST(ConcatInputStreams, ReleasesAnEndedComponent) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  InputStream<int> first = makeInputStream([token]() { return std::optional<int>(); });
  // The test's own reference has to go, or watch could not expire whatever the joined stream
  // released.
  token.reset();
  InputStream<int> s = appendInputStream(first, ProbeSource<int>(std::vector{1}).stream());
  first = nullInput<int>();  // the result holds the only reference now
  EXPECT_FALSE(watch.expired());
  // To reach the 1, this read first meets the end of the first component, and that is the moment
  // its action must be destroyed.
  EXPECT_EQ(read(s), 1);
  EXPECT_TRUE(watch.expired());

  // The last component too, once the joined stream has ended: whatever it
  // holds open is not kept until the joined stream goes.
  auto lastToken = std::make_shared<int>(0);
  std::weak_ptr<int> watchLast = lastToken;
  InputStream<int> last = makeInputStream([lastToken]() { return std::optional<int>(); });
  lastToken.reset();
  InputStream<int> t = appendInputStream(ProbeSource<int>(std::vector{1}).stream(), last);
  last = nullInput<int>();
  EXPECT_EQ(read(t), 1);
  // The 1 came from the first component, so the last one has not been asked yet and must still be
  // alive.
  EXPECT_FALSE(watchLast.expired());
  EXPECT_EQ(read(t), std::nullopt);
  EXPECT_TRUE(watchLast.expired());
  EXPECT_EQ(read(t), std::nullopt);
}

TEST(NullStreams, InputEndsForeverOutputTakesAnything) {
  InputStream<std::string> in = nullInput<std::string>();
  EXPECT_EQ(read(in), std::nullopt);
  unRead("x", in);
  EXPECT_EQ(drain(in), std::vector<std::string>{"x"});
  EXPECT_EQ(read(in), std::nullopt);
  OutputStream<std::string> out = nullOutput<std::string>();
  write("a", out);
  write(std::nullopt, out);
  write(std::nullopt, out);
  // There is nothing to compare for the output: the test passes if none of these writes throws.
  write("b", out);
}

}  // namespace
