// A source written as a C++20 coroutine: the body runs only when the stream
// is read, up to its next co_yield, and it is destroyed (with its locals)
// when the last copy of the stream goes, wherever it was suspended.
#include <cstdint>
#include <iostream>
#include <pellam/ByteString.hpp>
#include <pellam/Combinators.hpp>
#include <pellam/Coroutine.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Program.hpp>
#include <vector>

// The module headers declare their operations in module namespaces; only
// pellam.hpp (much slower to compile) lifts them all into Pellam.
using namespace Pellam::ByteStreams;
using namespace Pellam::Combinators;
using namespace Pellam::Coroutine;
using namespace Pellam::HandleStreams;
using namespace Pellam::IOStream;
using namespace Pellam::Internal;
using namespace Pellam::List;

namespace {

int liveGuards = 0;

struct Guard {  // counts itself, to show that the frame's locals are destroyed
  Guard() { ++liveGuards; }
  ~Guard() { --liveGuards; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// The Fibonacci numbers, for ever.
Pellam::SourceCoroutine<std::int64_t> fibonacci(std::ostream& out) {
  Guard guard;
  out << "  (the body starts running)\n";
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

int main(int argc, char** argv) {
  return Pellam::Program::runMain(argc, argv, [&] {
    Pellam::OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report
    std::vector<std::int64_t> first;
    {
      out << "making the stream\n";
      Pellam::InputStream<std::int64_t> fib = fromCoroutine(fibonacci(out));
      out << "reading ten numbers\n";
      first = toList(take(10, fib));
      out << "guards alive while the stream lives: " << liveGuards << '\n';
    }
    out << "guards alive after the stream is gone: " << liveGuards << '\n';
    for (std::int64_t x : first) out << x << ' ';
    out << '\n';

    Pellam::InputStream<Pellam::ByteString> sentence = fromCoroutine(words());
    Pellam::OutputStream<Pellam::ByteString> console = unwords(ostreamToOutputStream(out));
    supply(sentence, console);
    out << '\n';
    out.flush();
    return first.size() == 10 && first.back() == 34 && liveGuards == 0 ? 0 : 1;
  });
}
