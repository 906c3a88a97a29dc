// lines on texts long enough for the splitter's fast paths (the cut made in
// the source's own list, the line feed index with its 64-byte blocks and
// 1024-byte windows): what a caller sees is the same as line by line. After
// each line the rest is in the source; reads of the source between lines
// are seen; a source that throws once loses nothing; a source that reuses
// its buffers once they are free is cut by what the buffers hold now; and
// threads that read a locked source at the same time take every byte once.
#include "SourceKinds.hpp"

#include <pellam/ByteString/ChunkCursor.hpp>
#include <pellam/ByteString/Split.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Pellam;
using namespace Pellam::ByteStreams;
using PellamTest::Chunks;
using PellamTest::remaining;
using PellamTest::SourceKind;
using PellamTest::sourceKinds;
using Strings = std::vector<std::string>;

// Lines of every length from 0 to a few hundred bytes, runs of line feeds
// (a block of 64 bytes with more than four), a line longer than a window and
// than most chunks, and no final line feed. Every line differs.
std::string longText() {
  std::string text;
  std::uint64_t x = 12345;
  auto next = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  for (int i = 0; i < 160; ++i) {
    std::string line = std::to_string(i) + ":";
    const std::size_t len = next() % (i % 10 == 0 ? 400 : 90);
    while (line.size() < len) line.push_back(static_cast<char>('a' + next() % 26));
    text += line;
    text += '\n';
    if (i % 37 == 0) text.append(9, '\n');
    if (i == 80) {
      text.append(3000, 'L');
      text += '\n';
    }
  }
  return text + "tail";
}

Strings linesOf(const std::string& text) {
  Strings out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    out.push_back(text.substr(from, at - from));
  }
  out.push_back(text.substr(from));
  return out;
}

std::vector<Chunks> chunkingsOf(const std::string& text) {
  auto cutEvery = [&](std::size_t n, bool empties) {
    Chunks chunks;
    for (std::size_t at = 0; at < text.size(); at += n) {
      chunks.push_back(text.substr(at, n));
      if (empties) chunks.emplace_back();
    }
    return chunks;
  };
  std::vector<Chunks> out{Chunks{text}, cutEvery(1000, false), cutEvery(777, true),
                          cutEvery(64, false), cutEvery(5, false)};
  for (const Chunks& c : PellamTest::randomChunkings(text, 2, 99)) out.push_back(c);
  return out;
}

class LinesOverSource : public ::testing::TestWithParam<SourceKind> {};

TEST_P(LinesOverSource, TheRestStaysInTheSourceAfterEveryLine) {
  const SourceKind& kind = GetParam();
  const std::string text = longText();
  const Strings want = linesOf(text);
  for (const Chunks& chunks : chunkingsOf(text)) {
    auto in = kind.make(chunks);
    auto split = lines(in);
    std::size_t from = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      std::optional<ByteString> got = split._read();
      ASSERT_TRUE(got) << kind.name << " line " << i << " of " << PellamTest::describe(chunks);
      ASSERT_EQ(got->toString(), want[i]) << kind.name << " line " << i;
      from += want[i].size() + 1;
      // Looked at every few lines (each look reads the source and puts
      // everything back, which the index must see through).
      if (i % 5 == 0 || i + 1 == want.size()) {
        const std::string rest = PellamTest::joined(remaining(in));
        ASSERT_EQ(rest, from < text.size() ? text.substr(from) : "") << kind.name << " line " << i;
      }
    }
    ASSERT_FALSE(split._read()) << kind.name;
  }
}

// Between lines the caller takes bytes from the source itself: the next line
// starts after them.
TEST_P(LinesOverSource, BytesTakenFromTheSourceBetweenLinesAreNotInTheNextLine) {
  const SourceKind& kind = GetParam();
  const std::string text = longText();
  for (const Chunks& chunks : chunkingsOf(text)) {
    auto in = kind.make(chunks);
    auto split = lines(in);
    std::string rest = text;  // what the source and the splitter have not handed out
    for (int step = 0; rest.find('\n') != std::string::npos; ++step) {
      if (step % 3 == 2) {
        // A reader of the source takes up to 40 bytes of its next chunk.
        Internal::ChunkCursor cursor(in);
        const ByteString* chunk = cursor.peek();
        ASSERT_TRUE(chunk) << kind.name;
        // Never the last line feed, so that a line is always left to read.
        const auto n = std::min<std::int64_t>(
            {chunk->size(), step % 41, static_cast<std::int64_t>(rest.rfind('\n'))});
        ASSERT_EQ(cursor.take(n).toString(), rest.substr(0, static_cast<std::size_t>(n)))
            << kind.name;
        rest.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      const std::size_t at = rest.find('\n');
      std::optional<ByteString> got = split._read();
      ASSERT_TRUE(got) << kind.name << " step " << step;
      ASSERT_EQ(got->toString(), rest.substr(0, at))
          << kind.name << " step " << step << " of " << PellamTest::describe(chunks);
      rest.erase(0, at + 1);
    }
    EXPECT_EQ(PellamTest::drain(split), Strings{rest}) << kind.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, LinesOverSource, ::testing::ValuesIn(sourceKinds()),
                         PellamTest::sourceKindName);

// A source that throws once, at each read in turn, both as two plain
// operations and as a made stream (which lends its chunks) with or without a
// lock around it: after the throw the lines go on, every line once.
TEST(LinesFastPath, ASourceThatThrowsOnceLosesNothing) {
  const std::string text = longText();
  const Strings want = linesOf(text);
  const Chunks chunks = [&] {
    Chunks c;
    for (std::size_t at = 0; at < text.size(); at += 700) c.push_back(text.substr(at, 700));
    c.insert(c.begin() + 3, "");
    return c;
  }();
  const int reads = static_cast<int>(chunks.size()) + 2;
  for (int kind = 0; kind < 3; ++kind) {
    for (int failing = 1; failing <= reads; ++failing) {
      InputStream<ByteString> in = PellamTest::chunkStream({});
      if (kind == 0) {
        in = PellamTest::FaultySource<ByteString>(PellamTest::byteChunks(chunks))
                 .failOnRead(failing)
                 .stream();
      } else {
        auto list = std::make_shared<std::vector<ByteString>>(PellamTest::byteChunks(chunks));
        in =
            Internal::makeInputStream<ByteString>([list, next = std::size_t{0}, call = 0,
                                                   failing]() mutable -> std::optional<ByteString> {
              if (++call == failing) throw PellamTest::InjectedFault();
              if (next == list->size()) return std::nullopt;
              return (*list)[next++];
            });
        if (kind == 2) in = Internal::lockingInputStream(in);
      }
      auto split = lines(in);
      Strings got;
      int faults = 0;
      for (;;) {
        try {
          std::optional<ByteString> line = split._read();
          if (!line) break;
          got.push_back(line->toString());
        } catch (const PellamTest::InjectedFault&) {
          ASSERT_EQ(++faults, 1) << "kind " << kind << " failing read " << failing;
        }
      }
      EXPECT_EQ(got, want) << "kind " << kind << " failing read " << failing;
    }
  }
}

// A source that fills a buffer again as soon as no chunk of it is alive, so
// that a chunk may sit at the address of an earlier one with other bytes:
// the lines are those of what the source hands out.
TEST(LinesFastPath, ASourceThatReusesFreedBuffersIsCutByTheirNewBytes) {
  struct Buffers {
    std::vector<std::string> storage = std::vector<std::string>(4, std::string(200, ' '));
    std::vector<bool> busy = std::vector<bool>(4, false);
    int produced = 0;
    std::set<const char*> addresses;
  };
  auto buffers = std::make_shared<Buffers>();
  // Chunks of 200 bytes with the line feeds in different places each time.
  std::string text;
  for (int i = 0; i < 60; ++i) {
    std::string chunk;
    for (int j = 0; chunk.size() < 200; ++j) {
      chunk += std::string(static_cast<std::size_t>((i * 7 + j * 13) % 50), 'a' + i % 26);
      chunk += '\n';
    }
    chunk.resize(200);
    text += chunk;
  }
  auto in = Internal::makeInputStream<ByteString>(
      [buffers, text, at = std::size_t{0}]() mutable -> std::optional<ByteString> {
        if (at == text.size()) return std::nullopt;
        std::size_t b = 0;
        while (b < buffers->busy.size() && buffers->busy[b]) ++b;
        if (b == buffers->busy.size()) throw std::logic_error("every buffer is in use");
        buffers->busy[b] = true;
        std::string& buffer = buffers->storage[b];
        buffer.replace(0, 200, text, at, 200);
        at += 200;
        auto owner = std::shared_ptr<const void>(
            &buffer, [buffers, b](const void*) { buffers->busy[b] = false; });
        ++buffers->produced;
        buffers->addresses.insert(buffer.data());
        return ByteString(std::move(owner), buffer.data(), 200);
      });
  auto split = lines(in);
  Strings got;
  while (std::optional<ByteString> line = split._read()) got.push_back(line->toString());
  EXPECT_EQ(got, linesOf(text));
  EXPECT_EQ(buffers->produced, 60);
  EXPECT_LE(buffers->addresses.size(), 4u);  // so the buffers were filled again
}

// The splitter keeps no chunk alive once it has cut the last line of it.
TEST(LinesFastPath, AChunkIsNotKeptAfterItsLastLine) {
  auto storage = std::make_shared<std::string>("first\nsecond\n");
  const std::weak_ptr<std::string> watch = storage;
  auto chunks = std::make_shared<std::vector<ByteString>>();
  chunks->push_back(ByteString("third\n"));
  chunks->emplace_back(storage, storage->data(), static_cast<std::int64_t>(storage->size()));
  storage.reset();
  auto in = Internal::makeInputStream<ByteString>([chunks]() -> std::optional<ByteString> {
    if (chunks->empty()) return std::nullopt;
    ByteString chunk = std::move(chunks->back());
    chunks->pop_back();
    return chunk;
  });
  auto split = lines(in);
  EXPECT_EQ(split._read()->toString(), "first");
  EXPECT_FALSE(watch.expired());  // "second\n" is still in the source
  EXPECT_EQ(split._read()->toString(), "second");
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(split._read()->toString(), "third");
}

// Both scans of the line feed index against a byte loop: buffers of every
// length up to a few blocks, at every offset from an alignment, with line
// feeds sparse, dense (more than four in a block) and everywhere.
TEST(LinesFastPath, TheIndexScansListEveryLineFeedInOrder) {
  using Pellam::ByteStreams::detail::LineFeedIndex;
  using Pellam::ByteStreams::detail::LineFeedLister;
  std::vector<std::pair<const char*, LineFeedLister>> listers{
      {"portable", Pellam::ByteStreams::detail::portableLineFeedLister()}};
  if (LineFeedLister avx2 = Pellam::ByteStreams::detail::avx2LineFeedLister()) {
    listers.emplace_back("avx2", avx2);
  }
  std::uint64_t x = 777;
  auto next = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  std::vector<const char*> got(1024 + LineFeedIndex::kSlack);
  for (int density : {0, 3, 40, 100}) {
    std::string buffer(400, 'x');
    for (char& c : buffer) c = static_cast<int>(next() % 100) < density ? '\n' : 'x';
    for (std::size_t from = 0; from < 20; ++from) {
      for (std::size_t len = 0; from + len <= buffer.size(); len += 1 + len / 8) {
        const char* p = buffer.data() + from;
        std::vector<const char*> want;
        for (std::size_t i = 0; i < len; ++i) {
          if (p[i] == '\n') want.push_back(p + i);
        }
        for (const auto& [name, list] : listers) {
          const int n = list(p, p + len, got.data());
          ASSERT_EQ(std::vector<const char*>(got.begin(), got.begin() + n), want)
              << name << ", density " << density << ", from " << from << ", length " << len;
        }
      }
    }
  }
}

}  // namespace
