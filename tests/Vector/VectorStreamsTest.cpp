// Streams over arrays: collecting, reading, writing, chunking, and the fill
// buffer underneath.
#include <pellam/Internal/Primitives.hpp>
#include <pellam/List/List.hpp>
#include <pellam/Vector.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::VectorStreams;

// Gives 0, 1, ..., n - 1, used both as input and as the expected result. n must not be negative,
// since the cast would turn it into a huge size.
std::vector<std::int64_t> iota(std::int64_t n) {
  std::vector<std::int64_t> xs(static_cast<std::size_t>(n));
  std::iota(xs.begin(), xs.end(), 0);
  return xs;
}

// A source over xs that counts how often it was read.
struct CountedSource {
  // Declared before stream because members are initialised in declaration order and the stream's
  // closure copies this pointer. Test and closure then look at the same count.
  std::shared_ptr<int> reads = std::make_shared<int>(0);
  InputStream<std::int64_t> stream;
  explicit CountedSource(std::vector<std::int64_t> xs)
      : stream(Internal::makeInputStream<std::int64_t>(
            [xs = std::move(xs), next = std::size_t{0},
             reads = reads]() mutable -> std::optional<std::int64_t> {
              // Counted before the end check, so the read that finds the end counts too: draining
              // six elements takes seven reads.
              ++*reads;
              if (next == xs.size()) return std::nullopt;
              return xs[next++];
            })) {}
};

TEST(VectorStreams, CollectsEveryElementInOrderAcrossGrowth) {
  // 64 fills the default buffer exactly, 65 grows it once.
  for (std::int64_t n : {0, 1, 64, 65, 1000}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(toVector(List::fromList(iota(n))).toStdVector(), iota(n));
    EXPECT_EQ(toMutableVector(List::fromList(iota(n))).toStdVector(), iota(n));
    // Start sizes of 1 here and 3 below are far under 64, so even the input that just fits the
    // default has to outgrow them.
    EXPECT_EQ(toVectorSized(1, List::fromList(iota(n))).toStdVector(), iota(n));
    EXPECT_EQ(toMutableVectorSized(3, List::fromList(iota(n))).toStdVector(), iota(n));
  }
}

TEST(VectorStreams, FillDoublesFromTheRequestedSize) {
  VectorFillInfo<std::int64_t> fill = vfNew<std::int64_t>(1);
  std::vector<std::int64_t> capacities;
  for (std::int64_t i = 0; i < 5; ++i) {
    // The fill to go on with is the one returned, so it replaces the one moved in.
    fill = vfAppend(std::move(fill), i);
    capacities.push_back(*fill._sz);
    // The recorded size must match the real length of the array after each append, whether or not
    // that append grew it.
    EXPECT_EQ(fill._vec.length(), *fill._sz);
  }
  // The second append finds the single slot taken and doubles to 2, the third doubles to 4, the
  // fourth still fits, and the fifth doubles to 8.
  EXPECT_EQ(capacities, (std::vector<std::int64_t>{1, 2, 4, 4, 8}));
  MVector<std::int64_t> done = vfFinish(fill);
  EXPECT_EQ(done.toStdVector(), iota(5));
  EXPECT_EQ(done.data(), fill._vec.data());  // a slice, not a copy
}

// Move-assignment throws for one chosen value, so that a store into the
// fill fails.
struct Fragile {
  // One setting for all Fragile values. -1 matches no value used here, so it means no failure; a
  // test that sets it must put -1 back before it stores the same value again.
  static inline int failOn = -1;
  int v = 0;
  Fragile() = default;
  explicit Fragile(int x) : v(x) {}
  Fragile(const Fragile&) = default;
  // Moving into a new object does not throw, so a value can be passed along freely and fails only
  // when it is move-assigned to an existing slot.
  Fragile(Fragile&&) = default;
  Fragile& operator=(const Fragile&) = default;
  Fragile& operator=(Fragile&& other) {
    // Thrown before v changes, so the slot that was the target keeps its old value.
    if (other.v == failOn) throw std::runtime_error("store failed");
    v = other.v;
    return *this;
  }
};

TEST(VectorStreams, AFailedAppendLeavesTheFillUsable) {
  Fragile::failOn = 2;
  VectorFillInfo<Fragile> fill = vfNew<Fragile>(2);
  // Passed without a move, unlike in the test above, so that fill is still there to look at after
  // an append that throws.
  fill = vfAppend(fill, Fragile(0));
  fill = vfAppend(fill, Fragile(1));
  // The fill is full: this append grows, and the store into the grown array throws.
  EXPECT_THROW(vfAppend(fill, Fragile(2)), std::runtime_error);
  EXPECT_EQ(*fill._idx, 2);
  // Holds whether the fill kept its old array or already took the grown one; what matters is that
  // size and array belong together.
  EXPECT_EQ(*fill._sz, fill._vec.length());
  Fragile::failOn = -1;
  for (int i = 3; i < 6; ++i) fill = vfAppend(fill, Fragile(i));
  std::vector<int> got;
  for (const Fragile& f : vfFinish(fill)) got.push_back(f.v);
  // 2 was never counted as stored, so 3 takes the slot that was meant for it and no gap is left.
  EXPECT_EQ(got, (std::vector<int>{0, 1, 3, 4, 5}));
}

// 1, 2, ..., 6 over reads 1 to 6, where read `failing` throws instead (once:
// that read's value is never produced).
InputStream<int> oneToSixFailingOnRead(int failing) {
  // The count sits behind a shared pointer, so copies of the closure would carry on from the same
  // read instead of starting over.
  auto reads = std::make_shared<int>(0);
  return Internal::makeInputStream<int>([reads, failing]() -> std::optional<int> {
    ++*reads;
    // The count has already moved on, so the next read continues after the failure: with failing =
    // 4 the stream gives 1, 2, 3, throws, then gives 5, 6 and the end.
    if (*reads == failing) throw std::runtime_error("transient");
    if (*reads > 6) return std::nullopt;
    return *reads;
  });
}

// Collecting puts back what it read when a read or a store fails: reading on
// gives every element once, in order, the failed one included.
TEST(VectorStreams, CollectingGivesBackWhatItReadWhenAReadOrAStoreFails) {
  auto flaky = oneToSixFailingOnRead(4);
  EXPECT_THROW((void)toVectorSized(2, flaky), std::runtime_error);  // after 1, 2, 3 (grown once)
  // 1, 2 and 3 are the values put back; 5 and 6 come fresh from the source, and its seventh read
  // is the end.
  EXPECT_EQ(toVector(flaky), (Vector<int>{1, 2, 3, 5, 6}));

  std::vector<Fragile> values;
  for (int i = 0; i < 4; ++i) values.emplace_back(i);
  InputStream<Fragile> in = List::fromList(values);
  Fragile::failOn = 2;
  // From size 1, storing 0 fits, 1 grows the array, and 2 grows it again and throws. By then three
  // elements have left the stream, and all three have to return to it.
  EXPECT_THROW((void)toMutableVectorSized(1, in), std::runtime_error);
  Fragile::failOn = -1;
  std::vector<int> got;
  for (const Fragile& f : toVector(in)) got.push_back(f.v);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3})) << "the element whose store failed is read once";
}

TEST(VectorStreams, SizedFormsRejectSizesBelowOne) {
  auto in = List::fromList(iota(3));
  // Writes nothing and cannot throw, so an exception from the last two calls can only come from
  // the size.
  auto f = [](const OutputStream<std::int64_t>&) {};
  std::vector<std::function<void(std::int64_t)>> calls = {
      [&](std::int64_t n) { (void)toVectorSized(n, in); },
      [&](std::int64_t n) { (void)toMutableVectorSized(n, in); },
      [&](std::int64_t n) { (void)vectorOutputStreamSized<std::int64_t>(n); },
      [&](std::int64_t n) { (void)mutableVectorOutputStreamSized<std::int64_t>(n); },
      [&](std::int64_t n) { (void)outputToVectorSized<std::int64_t>(n, f); },
      [&](std::int64_t n) { (void)outputToMutableVectorSized<std::int64_t>(n, f); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(calls[i](0), std::invalid_argument);
    EXPECT_THROW(calls[i](-5), std::invalid_argument);
  }
  EXPECT_EQ(List::toList(in), iota(3));  // nothing was read
}

TEST(VectorStreams, FromVectorReadsInOrderThenEnds) {
  InputStream<int> s = fromVector(Vector<int>{7, 8});
  EXPECT_EQ(Internal::read(s), 7);
  EXPECT_EQ(Internal::read(s), 8);
  EXPECT_EQ(Internal::read(s), std::nullopt);
  // A value put back after the end is handed out first, even one the vector never held, and then
  // the end is reported again.
  Internal::unRead(9, s);
  EXPECT_EQ(Internal::read(s), 9);
  EXPECT_EQ(Internal::read(s), std::nullopt);
  EXPECT_EQ(Internal::read(fromVector(Vector<int>())), std::nullopt);
}

TEST(VectorStreams, WriteVectorWritesValuesButNoEnd) {
  std::vector<std::optional<int>> seen;
  OutputStream<int> out([&](std::optional<int> v) { seen.push_back(v); });
  writeVector(Vector<int>{1, 2, 3}, out);
  // No std::nullopt follows the 3: ending the stream is left to the caller, who may write more
  // vectors to it.
  EXPECT_EQ(seen, (std::vector<std::optional<int>>{1, 2, 3}));

  int reached = 0;
  auto closed = Internal::makeOutputStream<int>([&](std::optional<int>) { ++reached; });
  closed._write(std::nullopt);
  writeVector(Vector<int>{1, 2}, closed);
  // The one call is the end itself; 1 and 2 come after it and are dropped before they reach the
  // function.
  EXPECT_EQ(reached, 1);
}

TEST(VectorStreams, ChunkVectorCutsIntoFullChunksAndOneShortOne) {
  struct Case {
    std::int64_t size, elements;
    std::vector<std::int64_t> lengths;
  };
  // An exact multiple such as 6 by 3 gives no empty chunk at the tail, and an empty input gives no
  // chunk at all.
  for (const Case& c : std::vector<Case>{
           {3, 7, {3, 3, 1}}, {3, 6, {3, 3}}, {3, 0, {}}, {1, 2, {1, 1}}, {5, 3, {3}}}) {
    SCOPED_TRACE(testing::Message() << c.size << " over " << c.elements);
    auto chunks = chunkVector(c.size, List::fromList(iota(c.elements)));
    std::vector<std::int64_t> lengths, all;
    for (const Vector<std::int64_t>& v : chunks) {
      lengths.push_back(v.length());
      all.insert(all.end(), v.begin(), v.end());
    }
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(all, iota(c.elements));
    EXPECT_EQ(Internal::read(chunks), std::nullopt);
  }
}

TEST(VectorStreams, ChunkVectorHandsOutAFullChunkBeforeReadingOn) {
  CountedSource source(iota(6));
  auto chunks = chunkVector(3, source.stream);
  std::optional<Vector<std::int64_t>> first = Internal::read(chunks);
  ASSERT_TRUE(first);
  // Three reads fill the chunk, and it is returned without a fourth read to see whether more
  // follows. On a slow source that read would hold back a finished chunk.
  EXPECT_EQ(*source.reads, 3);
  std::optional<Vector<std::int64_t>> second = Internal::read(chunks);
  ASSERT_TRUE(second);
  EXPECT_EQ(*source.reads, 6);
  EXPECT_NE(first->data(), second->data());  // each chunk has storage of its own
  EXPECT_EQ(Internal::read(chunks), std::nullopt);
  EXPECT_EQ(Internal::read(chunks), std::nullopt);
  // The third call made read 7 and met the end; the fourth was answered without touching the
  // source.
  EXPECT_EQ(*source.reads, 7);  // the end is latched
}

TEST(VectorStreams, ChunkVectorRejectsBadSizesAtTheCall) {
  for (std::int64_t n : {0, -2}) {
    CountedSource source(iota(3));
    // The returned stream is dropped unread, so a size check put off until the first read would
    // not throw here.
    try {
      (void)chunkVector(n, source.stream);
      ADD_FAILURE() << "no exception for " << n;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "chunkVector: bad size: " + std::to_string(n));
    }
    EXPECT_EQ(*source.reads, 0);
  }
}

TEST(VectorStreams, ChunkVectorKeepsElementsReadBeforeAFailure) {
  auto flaky = oneToSixFailingOnRead(3);
  auto chunks = chunkVector(4, flaky);
  EXPECT_THROW((void)Internal::read(chunks), std::runtime_error);
  // Reads 1 and 2 were kept when read 3 threw. This call goes on with reads 4 and 5, which
  // complete the chunk of four; 6 is left for a short one.
  EXPECT_EQ(Internal::read(chunks), (Vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(Internal::read(chunks), (Vector<int>{6}));
  EXPECT_EQ(Internal::read(chunks), std::nullopt);
}

TEST(VectorStreams, TakeOutReturnsWhatWasWrittenSinceThePreviousOne) {
  auto [out, takeOut] = vectorOutputStream<std::string>();
  out._write("a");
  out._write("b");
  Vector<std::string> first = takeOut();
  out._write("c");
  EXPECT_EQ(first, (Vector<std::string>{"a", "b"}));  // unaffected by later writes
  EXPECT_EQ(takeOut(), (Vector<std::string>{"c"}));
  // Nothing was written since the last take, which gives an empty vector and not an error.
  EXPECT_EQ(takeOut(), Vector<std::string>());

  auto [mout, mtakeOut] = mutableVectorOutputStreamSized<std::string>(1);
  mout._write("a");
  // The end adds no element and does not discard the "a" still waiting to be taken.
  mout._write(std::nullopt);
  mout._write("b");  // after the end: dropped
  EXPECT_EQ(mtakeOut().toStdVector(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(mtakeOut().empty());
}

TEST(VectorStreams, OutputToVectorReturnsWhatTheFunctionWrote) {
  // Never writes an end: the collecting functions below finish when this function returns.
  auto writes123 = [](const OutputStream<int>& out) {
    for (int i = 1; i <= 3; ++i) out._write(i);
  };
  EXPECT_EQ(outputToVector<int>(writes123), (Vector<int>{1, 2, 3}));
  EXPECT_EQ(outputToVectorSized<int>(1, writes123), (Vector<int>{1, 2, 3}));
  EXPECT_EQ(outputToMutableVector<int>(writes123).toStdVector(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(outputToMutableVectorSized<int>(2, writes123).toStdVector(),
            (std::vector<int>{1, 2, 3}));
}

TEST(VectorStreams, TakeOutsFromAnotherThreadSplitTheWritesExactly) {
  constexpr std::int64_t kCount = 50000;
  // Starting at size 1 makes the buffer grow while the other thread is taking from it.
  auto [out, takeOut] = vectorOutputStreamSized<std::int64_t>(1);
  std::atomic<bool> done{false};
  std::thread writer([&, out = out] {
    for (std::int64_t i = 0; i < kCount; ++i) out._write(i);
    done = true;
  });
  std::vector<std::int64_t> all;
  for (;;) {
    // The flag must be read before the take. If it was already set, all writes came before this
    // take, so the last part is complete; read afterwards, it could hide elements written in
    // between.
    bool finished = done.load();
    Vector<std::int64_t> part = takeOut();
    all.insert(all.end(), part.begin(), part.end());
    if (finished) break;
  }
  writer.join();
  // Comparing the joined parts in order catches a lost, a repeated and a misplaced element alike.
  EXPECT_EQ(all, iota(kCount));
}

}  // namespace
