/*
 * Checks the strict byte string and its lazy, chunked counterpart through what can be observed:
 * bytes, data pointers, buffer lifetime and producer calls. Equal addresses prove that slicing and
 * trivial appends share a buffer, while an expired weak pointer proves that a copy does not. The
 * lazy tests count how far a producer has advanced, which shows when chunks are pulled and that
 * they are remembered. No test depends on another, so they can run in any order.
 */
#include <pellam/ByteString/ByteString.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

using Pellam::ByteString;
using Pellam::LazyByteString;

namespace {

TEST(ByteString, SlicesShareStorageAndClampTheirBounds) {
  const ByteString s("hello world");
  struct Case {
    std::int64_t k;
    std::string take, drop;
  };
  // The cut is clamped to 0..11: -3 acts as 0 and 99 as 11, so neither end is an error.
  for (const Case& c :
       {Case{-3, "", "hello world"}, Case{0, "", "hello world"}, Case{5, "hello", " world"},
        Case{11, "hello world", ""}, Case{99, "hello world", ""}}) {
    auto [a, b] = s.splitAt(c.k);
    EXPECT_EQ(a.view(), c.take) << c.k;
    EXPECT_EQ(b.view(), c.drop) << c.k;
    // Only a non-empty piece is held to sharing storage; where an empty one points is left open.
    if (!a.empty()) {
      EXPECT_EQ(a.data(), s.data());
    }
    // Equal end pointers show that the suffix is the tail of the same buffer.
    if (!b.empty()) {
      EXPECT_EQ(b.data() + b.size(), s.data() + s.size());
    }
    // The rvalue forms give the same bytes.
    EXPECT_EQ(ByteString(s).take(c.k), a);
    EXPECT_EQ(ByteString(s).drop(c.k), b);
  }
  EXPECT_EQ(s.slice(6, 3).view(), "wor");
  // Only 5 bytes follow offset 6, so the length 100 is cut to 5.
  EXPECT_EQ(s.slice(6, 100).view(), "world");
}

TEST(ByteString, MovedFromValueIsEmpty) {
  ByteString a("abc");
  ByteString b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.view(), "");
  ByteString c("x");
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.view(), "abc");
  // The rvalue form moves the buffer out of c, so c ends up empty although only a slice was asked
  // for.
  ByteString d = std::move(c).drop(1);
  EXPECT_EQ(d.view(), "bc");
  EXPECT_TRUE(c.empty());  // NOLINT(bugprone-use-after-move)
  // Also when the slice is empty or whole.
  for (std::int64_t k : {-1, 0, 2, 5}) {
    // With k at -1 or 0, drop keeps everything and take nothing; with 2 or 5 it is the reverse. A
    // shortcut for either result must still empty its source.
    ByteString e("xy"), f("xy");
    (void)std::move(e).drop(k);
    (void)std::move(f).take(k);
    EXPECT_TRUE(e.empty() && f.empty()) << k;  // NOLINT(bugprone-use-after-move)
  }
}

TEST(ByteString, CopyDetachesFromTheLargerBuffer) {
  auto big = std::make_shared<std::string>(1000, 'x');
  ByteString slice = ByteString(big, big->data(), 1000).slice(10, 3);
  ByteString detached = slice.copy();
  std::weak_ptr<std::string> watch = big;
  // Both remaining owners, big and slice, must go before the check, or the buffer would live on
  // whatever copy() did.
  big.reset();
  slice = ByteString();
  EXPECT_TRUE(watch.expired());  // the copy does not keep the 1000 bytes alive
  EXPECT_EQ(detached.view(), "xxx");
}

TEST(ByteString, AppendAndConcat) {
  const ByteString a("ab"), b("cd"), empty;
  EXPECT_EQ(ByteString::append(a, b).view(), "abcd");
  EXPECT_EQ(ByteString::append(a, empty).data(), a.data());  // not copied
  EXPECT_EQ(ByteString::append(empty, b).data(), b.data());
  EXPECT_EQ(ByteString::concat({a, empty, b, a}).view(), "abcdab");
  EXPECT_TRUE(ByteString::concat(std::vector<ByteString>{}).empty());
  // The callback gets the new buffer and its length and fills it in place: 'a' + 0, 1, 2 gives
  // "abc".
  EXPECT_EQ(ByteString::create(3,
                               [](char* p, std::int64_t n) {
                                 for (std::int64_t i = 0; i < n; ++i)
                                   p[i] = static_cast<char>('a' + i);
                               })
                .view(),
            "abc");
}

TEST(ByteString, ComparesBytesAsUnsigned) {
  EXPECT_EQ(ByteString("abc"), ByteString("abc"));
  EXPECT_NE(ByteString("abc"), ByteString("abd"));
  EXPECT_LT(ByteString("ab"), ByteString("abc"));
  EXPECT_LT(ByteString("\x7f"), ByteString("\x80"));  // 0x80 sorts after 0x7f
  // The explicit length keeps the NUL byte, which a C string would end at. The empty string is
  // then a proper prefix and sorts first.
  EXPECT_LT(ByteString(""), ByteString(std::string_view("\0", 1)));
  const ByteString s("same");
  EXPECT_EQ(s <=> s.take(4), std::strong_ordering::equal);
  // A slice at offset 1 must hash like a fresh value with the same bytes, or set lookups by slice
  // would miss.
  EXPECT_EQ(std::hash<ByteString>()(ByteString("k")),
            std::hash<ByteString>()(ByteString("xk").drop(1)));
  std::unordered_set<ByteString> set{ByteString("a"), ByteString("b")};
  EXPECT_EQ(set.count(ByteString("ab").take(1)), 1u);
}

TEST(ByteString, Latin1RoundTrip) {
  std::u32string all;
  for (char32_t c = 0; c < 256; ++c) all.push_back(c);
  ByteString bytes = ByteString::fromLatin1(all);
  ASSERT_EQ(bytes.size(), 256);
  // A signed byte would read as -56 here.
  EXPECT_EQ(bytes[200], 200);
  EXPECT_EQ(bytes.toLatin1(), all);
  // U+0100 is 256, the first code point that does not fit in a byte.
  EXPECT_THROW(ByteString::fromLatin1(U"\u0100"), std::invalid_argument);
  std::ostringstream os;
  os << ByteString("a\nb");
  EXPECT_EQ(os.str(), "a\nb");
}

TEST(ByteString, ReferenceCountSurvivesThreads) {
  const ByteString shared("payload");
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // Each pass makes and destroys a slice of the one shared buffer, of 7, 6 or 5 bytes in
        // turn.
        ByteString copy = shared.drop(i % 3);
        if (copy.size() != 7 - i % 3) ++bad;
      }
    });
  }
  // The threads hold references to shared and bad, so they must finish before bad is read and both
  // go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(LazyByteString, ProducesChunksOnDemandAndDropsEmptyOnes) {
  int produced = 0;
  std::vector<std::string> source{"ab", "", "c"};
  LazyByteString lazy = LazyByteString::fromProducer([&]() -> std::optional<ByteString> {
    if (produced == static_cast<int>(source.size())) return std::nullopt;
    return ByteString(source[produced++]);
  });
  EXPECT_EQ(produced, 0);
  auto it = lazy.begin();
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(it->view(), "ab");
  ++it;
  // The single step pulled both "" and "c", taking the count from 1 to 3. The end signal later
  // leaves it at 3.
  EXPECT_EQ(produced, 3);  // the empty chunk is skipped
  EXPECT_EQ(it->view(), "c");
  ++it;
  EXPECT_EQ(it, lazy.end());
  // Traversing again replays the remembered chunks.
  EXPECT_EQ(lazy.toStrict().view(), "abc");
  EXPECT_EQ(produced, 3);
}

TEST(LazyByteString, LongListIsDestroyedWithoutDeepRecursion) {
  std::vector<ByteString> chunks(1'000'000, ByteString("x"));
  // Holding the list by pointer lets the test choose the moment of destruction.
  auto lazy = std::make_unique<LazyByteString>(std::move(chunks));
  EXPECT_EQ(lazy->size(), 1'000'000);
  lazy.reset();  // would overflow the stack if cells were freed recursively
}

}  // namespace
