// Line and word counts of a byte stream taken chunk by chunk, in constant
// memory, as wc counts them in the C locale. Each byte is of one of three
// kinds:
//   separators: 9-13 (tab, line feed, vertical tab, form feed, carriage
//     return) and 32 (space): they end a word;
//   word bytes: the other printable ones, 33-126: a word holds at least one;
//   the rest (other control bytes, 127, every byte from 128): neither
//     starts, ends nor makes a word, so 'a\x01b' is one word and '\x01'
//     none.
// A word starts at a word byte whose nearest byte before it that is not of
// the third kind is a separator, or that has none. The only state carried
// from one chunk to the next is whether that nearest byte was a separator,
// so a word cut by a chunk boundary counts once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PellamTool {

class WordCounter {
 public:
  void add(const std::uint8_t* bytes, std::size_t size);
  std::int64_t lines() const { return lines_; }
  std::int64_t words() const { return words_; }

 private:
  std::int64_t lines_ = 0;
  std::int64_t words_ = 0;
  bool afterSeparator_ = true;  // the start of the input counts as after one
};

}  // namespace PellamTool
