// LineFeedIndex: where the line feeds of a chunk are, found a window at a
// time, for a splitter that cuts one line per read.
//
// Cutting line by line, a scan starts at every line and stops at its end: a
// loop whose trip count is the length of the line, which the processor
// cannot predict, so each line costs a mispredicted branch or two. The index
// instead scans a window of the chunk once, 64 bytes at a time without a
// branch per line feed, and lists every line feed in it; the splitter then
// takes one position per line.
//
// The index only answers "where is the first line feed of this chunk". It
// owns nothing of the stream: the chunk stays where it is and the splitter
// cuts it as before, so what a reader of the stream sees is unchanged. The
// answer for a chunk is taken from the list only when the chunk starts
// exactly where the previous answer said the next line would, and ends where
// the indexed chunk ended; any other chunk (one pushed back, the rest of a
// chunk another reader has cut) is indexed afresh. The index holds a copy of
// the chunk it lists, so that storage cannot be freed and reused for other
// bytes while positions into it are kept; it lets go of it once the rest of
// the chunk has no line feed, or when told to (forget). (An answer past the
// end of a shorter chunk over the same bytes only sends the splitter to its
// general path, which scans again.)
//
// One index per splitter, for one thread.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Pellam::ByteStreams::detail {

// The scans the index chooses from: each lists the line feeds of [p, stop)
// at out, in order, and returns how many; it may write LineFeedIndex::kSlack
// positions beyond those. The AVX2 one is null where the processor (or the
// build) has none; the index takes it when it is there.
using LineFeedLister = int (*)(const char* p, const char* stop, const char** out);
LineFeedLister portableLineFeedLister() noexcept;
LineFeedLister avx2LineFeedLister() noexcept;

class LineFeedIndex {
 public:
  // The index of the first line feed of `chunk`, or chunk.size() if it has
  // none. Reads only bytes of `chunk`.
  [[gnu::always_inline]] std::int64_t find(const ByteString& chunk) {
    const char* from = chunk.data();
    if (from != next_ || from + chunk.size() != end_) restart(chunk);
    for (;;) {
      if (at_ < count_) {
        const char* feed = positions_[static_cast<std::size_t>(at_++)];
        next_ = feed + 1;
        return feed - from;
      }
      if (scanned_ == end_) {
        forget();
        return chunk.size();
      }
      scanWindow();
    }
  }

  // Lets go of the chunk indexed (the next find indexes afresh).
  void forget() {
    held_ = ByteString();
    next_ = end_ = scanned_ = nullptr;
    at_ = count_ = 0;
  }

 private:
  static constexpr std::int64_t kWindow = 1024;  // bytes indexed per scan

 public:
  // Room the scan may write beyond the positions it lists.
  static constexpr int kSlack = 8;

 private:
  [[gnu::noinline]] void restart(const ByteString& chunk) {
    held_ = chunk;
    next_ = chunk.data();
    end_ = chunk.data() + chunk.size();
    scanned_ = next_;
    at_ = count_ = 0;
  }

  // Lists the line feeds of the next window, [scanned_, scanned_ + kWindow)
  // cut at end_ (Split.cpp).
  void scanWindow();

  ByteString held_;                // the chunk indexed (keeps its storage alive)
  const char* next_ = nullptr;     // where the next line starts, if the chunk was cut as answered
  const char* end_ = nullptr;      // the end of the chunk indexed
  const char* scanned_ = nullptr;  // every line feed before it is listed
  int at_ = 0;                     // the next position to answer
  int count_ = 0;                  // positions listed
  std::array<const char*, kWindow + kSlack> positions_{};  // written ahead of the count
};

}  // namespace Pellam::ByteStreams::detail

#pragma GCC visibility pop
