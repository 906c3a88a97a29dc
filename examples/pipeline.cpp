// A first pipeline: numbers from a list, mapped, filtered, folded, with a
// value pushed back along the way.
#include <pellam/pellam.hpp>

#include <cstdint>
#include <iostream>

int main() {
  using namespace Pellam;

  InputStream<std::int64_t> numbers = fromList<std::int64_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});

  // Look at the first value without consuming it.
  std::cout << "first value: " << *peek(numbers) << '\n';

  InputStream<std::int64_t> squares = map([](std::int64_t x) { return x * x; }, numbers);
  InputStream<std::int64_t> evenSquares = filter([](std::int64_t x) { return x % 2 == 0; }, squares);

  // Read one value, then change our mind and push it back: it is read again.
  std::optional<std::int64_t> one = read(evenSquares);
  std::cout << "read " << *one << ", pushing it back\n";
  unRead(*one, evenSquares);

  std::int64_t sum = fold([](std::int64_t acc, std::int64_t x) { return acc + x; }, std::int64_t{0},
                          evenSquares);
  std::cout << "sum of the even squares of 1..10: " << sum << '\n';
  std::cout << "end of stream is sticky: " << (atEOF(evenSquares) ? "yes" : "no") << '\n';
  return sum == 220 ? 0 : 1;
}
