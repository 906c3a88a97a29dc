// writeBehind: chunks, flushes and the end reach the sink in order, each
// once, on the stream's thread; memory stays within the buffer; a sink's
// failure comes out of a later call and loses nothing; no thread outlives
// the stream.
#include "support/SystemFixtures.hpp"

#include <pellam/Concurrent.hpp>
#include <pellam/pellam.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pellam::ByteString;
using Pellam::OutputStream;
using Pellam::Concurrent::writeBehind;

// What a sink was offered: each chunk as text ("" for a flush), "<end>" for
// the end; and on which threads.
struct Offers {
  std::mutex mutex;
  std::vector<std::string> items;
  std::vector<std::thread::id> threads;
  std::vector<std::size_t> failOn;  // offers (numbered from 0) that throw
  std::size_t offered = 0;

  OutputStream<ByteString> sink() {
    return Pellam::makeOutputStream<ByteString>([this](std::optional<ByteString> c) {
      std::lock_guard lock(mutex);
      items.push_back(c ? std::string(c->view()) : "<end>");
      threads.push_back(std::this_thread::get_id());
      const std::size_t n = offered++;
      for (std::size_t f : failOn) {
        if (f == n) throw std::runtime_error("sink failed on offer " + std::to_string(n));
      }
    });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return items;
  }
};

// Chunks to write: "" is a flush.
std::vector<std::string> someChunks(unsigned seed, int count) {
  std::mt19937 random(seed);
  std::vector<std::string> chunks;
  for (int i = 0; i < count; ++i) {
    const int kind = static_cast<int>(random() % 8);
    if (kind == 0) {
      chunks.emplace_back();
    } else {
      const std::size_t size = kind == 7 ? 5000 + random() % 5000 : 1 + random() % 40;
      chunks.push_back(PellamTest::patternBytes(size, static_cast<unsigned>(i + 1)));
    }
  }
  return chunks;
}

TEST(WriteBehind, OffersEveryChunkFlushAndTheEndInOrderOnItsOwnThread) {
  for (std::int64_t buffer : {std::int64_t{1}, std::int64_t{100}, std::int64_t{1} << 20}) {
    SCOPED_TRACE(buffer);
    Offers offers;
    const std::vector<std::string> chunks = someChunks(static_cast<unsigned>(buffer), 300);
    OutputStream<ByteString> out = writeBehind(offers.sink(), buffer);
    std::size_t flushes = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      Pellam::write(ByteString(chunks[i]), out);
      if (chunks[i].empty()) {
        ++flushes;
        // A flush returns once the sink has taken everything up to it.
        EXPECT_EQ(offers.seen().size(), i + 1);
      }
    }
    Pellam::write(std::nullopt, out);
    Pellam::write(ByteString("after the end"), out);
    std::vector<std::string> expected = chunks;
    expected.push_back("<end>");
    EXPECT_EQ(offers.seen(), expected);
    ASSERT_GT(flushes, 0u);
    for (std::thread::id id : offers.threads) EXPECT_NE(id, std::this_thread::get_id());
  }
}

// What was written and not yet offered to the sink stays within the bounds,
// in bytes and in chunks, whatever the speeds of the two sides.
TEST(WriteBehind, HoldsNoMoreThanItsBounds) {
  struct Case {
    const char* name;
    std::int64_t bufferBytes;
    std::int64_t maxChunks;
    std::int64_t chunk;
    std::int64_t mostBytes;  // queued and being written
  };
  const Case cases[] = {{"bytes bound", 3000, 1000, 1000, 3000 + 2 * 1000},
                        {"chunks bound", 1 << 20, 3, 100, 4 * 100},
                        {"chunk larger than the buffer", 500, 1000, 2000, 2 * 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::int64_t> accepted{0};  // bytes whose write has returned
    std::int64_t delivered = 0;
    std::int64_t mostHeld = 0;
    int calls = 0;
    OutputStream<ByteString> sink =
        Pellam::makeOutputStream<ByteString>([&](std::optional<ByteString> chunk) {
          if (!chunk) return;
          mostHeld = std::max(mostHeld, accepted.load() - delivered);
          if (++calls % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          delivered += chunk->size();
        });
    OutputStream<ByteString> out = writeBehind(sink, c.bufferBytes, c.maxChunks);
    const std::string chunk(static_cast<std::size_t>(c.chunk), 'x');
    for (int i = 0; i < 200; ++i) {
      Pellam::write(ByteString(chunk), out);
      accepted += c.chunk;
    }
    Pellam::write(std::nullopt, out);
    EXPECT_EQ(delivered, 200 * c.chunk);
    EXPECT_LE(mostHeld, c.mostBytes);
    EXPECT_GE(mostHeld, c.chunk);  // the caller did run ahead of the sink
  }
}

// A sink that throws: the exception comes out of a later call, once; the
// caller goes on, and every item is offered exactly once, in order (the
// one the sink threw on counts as taken).
TEST(WriteBehind, ASinkFailureIsReportedOnceAndLosesNothing) {
  struct Case {
    const char* name;
    std::vector<std::size_t> failOn;
  };
  const std::vector<std::string> chunks = someChunks(7, 60);
  const std::size_t endOffer = chunks.size();
  const Case cases[] = {
      {"the first chunk", {0}}, {"a middle chunk", {23}},
      {"two chunks", {5, 40}},  {"a flush", {}},
      {"the end", {endOffer}},  {"the last chunk and the end", {endOffer - 1, endOffer}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Offers offers;
    offers.failOn = c.failOn;
    if (c.failOn.empty()) {  // the first flush
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].empty()) {
          offers.failOn.push_back(i);
          break;
        }
      }
      ASSERT_FALSE(offers.failOn.empty());
    }
    OutputStream<ByteString> out = writeBehind(offers.sink(), 64);
    int thrown = 0;
    for (const std::string& chunk : chunks) {
      try {
        Pellam::write(ByteString(chunk), out);
      } catch (const std::runtime_error& e) {
        ++thrown;
        EXPECT_NE(std::string(e.what()).find("sink failed on offer"), std::string::npos);
      }
    }
    try {
      Pellam::write(std::nullopt, out);
    } catch (const std::runtime_error&) {
      ++thrown;
    }
    // Every failure is reported, at most one per call: the end reports the
    // first of those still unreported.
    EXPECT_GE(thrown, 1);
    EXPECT_LE(thrown, static_cast<int>(offers.failOn.size()));
    std::vector<std::string> expected = chunks;
    expected.push_back("<end>");
    EXPECT_EQ(offers.seen(), expected);
  }
}

// Dropped without an end, the stream writes what it holds and is gone:
// its thread with it. After a failure nobody has seen, it offers nothing
// more.
TEST(WriteBehind, DroppedItWritesWhatItHoldsAndLeavesNoThread) {
  const int threadsBefore = PellamTest::threadCount();
  for (bool failed : {false, true}) {
    SCOPED_TRACE(failed);
    Offers offers;
    if (failed) offers.failOn = {0};
    std::atomic<bool> release{false};
    OutputStream<ByteString> gate =
        Pellam::makeOutputStream<ByteString>([&](std::optional<ByteString> c) {
          while (!release.load()) std::this_thread::yield();
          Pellam::write(std::move(c), offers.sink());
        });
    {
      OutputStream<ByteString> out = writeBehind(gate, 1 << 20);
      for (const char* piece : {"one", "two", "three"}) Pellam::write(ByteString(piece), out);
      release = true;
    }
    if (failed)
      EXPECT_EQ(offers.seen(), (std::vector<std::string>{"one"}));
    else
      EXPECT_EQ(offers.seen(), (std::vector<std::string>{"one", "two", "three"}));
  }
  EXPECT_EQ(PellamTest::threadCount(), threadsBefore);
}

// Many short streams, a one-byte buffer, random flushes: the hand-offs
// between the two threads in every order they can take. A lost wake-up
// shows as a hang (the test's bound), a race as wrong output.
TEST(WriteBehind, ManyShortStreamsNeverHangOrReorder) {
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> seen;
    OutputStream<ByteString> sink = Pellam::makeOutputStream<ByteString>(
        [&](std::optional<ByteString> c) { seen.push_back(c ? std::string(c->view()) : "<end>"); });
    OutputStream<ByteString> out = writeBehind(sink, 1);
    std::vector<std::string> expected;
    const int n = static_cast<int>(random() % 6);
    for (int i = 0; i < n; ++i) {
      std::string chunk = random() % 4 == 0 ? "" : std::string(1 + random() % 3, char('a' + i));
      expected.push_back(chunk);
      Pellam::write(ByteString(chunk), out);
    }
    expected.push_back("<end>");
    Pellam::write(std::nullopt, out);
    ASSERT_EQ(seen, expected) << "round " << round;
  }
}

}  // namespace
