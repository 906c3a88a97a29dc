// splitOn, lines and words against a split of the whole input, and the
// bounded forms' promise that nothing is lost when a piece is too long.
// Settings bytes: the delimiter for splitOn (folded onto a few bytes so
// that it occurs often), and the limit for linesBounded (0..63).
// Checked, however the input is cut:
//   - splitOn and lines give the reference pieces (no chunks: no piece at
//     all; otherwise one more piece than there are delimiters), lines also
//     over a source that does not lend its chunks and over a locking one;
//   - words gives the non-empty runs of non-space bytes;
//   - linesBounded gives the lines up to the first too long one, then throws
//     PieceTooLongException with that line's bytes and everything after them
//     still readable from the source, and throws again when read again;
//   - unlines and unwords join the pieces back.
#include "FuzzInput.hpp"
#include "support/FaultInjection.hpp"

#include <pellam/ByteString/Exceptions.hpp>
#include <pellam/ByteString/Split.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/List/List.hpp>

namespace {

using Pellam::ByteString;
using PellamFuzz::fuzzCheck;

std::vector<std::string> referenceSplit(std::string_view s, bool anyChunk, char delimiter) {
  std::vector<std::string> pieces;
  if (!anyChunk) return pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == delimiter) {
      pieces.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

std::vector<std::string> referenceWords(std::string_view s) {
  std::vector<std::string> words;
  std::string current;
  for (char c : s) {
    if (Pellam::ByteStreams::isSpaceByte(static_cast<unsigned char>(c))) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(current);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> settings = PellamFuzz::takeSettings(data, size, 2);
  static constexpr char delimiters[] = {' ', '\n', '\0', 'a', '\xFF', '\t', ',', '\xA0'};
  const char delimiter = delimiters[settings[0] % sizeof delimiters];
  const std::int64_t limit = settings[1] % 64;
  PellamFuzz::ChunkedInput input = PellamFuzz::chunkInput(data, size);
  const bool anyChunk = !input.chunks.empty();
  const std::string where = PellamTest::printable(input.payload);
  using namespace Pellam::ByteStreams;

  const auto byDelimiter = PellamTest::drain(
      splitOn([delimiter](unsigned char b) { return b == static_cast<unsigned char>(delimiter); },
              Pellam::List::fromList(input.chunks)));
  fuzzCheck(byDelimiter == referenceSplit(input.payload, anyChunk, delimiter),
            "splitOn differs from the reference", where);

  const auto lineList = PellamTest::drain(lines(Pellam::List::fromList(input.chunks)));
  const auto expectedLines = referenceSplit(input.payload, anyChunk, '\n');
  fuzzCheck(lineList == expectedLines, "lines differs from the reference", where);
  // The same through a source that does not lend its chunks (its read and
  // push-back only), and through a locking wrapper, which lends them under
  // its lock.
  const auto plain = PellamTest::FaultySource<ByteString>(input.chunks).stream();
  fuzzCheck(PellamTest::drain(lines(plain)) == expectedLines, "lines over a plain source differs",
            where);
  const auto locking = Pellam::Internal::lockingInputStream(Pellam::List::fromList(input.chunks));
  fuzzCheck(PellamTest::drain(lines(locking)) == expectedLines,
            "lines over a locking source differs", where);

  const auto wordList = PellamTest::drain(words(Pellam::List::fromList(input.chunks)));
  fuzzCheck(wordList == referenceWords(input.payload), "words differs from the reference", where);

  // Bounded lines: the same up to the first long line, then nothing lost.
  auto source = Pellam::List::fromList(input.chunks);
  auto bounded = linesBounded(limit, source);
  std::size_t consumed = 0;  // input bytes of the lines read, delimiters included
  std::size_t index = 0;
  bool threw = false;
  try {
    while (std::optional<ByteString> line = bounded._read()) {
      fuzzCheck(index < expectedLines.size() && line->view() == expectedLines[index],
                "linesBounded gives another line", where);
      consumed += expectedLines[index].size() + 1;
      ++index;
    }
    fuzzCheck(index == expectedLines.size(), "linesBounded ends early", where);
  } catch (const Pellam::PieceTooLongException&) {
    threw = true;
  }
  std::size_t firstLong = expectedLines.size();
  for (std::size_t i = 0; i < expectedLines.size(); ++i) {
    if (static_cast<std::int64_t>(expectedLines[i].size()) > limit) {
      firstLong = i;
      break;
    }
  }
  fuzzCheck(threw == (firstLong < expectedLines.size()),
            "linesBounded throws iff a line is too long",
            where + "\nlimit " + std::to_string(limit));
  if (threw) {
    fuzzCheck(index == firstLong, "linesBounded throws at another line", where);
    bool again = false;
    try {
      bounded._read();
    } catch (const Pellam::PieceTooLongException&) {
      again = true;
    }
    fuzzCheck(again, "linesBounded does not throw again at the same long line", where);
    std::string rest;
    while (std::optional<ByteString> c = source._read()) rest.append(c->view());
    fuzzCheck(rest == input.payload.substr(std::min(consumed, input.payload.size())),
              "bytes lost or duplicated after a line was too long",
              where + "\nrest " + PellamTest::printable(rest));
  }

  // Joining back.
  std::vector<ByteString> pieces(lineList.begin(), lineList.end());
  auto joinedLines = Pellam::List::outputToList<ByteString>([&](auto out) {
    auto sink = unlines(out);
    Pellam::List::writeList(pieces, sink);
    sink._write(std::nullopt);
  });
  std::string expectedJoin;
  for (const auto& l : lineList) expectedJoin += l + '\n';
  fuzzCheck(PellamTest::joinBytes(joinedLines) == expectedJoin, "unlines joins otherwise");
  std::vector<ByteString> wordPieces(wordList.begin(), wordList.end());
  auto joinedWords = Pellam::List::outputToList<ByteString>([&](auto out) {
    auto sink = unwords(out);
    Pellam::List::writeList(wordPieces, sink);
    sink._write(std::nullopt);
  });
  std::string expectedWords;
  for (std::size_t i = 0; i < wordList.size(); ++i) expectedWords += (i ? " " : "") + wordList[i];
  fuzzCheck(PellamTest::joinBytes(joinedWords) == expectedWords, "unwords joins otherwise");
  return 0;
}
