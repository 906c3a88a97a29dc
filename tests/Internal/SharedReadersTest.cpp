// Threads that share one locked byte stream, each reading it through a
// reader of its own (lines, unixLines, words, readExactly, takeBytes, also
// over a byte counter or a rate guard of its own), as
// threads reading standard input do: a piece that spans chunks is taken in
// one step for the other readers, so every reader gets whole pieces, in the
// order of the stream, and every piece goes to exactly one of them.
#include <pellam/ByteString/Counters.hpp>
#include <pellam/ByteString/Exceptions.hpp>
#include <pellam/ByteString/Limits.hpp>
#include <pellam/ByteString/RateGuard.hpp>
#include <pellam/ByteString/Reading.hpp>
#include <pellam/ByteString/Split.hpp>
#include <pellam/Handle/Handle.hpp>
#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/List/List.hpp>

#include "support/Chunking.hpp"
#include "support/FaultInjection.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pellam;
using Internal::lockingInputStream;

constexpr int kThreads = 4;

// Line i is its number in seven digits, a colon and a tail of z's whose
// length depends on i (a fixed length when `fixed`): a head spliced to
// another line's tail shows.
std::string lineOf(int i, bool fixed) {
  char number[16];
  std::snprintf(number, sizeof number, "%07d:", i);
  return number + std::string(fixed ? 8 : 1 + (i * 37) % 53, 'z');
}

std::string textOf(int lines, bool fixed) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += lineOf(i, fixed) + '\n';
  return text;
}

// The number of a piece that is exactly one line (its line feed dropped
// or kept), or -1.
int numberOf(std::string_view piece, bool fixed) {
  if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
  if (piece.size() < 8 || piece[7] != ':') return -1;
  int i = 0;
  for (char c : piece.substr(0, 7)) {
    if (c < '0' || c > '9') return -1;
    i = i * 10 + (c - '0');
  }
  return piece == lineOf(i, fixed) ? i : -1;
}

// A shared stream over `text`, and whatever feeds it.
struct Shared {
  explicit Shared(InputStream<ByteString> s, std::thread f = {})
      : in(std::move(s)), feeder(std::move(f)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  InputStream<ByteString> in;
  std::thread feeder;
  ~Shared() {
    if (!feeder.joinable()) return;
    // Readers that failed may have left bytes: take them, so that the
    // feeder can finish its writes.
    try {
      while (in._read()) {
      }
    } catch (...) {
    }
    feeder.join();
  }
};

std::vector<ByteString> fixedChunks(const std::string& text, std::size_t size) {
  PellamTest::Chunks chunks;
  for (std::size_t at = 0; at < text.size(); at += size) chunks.push_back(text.substr(at, size));
  return PellamTest::byteChunks(chunks);
}

// A pipe fed by a thread of its own in writes of `size` bytes; the reader
// gets whatever the pipe holds, so chunks are cut anywhere.
std::unique_ptr<Shared> overPipe(const std::string& text, std::size_t size, bool lockTwice) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  auto shared = std::make_unique<Shared>(
      lockingInputStream(HandleStreams::handleToInputStream(
          Handle::adoptDescriptor(fds[0], IOMode::Read, "<pipe>"))),
      std::thread([text, size, fd = fds[1]] {
        for (std::size_t at = 0; at < text.size();) {
          const ssize_t n = ::write(fd, text.data() + at, std::min(size, text.size() - at));
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        ::close(fd);
      }));
  if (lockTwice) shared->in = lockingInputStream(shared->in);
  return shared;
}

struct SourceKind {
  const char* name;
  std::function<std::unique_ptr<Shared>(const std::string&, std::size_t)> make;
};
[[maybe_unused]] void PrintTo(const SourceKind& kind, std::ostream* os) { *os << kind.name; }

const SourceKind sourceKinds[] = {
    {"locking over chunks in memory",
     [](const std::string& text, std::size_t size) {
       return std::make_unique<Shared>(lockingInputStream(List::fromList(fixedChunks(text, size))));
     }},
    {"locking over a stream that does not lend",
     [](const std::string& text, std::size_t size) {
       return std::make_unique<Shared>(lockingInputStream(
           PellamTest::FaultySource<ByteString>(fixedChunks(text, size)).stream()));
     }},
    {"locking over locking over chunks in memory",
     [](const std::string& text, std::size_t size) {
       return std::make_unique<Shared>(
           lockingInputStream(lockingInputStream(List::fromList(fixedChunks(text, size)))));
     }},
    {"locking over a pipe",
     [](const std::string& text, std::size_t size) { return overPipe(text, size, false); }},
    {"locking over locking over a pipe",
     [](const std::string& text, std::size_t size) { return overPipe(text, size, true); }},
};

// Runs `read` in each thread until it says there is no more; `read` adds
// the pieces it got to the thread's list.
using ThreadReader =
    std::function<void(const InputStream<ByteString>&, std::vector<ByteString>& pieces)>;

void drainPieces(const InputStream<ByteString>& pieces, std::vector<ByteString>& out) {
  while (std::optional<ByteString> piece = pieces._read()) out.push_back(std::move(*piece));
}

struct ReaderKind {
  const char* name;
  bool fixed;      // the reader needs lines of one length
  bool endsEmpty;  // the reader may end on one empty piece after a final line feed
  ThreadReader run;
};
[[maybe_unused]] void PrintTo(const ReaderKind& kind, std::ostream* os) { *os << kind.name; }

constexpr std::int64_t kFixedLine = 17;  // lineOf(i, true) and its line feed

const ReaderKind readerKinds[] = {
    {"lines", false, true,
     [](const InputStream<ByteString>& in, std::vector<ByteString>& out) {
       drainPieces(ByteStreams::lines(in), out);
     }},
    {"unixLines", false, false,
     [](const InputStream<ByteString>& in, std::vector<ByteString>& out) {
       drainPieces(ByteStreams::unixLines(in), out);
     }},
    {"words", false, false,
     [](const InputStream<ByteString>& in, std::vector<ByteString>& out) {
       drainPieces(ByteStreams::words(in), out);
     }},
    {"linesBounded", false, true,
     [](const InputStream<ByteString>& in, std::vector<ByteString>& out) {
       drainPieces(ByteStreams::linesBounded(100, in), out);
     }},
    {"lines of countInput", false, true,
     [](const InputStream<ByteString>& in, std::vector<ByteString>& out) {
       drainPieces(ByteStreams::lines(ByteStreams::countInput(in).first), out);
     }},
    {"unixLines of throwIfTooSlow", false, false,
     [](const InputStream<ByteString>& in, std::vector<ByteString>& out) {
       drainPieces(ByteStreams::unixLines(ByteStreams::throwIfTooSlow([] {}, 0, 1000, in)), out);
     }},
    {"readExactly", true, false,
     [](const InputStream<ByteString>& in, std::vector<ByteString>& out) {
       for (;;) {
         try {
           out.push_back(ByteStreams::readExactly(kFixedLine, in));
         } catch (const ReadTooShortException&) {
           return;  // the stream has ended
         }
       }
     }},
};

struct Case {
  SourceKind source;
  ReaderKind reader;
};
[[maybe_unused]] void PrintTo(const Case& c, std::ostream* os) {
  *os << c.reader.name << " over " << c.source.name;
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const SourceKind& source : sourceKinds) {
    for (const ReaderKind& reader : readerKinds) cases.push_back({source, reader});
  }
  return cases;
}

// Whether the pieces the threads got are the lines of textOf(lines), each
// whole, each once, and in order within each thread; the first fault found
// is described in `fault`.
bool everyLineOnceInOrder(const std::vector<std::vector<ByteString>>& got, int lines, bool fixed,
                          bool endsEmpty, std::string& fault) {
  std::vector<int> seen(static_cast<std::size_t>(lines));
  for (std::size_t t = 0; t < got.size(); ++t) {
    int last = -1;
    for (std::size_t k = 0; k < got[t].size(); ++k) {
      const ByteString& piece = got[t][k];
      if (piece.empty() && endsEmpty && k + 1 == got[t].size()) break;
      const int i = numberOf(piece.view(), fixed);
      if (i < 0 || i >= lines) {
        fault = "thread " + std::to_string(t) + " got a broken line \"" + piece.toString() + "\"";
        return false;
      }
      if (i <= last) {
        fault = "thread " + std::to_string(t) + " got line " + std::to_string(i) + " after " +
                std::to_string(last);
        return false;
      }
      last = i;
      ++seen[static_cast<std::size_t>(i)];
    }
  }
  for (int i = 0; i < lines; ++i) {
    if (seen[static_cast<std::size_t>(i)] != 1) {
      fault = "line " + std::to_string(i) + " came " +
              std::to_string(seen[static_cast<std::size_t>(i)]) + " times";
      return false;
    }
  }
  return true;
}

class SharedReaders : public ::testing::TestWithParam<Case> {};

TEST_P(SharedReaders, EveryThreadGetsWholeLinesAndEveryLineComesOnce) {
  // Named references, not a structured binding: clang 14 cannot capture one.
  const SourceKind& source = GetParam().source;
  const ReaderKind& reader = GetParam().reader;
  constexpr int lines = 3000;
  const std::string text = textOf(lines, reader.fixed);
  // Chunk sizes that cut lines at every place: shorter than a line, about
  // one, and many lines long.
  for (std::size_t size : {5, 23, 64, 1000, 4099}) {
    SCOPED_TRACE("chunks of " + std::to_string(size));
    auto shared = source.make(text, size);
    std::vector<std::vector<ByteString>> got(kThreads);
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        try {
          reader.run(shared->in, got[static_cast<std::size_t>(t)]);
        } catch (const std::exception& e) {
          failures[static_cast<std::size_t>(t)] = e.what();
        }
      });
    }
    for (auto& t : threads) t.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    std::string fault;
    EXPECT_TRUE(everyLineOnceInOrder(got, lines, reader.fixed, reader.endsEmpty, fault)) << fault;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedReaders, ::testing::ValuesIn(allCases()),
                         [](const auto& info) {
                           std::string name = std::string(info.param.reader.name) + "_over_" +
                                              info.param.source.name;
                           for (char& c : name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// takeBytes and throwIfProducesMoreThan take what they pass on in one look,
// so a reader of the rest never sees bytes out of order. The chunks here
// hold whole lines (a line that spans chunks takes two reads of the limited
// stream, which other readers may come between).
TEST(SharedReaders, LimitedReadersKeepTheOrderOfTheStream) {
  constexpr int lines = 8000;
  const std::string text = textOf(lines, true);
  // One line, or nothing at the end.
  using Limit = std::optional<ByteString> (*)(const InputStream<ByteString>&);
  const std::vector<std::pair<const char*, Limit>> limits{
      {"takeBytes",
       [](const InputStream<ByteString>& in) -> std::optional<ByteString> {
         std::vector<ByteString> parts;
         drainPieces(ByteStreams::takeBytes(kFixedLine, in), parts);
         if (parts.empty()) return std::nullopt;
         return ByteString::concat(parts);
       }},
      {"throwIfProducesMoreThan", [](const InputStream<ByteString>& in) {
         return ByteStreams::throwIfProducesMoreThan(kFixedLine, in)._read();
       }}};
  for (const auto& [name, limit] : limits) {
    for (const SourceKind& source : {sourceKinds[0], sourceKinds[1]}) {
      SCOPED_TRACE(std::string(name) + " over " + source.name);
      auto shared = source.make(text, 4 * kFixedLine);
      std::vector<std::vector<ByteString>> got(kThreads);
      std::vector<std::thread> threads;
      for (auto& pieces : got) {
        threads.emplace_back([&, &pieces = pieces, limit = limit] {
          while (std::optional<ByteString> line = limit(shared->in)) {
            pieces.push_back(std::move(*line));
          }
        });
      }
      for (auto& t : threads) t.join();
      std::string fault;
      EXPECT_TRUE(everyLineOnceInOrder(got, lines, true, false, fault)) << fault;
    }
  }
}

// Standard input, in a fresh copy of this program (the death-test child)
// whose descriptor 0 is a pipe.
TEST(SharedReaders, ThreadsReadingLinesOfStandardInputGetWholeLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr int lines = 20000;
        const std::string text = textOf(lines, false);
        int fds[2];
        if (::pipe(fds) != 0 || ::dup2(fds[0], 0) < 0) std::_Exit(2);
        ::close(fds[0]);
        std::thread feeder([&] {
          for (std::size_t at = 0; at < text.size();) {
            const ssize_t n =
                ::write(fds[1], text.data() + at, std::min<std::size_t>(61, text.size() - at));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
          }
          ::close(fds[1]);
        });
        std::vector<std::vector<ByteString>> got(kThreads);
        std::vector<std::thread> threads;
        for (auto& pieces : got) {
          threads.emplace_back(
              [&pieces] { drainPieces(ByteStreams::unixLines(HandleStreams::stdIn()), pieces); });
        }
        for (auto& t : threads) t.join();
        while (HandleStreams::stdIn()._read()) {
        }
        feeder.join();
        std::string fault;
        if (everyLineOnceInOrder(got, lines, false, false, fault)) std::_Exit(0);
        std::fprintf(stderr, "%s\n", fault.c_str());
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
