/*
 * Runs one short path through list streams, generators, consumers, byte strings and a locking
 * sink, using only the umbrella header, so that a part missing from that header stops the build
 * and a broken one gives a wrong value.
 */
#include <pellam/pellam.hpp>
#include <gtest/gtest.h>
using namespace Pellam;
TEST(Smoke, Compiles) {
  auto s = fromList<int>({1, 2, 3});
  unRead(9, s);
  EXPECT_EQ(toList(s), (std::vector<int>{9, 1, 2, 3}));
  auto g = fromGenerator(generatorThen(yield(1), yield(2)));
  EXPECT_EQ(read(g), 1);
  auto [out, take] = listOutputStream<int>();
  auto c = fromConsumer(consumerBind(await<int>(), [](std::optional<int>) { return await<int>(); }));
  write(1, c);
  ByteString b("hello");
  EXPECT_EQ(b.take(2), ByteString("he"));
  int sum = 0;
  for (int x : fromList<int>({1, 2})) sum += x;
  EXPECT_EQ(sum, 3);
  auto l = lockingOutputStream(out);
  write(5, l);
  write(std::nullopt, l);
  EXPECT_EQ(take(), std::vector<int>{5});
}
