// A program outside the project that uses Pellam the way any consumer would.
#include <pellam/pellam.hpp>

#include <iostream>

int main() {
  auto numbers = Pellam::fromList<int>({1, 2, 3, 4});
  int sum = 0;
  for (int x : numbers) sum += x;
  Pellam::ByteString hello("hello, consumer");
  std::cout << hello.take(5) << ' ' << sum << '\n';
  return sum == 10 && hello.take(5) == Pellam::ByteString("hello") ? 0 : 1;
}
