// A source written as a C++20 coroutine: the body runs only when the stream
// is read, up to its next co_yield, and it is destroyed (with its locals)
// when the last copy of the stream goes, wherever it was suspended.
#include <cstdint>
#include <iostream>
#include <pellam/pellam.hpp>
#include <vector>

namespace {

int liveGuards = 0;

struct Guard {  // counts itself, to show that the frame's locals are destroyed
  Guard() { ++liveGuards; }
  ~Guard() { --liveGuards; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// The Fibonacci numbers, for ever.
Pellam::SourceCoroutine<std::int64_t> fibonacci() {
  Guard guard;
  std::cout << "  (the body starts running)\n";
  std::int64_t a = 0, b = 1;
  for (;;) {
    co_yield a;
    std::int64_t next = a + b;
    a = b;
    b = next;
  }
}

// A finite source: the words of a sentence, then the end of the stream.
Pellam::SourceCoroutine<Pellam::ByteString> words() {
  for (const char* w : {"co_yield", "makes", "sources", "easy"}) co_yield Pellam::ByteString(w);
}

}  // namespace

int main() {
  std::vector<std::int64_t> first;
  {
    std::cout << "making the stream\n";
    Pellam::InputStream<std::int64_t> fib = Pellam::fromCoroutine(fibonacci());
    std::cout << "reading ten numbers\n";
    first = Pellam::toList(Pellam::take(10, fib));
    std::cout << "guards alive while the stream lives: " << liveGuards << '\n';
  }
  std::cout << "guards alive after the stream is gone: " << liveGuards << '\n';
  for (std::int64_t x : first) std::cout << x << ' ';
  std::cout << '\n';

  Pellam::InputStream<Pellam::ByteString> sentence = Pellam::fromCoroutine(words());
  Pellam::OutputStream<Pellam::ByteString> console =
      Pellam::unwords(Pellam::ostreamToOutputStream(std::cout));
  Pellam::supply(sentence, console);
  std::cout << '\n';
  return first.size() == 10 && first.back() == 34 && liveGuards == 0 ? 0 : 1;
}
