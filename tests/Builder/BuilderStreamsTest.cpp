// Builder streams: when chunks reach the sink, what they hold, and how the
// two buffer strategies differ.
#include <pellam/Builder.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using Pellam::BuilderBuffer;
using Pellam::Builder;
using Pellam::BuildSignal;
using Pellam::ByteString;
using Pellam::OutputStream;
namespace BS = Pellam::BuilderStreams;

namespace {

// What reached the sink: the chunk copied at the time of its write, and the
// chunk itself (a view that may be overwritten later); nullopt for the end.
struct Sink {
  std::vector<std::optional<std::string>> copies;
  std::vector<ByteString> kept;
  OutputStream<ByteString> stream() {
    return OutputStream<ByteString>([this](std::optional<ByteString> v) {
      copies.push_back(v ? std::optional<std::string>(v->toString()) : std::nullopt);
      if (v) kept.push_back(*v);
    });
  }
};

using Items = std::vector<std::optional<std::string>>;
const std::nullopt_t End = std::nullopt;

OutputStream<Builder> fresh(std::int64_t size, Sink& sink) {
  return BS::builderStreamWith(Pellam::freshBufferStrategy(size), sink.stream());
}

TEST(BuilderStream, SmallBuildersBecomeOneChunk) {
  Sink sink;
  auto out = BS::builderStream(sink.stream());
  out._write(Builder::decimal(12));
  out._write(Builder::character(' '));
  out._write(Builder::string("abc"));
  EXPECT_TRUE(sink.copies.empty()) << "nothing passed on before the end";
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"12 abc", End}));
}

TEST(BuilderStream, EndOfStream) {
  Sink never;
  auto a = BS::builderStream(never.stream());
  a._write(std::nullopt);
  a._write(std::nullopt);
  a._write(Builder::string("late"));
  EXPECT_EQ(never.copies, (Items{End}));
}

TEST(BuilderStream, Flushes) {
  Sink sink;
  auto out = BS::builderStream(sink.stream());
  out._write(Builder::flush());  // nothing pending: only the empty chunk
  out._write(Builder::string("one"));
  out._write(Builder::flush());
  out._write(Builder::flush());
  out._write(Builder::string("two"));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"", "one", "", "", "two", End}));
}

TEST(BuilderStream, InsertedByteStringIsItsOwnChunkAfterThePendingBytes) {
  Sink sink;
  auto out = BS::builderStream(sink.stream());
  const ByteString big(std::string(9000, 'B'));
  out._write(Builder::string("pending"));
  out._write(Builder::byteString(big) + Builder::string("after"));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"pending", std::string(9000, 'B'), "after", End}));
  EXPECT_TRUE(sink.kept[1].sameSlice(big)) << "passed on without a copy";
}

TEST(BuilderStream, BuilderLargerThanTheBufferGivesOneChunkPerBuffer) {
  Sink sink;
  auto out = fresh(10, sink);
  out._write(Builder::string("abc"));
  out._write(Builder::string(std::string(25, 'x')));
  EXPECT_EQ(sink.copies, (Items{"abcxxxxxxx", "xxxxxxxxxx"}));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"abcxxxxxxx", "xxxxxxxxxx", "xxxxxxxx", End}));
}

TEST(BuilderStream, NumbersAreNeverSplitWrongly) {
  Sink sink;
  auto out = fresh(7, sink);
  std::string expected;
  for (std::int64_t i = -500; i < 500; i += 7) {
    out._write(Builder::decimal(i * 1000003) + Builder::character(';'));
    expected += std::to_string(i * 1000003) + ';';
  }
  out._write(std::nullopt);
  std::string got;
  for (const auto& c : sink.copies) {
    if (c) {
      EXPECT_LE(c->size(), 7u);
      got += *c;
    }
  }
  EXPECT_EQ(got, expected);
}

TEST(BuilderStream, AskingForMoreRoomThanTheBufferWithNothingPending) {
  Sink sink;
  auto out = fresh(8, sink);
  Builder needy = Builder::fromStep([](char* b, char* e) -> BuildSignal {
    if (e - b < 20) {
      return BuildSignal::bufferFull(b, 20, Builder::fromStep([](char* b2, char* e2) {
                                       EXPECT_GE(e2 - b2, 20);
                                       std::memset(b2, 'n', 20);
                                       return BuildSignal::done(b2 + 20);
                                     }));
    }
    std::memset(b, 'n', 20);
    return BuildSignal::done(b + 20);
  });
  out._write(needy);
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"", std::string(20, 'n'), End}));
}

TEST(BuilderStream, FreshBuffersKeepEveryChunkIntact) {
  Sink sink;
  auto out = fresh(16, sink);
  for (int i = 0; i < 50; ++i) {
    out._write(Builder::string("chunk" + std::to_string(i)));
    if (i % 3 == 0) out._write(Builder::flush());
  }
  out._write(std::nullopt);
  std::string copied, kept;
  for (const auto& c : sink.copies) copied += c.value_or("");
  for (const auto& c : sink.kept) kept += c.toString();
  EXPECT_EQ(kept, copied);
}

TEST(UnsafeBuilderStream, ReusesOneBuffer) {
  Sink sink;
  int allocations = 0;
  auto out = BS::unsafeBuilderStream(
      [&allocations] {
        ++allocations;
        return BuilderBuffer::allocate(8);
      },
      sink.stream());
  out._write(Builder::string("AAAAAAAA"));
  out._write(Builder::string("BBBBBBBB"));
  out._write(Builder::string("CC"));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"AAAAAAAA", "BBBBBBBB", "CC", End}));
  EXPECT_EQ(allocations, 1);
  // A sink that kept views instead of copying sees them overwritten.
  EXPECT_EQ(sink.kept[0].toString(), "CCBBBBBB");
  EXPECT_EQ(sink.kept[0].data(), sink.kept[1].data());
}

TEST(UnsafeBuilderStream, GrowsWhenABuilderNeedsMoreRoom) {
  Sink sink;
  auto out = BS::unsafeBuilderStream([] { return BuilderBuffer::allocate(4); }, sink.stream());
  out._write(Builder::string("ab"));
  out._write(Builder::fromStep([](char* b, char* e) -> BuildSignal {
    if (e - b < 10) {
      return BuildSignal::bufferFull(b, 10, Builder::string("0123456789"));
    }
    return BuildSignal::done(b);
  }));
  out._write(std::nullopt);
  EXPECT_EQ(sink.copies, (Items{"ab", "0123456789", End}));
}

TEST(BuilderStream, SinkFailureLeavesThePendingBytesOfBefore) {
  bool fail = true;
  std::vector<std::string> got;
  auto out = BS::builderStreamWith(
      Pellam::freshBufferStrategy(4), OutputStream<ByteString>([&](std::optional<ByteString> v) {
        if (v && fail) throw std::runtime_error("sink down");
        if (v) got.push_back(v->toString());
      }));
  out._write(Builder::string("ab"));
  EXPECT_THROW(out._write(Builder::string("cdefgh")), std::runtime_error);
  fail = false;
  out._write(std::nullopt);
  EXPECT_EQ(got, (std::vector<std::string>{"ab"}));
}

}  // namespace
