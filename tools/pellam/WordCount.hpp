// Line and word counts of a byte stream taken chunk by chunk, in constant
// memory: a word is a maximal run of bytes other than the separators 9-13
// (tab, line feed, vertical tab, form feed, carriage return) and 32 (space);
// every other byte, whatever it encodes, belongs to a word. The only state
// carried from one chunk to the next is whether the last byte was a
// separator, so a word cut by a chunk boundary counts once.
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
