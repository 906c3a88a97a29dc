// The array facility: sharing and copying of storage, bounds.
#include <pellam/Vector/Vector.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Pellam::MVector;
using Pellam::Vector;

TEST(Vector, SliceAndFreezeShareStorageWhileGrowCopies) {
  MVector<std::string> m = MVector<std::string>::create(4);
  for (int i = 0; i < 4; ++i) m.write(i, std::to_string(i));

  // The arguments are start and length, so this covers slots 1 and 2 of m.
  MVector<std::string> middle = m.slice(1, 2);
  Vector<std::string> frozen = middle.freeze();
  EXPECT_EQ(frozen.data(), m.data() + 1);
  m.write(1, "changed");  // visible through the slice: same storage
  EXPECT_EQ(frozen[0], "changed");
  EXPECT_EQ(frozen.toStdVector(), (std::vector<std::string>{"changed", "2"}));

  // The argument is the number of slots to add: 2 + 3 = 5. Only the two copied slots are compared,
  // not the new ones.
  MVector<std::string> grown = middle.grow(3);
  ASSERT_EQ(grown.length(), 5);
  EXPECT_EQ(grown[0], "changed");
  EXPECT_EQ(grown[1], "2");
  EXPECT_NE(grown.data(), middle.data());
}

TEST(Vector, FromStdVectorTakesTheBufferOver) {
  std::vector<std::int64_t> xs{1, 2, 3};
  // Taken before the move, since xs can no longer be asked for it afterwards.
  const std::int64_t* buffer = xs.data();
  Vector<std::int64_t> v(std::move(xs));
  EXPECT_EQ(v.data(), buffer);
  EXPECT_EQ(v.slice(1, 2), (Vector<std::int64_t>{2, 3}));
  EXPECT_EQ(v.span().size(), 3u);
  // The slice outlives the original handle and keeps the storage alive.
  Vector<std::int64_t> tail = v.slice(2, 1);
  v = Vector<std::int64_t>();
  EXPECT_EQ(tail[0], 3);
}

TEST(Vector, CheckedOperationsRejectOutOfRange) {
  MVector<int> m = MVector<int>::create(3);
  Vector<int> v{1, 2, 3};
  EXPECT_THROW(m.write(3, 0), std::out_of_range);
  EXPECT_THROW(m.write(-1, 0), std::out_of_range);
  // Start 2 is within the array, but start plus length is 4, past the length of 3.
  EXPECT_THROW((void)m.slice(2, 2), std::out_of_range);
  EXPECT_THROW((void)m.slice(-1, 1), std::out_of_range);
  EXPECT_THROW((void)m.grow(-1), std::out_of_range);
  EXPECT_THROW((void)v.at(3), std::out_of_range);
  EXPECT_THROW((void)v.slice(0, 4), std::out_of_range);
  // An empty slice that starts right at the end is allowed, as is an array of length 0.
  EXPECT_EQ(v.slice(3, 0).length(), 0);
  EXPECT_EQ(MVector<int>::create(0).length(), 0);
}

// A size that cannot be honoured throws; nothing wraps around into a small
// or negative length.
struct GrowCase {
  const char* name;
  std::int64_t length;
  // Slots to add to length, not the new total.
  std::int64_t k;
  bool rangeError;  // std::out_of_range; otherwise std::length_error
};

class VectorGrowLimits : public ::testing::TestWithParam<GrowCase> {};

TEST_P(VectorGrowLimits, Throws) {
  const GrowCase& c = GetParam();
  MVector<std::int64_t> m = MVector<std::int64_t>::create(c.length);
  // Gives each slot a known value, so the last loop can tell that a failed grow changed nothing.
  for (std::int64_t i = 0; i < c.length; ++i) m.write(i, i);
  if (c.rangeError) {
    EXPECT_THROW(m.grow(c.k), std::out_of_range);
  } else {
    EXPECT_THROW(m.grow(c.k), std::length_error);
  }
  for (std::int64_t i = 0; i < c.length; ++i) EXPECT_EQ(m[i], i) << "the array is left as it was";
}

// 3 + (INT64_MAX - 2) is one more than INT64_MAX, the smallest sum that overflows. INT64_MAX / 8
// is 2^60 - 1, so one more makes 2^60 elements: a valid count, but at 8 bytes each 2^63 bytes, one
// more than INT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    Cases, VectorGrowLimits,
    ::testing::Values(GrowCase{"MaxOnNonEmpty", 3, INT64_MAX, false},
                      GrowCase{"JustOverflowing", 3, INT64_MAX - 2, false},
                      GrowCase{"MaxOnEmpty", 0, INT64_MAX, false},  // fits the count, not memory
                      GrowCase{"MoreSlotsThanBytes", 1, INT64_MAX / 8, false},
                      GrowCase{"Negative", 3, -1, true}),
    [](const ::testing::TestParamInfo<GrowCase>& info) { return std::string(info.param.name); });

TEST(Vector, CreateBeyondMemoryThrowsLengthError) {
  EXPECT_THROW(MVector<std::int64_t>::create(INT64_MAX), std::length_error);
  // 2^61 - 1 elements of 8 bytes make 2^64 - 8 bytes. That does not wrap in 64 unsigned bits, so
  // checking the product for wraparound alone would not reject it.
  EXPECT_THROW(MVector<std::int64_t>::create(INT64_MAX / 4), std::length_error);
}

}  // namespace
