// One harness for every stack of input transformers: the source at the
// bottom throws once, at a chosen read, the reader at the top catches the
// failure and reads on, and what it was given is compared with what the same
// reader gets from the same chunks when nothing fails.
//
// The rule checked: when the source throws, nothing already read is lost and
// nothing is delivered twice. The read that meets the failure either delivers
// nothing or delivers what it had and lets the failure surface on the next
// read; either way the values delivered, put together, are the values of the
// run without the failure (for byte streams their bytes; for streams whose
// values are units of their own, such as lines or parsed numbers, the values
// themselves). The failure reaches the reader exactly once: a layer that
// latches it, and fails every read after, breaks the rule (latching is for
// errors of the data only, and the strict UTF-8 decoder here shows that such
// an error does not stop the stream either).
//
// Each stack is run over several cuttings of its input, each cut inside a
// larger buffer (see Chunking.hpp), failing at every read of the run without
// failure or, for long runs, a spread of them that keeps the first and last
// reads, and at some of them twice in a row. Byte stacks also run with a
// reader that pushes back the tail of every third chunk it gets, and value
// stacks with one that pushes back every third value whole, so that
// push-back meets the failure too.
#include <pellam/ByteString.hpp>
#include <pellam/Combinators.hpp>
#include <pellam/Concurrent.hpp>
#include <pellam/Debug.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Parse.hpp>
#include <pellam/Text.hpp>
#include <pellam/Vector.hpp>
#include <pellam/Zlib.hpp>

#include "support/Chunking.hpp"
#include "support/FaultInjection.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pellam::ByteString;
using Pellam::InputStream;
using PellamTest::Chunks;
using PellamTest::FaultySource;
using PellamTest::InjectedFault;

// ---- Inputs ----------------------------------------------------------------

// Lines of words with commas, tabs, CRLF ends, multi-byte characters, an
// over-long line, occurrences of "needle" (some overlapping a false start).
std::string textInput() {
  std::string s;
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  static const char* const words[] = {"alpha",    "b\xC3\xA9ta", "needle",
                                      "neneedle", "x",           "\xF0\x9F\x98\x80smile",
                                      "12",       "gamma,delta", "\xE2\x82\xAC"};
  for (int line = 0; line < 26; ++line) {
    const int n = static_cast<int>(next() % 7);
    for (int w = 0; w < n; ++w) {
      if (w) s += (next() % 5 == 0) ? "\t" : " ";
      s += words[next() % 9];
    }
    if (line == 12) s += std::string(150, 'L');
    s += (line % 7 == 3) ? "\r\n" : "\n";
    if (line % 11 == 5) s += "\n";
  }
  return s + "tail without newline";
}

std::string numbersInput() {
  std::string s;
  for (int i = 0; i < 80; ++i) s += std::to_string(i * 7919 % 100003) + (i % 9 == 0 ? "\n  " : " ");
  return s;
}

// Text with ill-formed UTF-8 here and there: a stray continuation byte, a
// truncated sequence, an overlong encoding, a lone surrogate.
std::string badUtf8Input() {
  std::string s;
  for (int i = 0; i < 25; ++i) {
    s += "ok \xC3\xA9t\xC3\xA9 ";
    switch (i % 4) {
      case 0:
        s += "\x80";
        break;
      case 1:
        s += "\xE2\x82";
        break;
      case 2:
        s += "\xC0\xAF";
        break;
      default:
        s += "\xED\xA0\x80";
        break;
    }
    s += "\xF0\x9F\x98\x80 end\n";
  }
  return s;
}

// deflate with the given window bits (15 zlib, 31 gzip).
std::string deflateAll(const std::string& data, int windowBits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::vector<char> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const std::size_t produced = z.total_out;
  deflateEnd(&z);
  return std::string(out.data(), produced);
}

// The input twice over, as two members or two streams back to back.
std::string twice(const std::string& compressed) { return compressed + compressed; }

// ---- Readers ---------------------------------------------------------------

// A reader over a stack: each call gives the next value, rendered as a
// string, or nullopt at the end; a failure of the source reaches it as
// InjectedFault.
using Step = std::function<std::optional<std::string>()>;
using Build = std::function<Step(InputStream<ByteString>)>;
using ByteStack = std::function<InputStream<ByteString>(InputStream<ByteString>)>;

enum class Compare { Values, Bytes, Runs };

// What a reader step gives when it has taken nothing (it pushed back what
// it read): not a value of the output.
const std::string kNothing = "<nothing>";

// Reads the values of a stack, each rendered; when pushingBack, every third
// value read is pushed back whole, to be read again by the next step, with
// whatever fails in between.
template <class T, class Render>
Step valueReader(InputStream<T> s, Render render, bool pushingBack) {
  auto count = std::make_shared<int>(0);
  return [s, render, pushingBack, count]() -> std::optional<std::string> {
    auto v = s._read();
    if (!v) return std::nullopt;
    if (pushingBack && ++*count % 3 == 0) {
      s._unRead(std::move(*v));
      return kNothing;
    }
    return render(*v);
  };
}

std::string renderBytes(const ByteString& b) { return b.toString(); }

// Reads the stack's chunks one by one.
Step chunkReader(InputStream<ByteString> s) {
  return [s]() -> std::optional<std::string> {
    auto c = s._read();
    if (!c) return std::nullopt;
    return c->toString();
  };
}

// Reads the stack's chunks, and pushes back all but the first byte of every
// third chunk of two bytes or more, to be read again by the next read. If the
// push-back throws (it has still taken the bytes), the first byte is given by
// the next step.
Step pushingBackReader(InputStream<ByteString> s) {
  auto count = std::make_shared<int>(0);
  auto held = std::make_shared<std::optional<std::string>>();
  return [s, count, held]() -> std::optional<std::string> {
    if (*held) return std::exchange(*held, std::nullopt);
    auto c = s._read();
    if (!c) return std::nullopt;
    if (c->size() >= 2 && ++*count % 3 == 0) {
      try {
        s._unRead(c->drop(1));
      } catch (...) {
        *held = c->take(1).toString();
        throw;
      }
      return c->take(1).toString();
    }
    return c->toString();
  };
}

// ---- The harness -----------------------------------------------------------

struct Outcome {
  std::vector<std::string> values;
  bool ended = false;
  int caught = 0;    // injected faults that reached the reader
  int injected = 0;  // faults the source threw
  int reads = 0;     // reads of the source
  std::string error;
};

// Fails at read failAt (none for 0), and at the one after too when twice.
Outcome run(const Build& build, const std::vector<ByteString>& chunks, int failAt,
            bool twice = false) {
  FaultySource<ByteString> source(chunks);
  if (failAt > 0) source.failOnRead(failAt);
  if (failAt > 0 && twice) source.failOnRead(failAt + 1);
  const int planned = failAt > 0 ? (twice ? 2 : 1) : 0;
  Outcome o;
  try {
    Step step = build(source.stream());
    for (int guard = 0; guard < 100000; ++guard) {
      try {
        auto v = step();
        if (!v) {
          o.ended = true;
          break;
        }
        if (*v != kNothing) o.values.push_back(std::move(*v));
      } catch (const InjectedFault&) {
        // (Counted against the failures planned, not the source's count: a
        // stack may read the source from a thread of its own.)
        if (++o.caught > planned) {
          o.error = "the failure reached the reader again (latched)";
          break;
        }
      }
    }
    // End of stream is sticky (the source may still fail after its end).
    if (o.ended && o.error.empty()) {
      for (int again = 0; again < 2; ++again) {
        try {
          if (step()) o.error = "a value after the end";
          break;
        } catch (const InjectedFault&) {
          ++o.caught;
        }
      }
    }
  } catch (const std::exception& e) {
    o.error = std::string("exception: ") + e.what();
  }
  o.injected = source.faults();
  o.reads = source.reads();
  return o;
}

std::vector<std::string> normalised(const std::vector<std::string>& values, Compare how) {
  if (how == Compare::Values) return values;
  std::vector<std::string> out;
  if (how == Compare::Bytes) {
    out.emplace_back();
    for (const auto& v : values) out.back() += v;
    return out;
  }
  // Runs: "M" for a match, "N:bytes" for bytes between; adjacent N runs merged.
  for (const auto& v : values) {
    if (v.rfind("N:", 0) == 0 && !out.empty() && out.back().rfind("N:", 0) == 0) {
      out.back() += v.substr(2);
    } else {
      out.push_back(v);
    }
  }
  return out;
}

std::string shown(const std::string& bytes, std::size_t from) {
  std::string s = PellamTest::describe(Chunks{bytes.substr(from, 24)});
  return from + 24 < bytes.size() ? s + "..." : s;
}

// Where got first differs from expected, with a little of each from there.
std::string difference(const std::vector<std::string>& expected,
                       const std::vector<std::string>& got) {
  std::size_t i = 0;
  while (i < expected.size() && i < got.size() && expected[i] == got[i]) ++i;
  std::string where = "value " + std::to_string(i) + " of " + std::to_string(expected.size()) +
                      " (got " + std::to_string(got.size()) + " values)";
  if (i == expected.size()) return where + ": extra value " + shown(got[i], 0);
  if (i == got.size()) return where + ": missing value " + shown(expected[i], 0);
  const std::string& e = expected[i];
  const std::string& g = got[i];
  std::size_t j = 0;
  while (j < e.size() && j < g.size() && e[j] == g[j]) ++j;
  return where + ", byte " + std::to_string(j) + " (" + std::to_string(e.size()) +
         " bytes expected, " + std::to_string(g.size()) + " got): expected " + shown(e, j) +
         " got " + shown(g, j);
}

// The reads to fail at: all of them (and the one after) for short runs, else
// the first and last six and an even spread between.
std::vector<int> failurePoints(int reads) {
  std::vector<int> ks;
  if (reads <= 30) {
    for (int k = 1; k <= reads + 1; ++k) ks.push_back(k);
    return ks;
  }
  for (int k = 1; k <= 6; ++k) ks.push_back(k);
  const int stride = (reads - 12) / 12 + 1;
  for (int k = 7; k < reads - 5; k += stride) ks.push_back(k);
  for (int k = reads - 5; k <= reads + 1; ++k) ks.push_back(k);
  return ks;
}

std::vector<Chunks> cuttings(const std::string& input) {
  std::vector<Chunks> out;
  out.push_back(Chunks{input});
  if (input.size() <= 800) {
    // One byte a chunk, an empty chunk after every 13th.
    Chunks bytes;
    for (std::size_t i = 0; i < input.size(); ++i) {
      bytes.emplace_back(1, input[i]);
      if (i % 13 == 12) bytes.emplace_back();
    }
    out.push_back(bytes);
  } else {
    for (auto& c : PellamTest::randomChunkings(input, 1, 17, 4)) out.push_back(std::move(c));
    for (auto& c : PellamTest::randomChunkings(input, 1, 23, 11)) out.push_back(std::move(c));
  }
  for (auto& c : PellamTest::randomChunkings(input, 1, 29, 90)) out.push_back(std::move(c));
  return out;
}

struct Row {
  std::string name;
  std::string input;
  Build build;
  Compare compare = Compare::Bytes;
  std::string skip;  // the known fault, when the row is skipped
};

// Every fault found in the row, described; empty when the row keeps the rule.
std::vector<std::string> check(const Row& row, std::size_t maxFaults = 6) {
  std::vector<std::string> faults;
  for (const Chunks& cut : cuttings(row.input)) {
    const auto chunks = PellamTest::byteChunks(cut);
    const Outcome clean = run(row.build, chunks, 0);
    if (!clean.error.empty() || !clean.ended) {
      faults.push_back("without failure: " + clean.error);
      return faults;
    }
    const auto expected = normalised(clean.values, row.compare);
    const std::vector<int> points = failurePoints(clean.reads);
    int tested = 0;
    for (std::size_t i = 0; i < points.size() + points.size() / 4; ++i) {
      // Every fourth point again, failing at two reads in a row.
      const bool twice = i >= points.size();
      const int k = twice ? points[(i - points.size()) * 4] : points[i];
      const Outcome o = run(row.build, chunks, k, twice);
      tested += o.injected > 0;
      std::string fault;
      if (!o.error.empty()) {
        fault = o.error;
      } else if (o.caught != o.injected) {
        fault = "the failure was swallowed";
      } else if (normalised(o.values, row.compare) != expected) {
        fault = difference(expected, normalised(o.values, row.compare));
      }
      if (fault.empty()) continue;
      std::string where = cut.size() == 1                  ? "one chunk"
                          : cut.size() >= row.input.size() ? "one-byte chunks"
                                                           : PellamTest::describe(cut);
      if (where.size() > 300) where = where.substr(0, 300) + "...";
      faults.push_back("fail at read " + std::to_string(k) + (twice ? " and the next" : "") +
                       " of " + std::to_string(clean.reads) + ", chunks " + where + ": " + fault);
      if (faults.size() >= maxFaults) return faults;
    }
    // Failing at the read after the last can find no read to fail; every
    // other point must have failed a read.
    if (tested + 1 < static_cast<int>(points.size())) {
      faults.push_back("only " + std::to_string(tested) + " of " + std::to_string(points.size()) +
                       " runs met the failure");
    }
  }
  return faults;
}

// ---- The stacks ------------------------------------------------------------

Build bytes(ByteStack stack) {
  return [stack](InputStream<ByteString> in) { return chunkReader(stack(std::move(in))); };
}
Build bytesPushingBack(ByteStack stack) {
  return [stack](InputStream<ByteString> in) { return pushingBackReader(stack(std::move(in))); };
}

ByteStack same() {
  return [](InputStream<ByteString> in) { return in; };
}

bool isLetter(unsigned char b) { return std::isalpha(b) != 0; }

// Alternating runs of letters and of other bytes, with takeBytesWhile.
Build takeBytesWhileRuns() {
  return [](InputStream<ByteString> in) -> Step {
    auto letters = std::make_shared<bool>(true);
    return [in, letters]() -> std::optional<std::string> {
      auto r = *letters ? Pellam::ByteStreams::takeBytesWhile(&isLetter, in)
                        : Pellam::ByteStreams::takeBytesWhile(
                              [](unsigned char b) { return !isLetter(b); }, in);
      if (!r) return std::nullopt;
      const std::string tag = *letters ? "A:" : "B:";
      *letters = !*letters;
      return tag + r->toString();
    };
  };
}

// Blocks of n bytes with readExactly; the short rest is dropped.
Build readExactlyBlocks(std::int64_t n) {
  return [n](InputStream<ByteString> in) -> Step {
    return [in, n]() -> std::optional<std::string> {
      try {
        return Pellam::ByteStreams::readExactly(n, in).toString();
      } catch (const Pellam::ReadTooShortException&) {
        return std::nullopt;
      }
    };
  };
}

// The chunks, and at the end the count of bytes countInput saw.
Build counted() {
  return [](InputStream<ByteString> in) -> Step {
    auto [s, count] = Pellam::ByteStreams::countInput(std::move(in));
    auto done = std::make_shared<bool>(false);
    return [s = s, count = count, done]() -> std::optional<std::string> {
      if (*done) return std::nullopt;
      if (auto c = s._read()) return c->toString();
      *done = true;
      return "<counted " + std::to_string(count()) + ">";
    };
  };
}

// Text values as their bytes; a decode error as a value of its own.
Step textReader(InputStream<Pellam::Text> t, bool pushingBack = false) {
  Step read = valueReader(
      t, [](const Pellam::Text& v) { return std::string(v.view()); }, pushingBack);
  return [read]() -> std::optional<std::string> {
    try {
      return read();
    } catch (const Pellam::Utf8DecodeException& e) {
      return "<" + e.error().describe() + ">";
    }
  };
}

Build strictUtf8(bool pushingBack = false) {
  return [pushingBack](InputStream<ByteString> in) {
    return textReader(Pellam::TextStreams::decodeUtf8(std::move(in)), pushingBack);
  };
}
Build lenientUtf8() {
  return [](InputStream<ByteString> in) {
    return textReader(Pellam::TextStreams::decodeUtf8With(&Pellam::lenientDecode, std::move(in)));
  };
}
// Decoded, encoded again as bytes, cut into lines and decoded once more.
Build encodeThenDecode() {
  return [](InputStream<ByteString> in) {
    auto text = Pellam::TextStreams::decodeUtf8With(&Pellam::lenientDecode, std::move(in));
    auto encoded =
        Pellam::Combinators::map([](const Pellam::Text& t) { return t.encodeUtf8(); }, text);
    return textReader(Pellam::TextStreams::decodeUtf8(Pellam::ByteStreams::lines(encoded)));
  };
}

Build searchRuns(const std::string& pattern, bool pushingBack = false) {
  return [pattern, pushingBack](InputStream<ByteString> in) -> Step {
    auto render = [](const Pellam::MatchInfo& m) {
      if (std::holds_alternative<Pellam::Match>(m)) return std::string("M");
      return "N:" + std::get<Pellam::NoMatch>(m)._bytes.toString();
    };
    return valueReader(Pellam::ByteStreams::search(ByteString(pattern), std::move(in)), render,
                       pushingBack);
  };
}

Pellam::Parser<std::optional<std::int64_t>> numbers() {
  using namespace Pellam::Parse;
  return skipSpace() >>
         ((endOfInput() >> pure(std::optional<std::int64_t>())) |
          decimal<std::int64_t>().map([](std::int64_t n) { return std::optional(n); }));
}

Build parsedNumbers(bool pushingBack = false) {
  return [pushingBack](InputStream<ByteString> in) -> Step {
    return valueReader(
        Pellam::Parse::parserToInputStream(numbers(), std::move(in)),
        [](std::int64_t n) { return std::to_string(n); }, pushingBack);
  };
}

// Reads an InputStreamReader over the stack in blocks of 37 bytes. Without
// an exception mask the failure shows as badbit: the reader keeps what the
// read gave, clears the state and reads on (the failure is passed on as
// InjectedFault, after the bytes it came with).
Build istreamBlocks(bool throwing) {
  return [throwing](InputStream<ByteString> in) -> Step {
    auto reader = std::make_shared<Pellam::InputStreamReader>(std::move(in));
    if (throwing) reader->exceptions(std::ios::badbit);
    auto faultDue = std::make_shared<bool>(false);
    return [reader, faultDue]() -> std::optional<std::string> {
      if (*faultDue) {
        *faultDue = false;
        throw InjectedFault();
      }
      if (reader->eof()) return std::nullopt;
      char block[37];
      std::streamsize n = 0;
      try {
        reader->read(block, sizeof block);
        n = reader->gcount();
      } catch (...) {
        reader->clear();
        throw;
      }
      std::string got(block, static_cast<std::size_t>(n));
      if (reader->bad()) {
        reader->clear();
        if (got.empty()) throw InjectedFault();
        *faultDue = true;
      }
      if (got.empty() && reader->eof()) return std::nullopt;
      return got;
    };
  };
}

// Lines read with std::getline from an InputStreamReader; the part of a line
// read before a failure is given first, then the failure.
Build istreamLines() {
  return [](InputStream<ByteString> in) -> Step {
    auto reader = std::make_shared<Pellam::InputStreamReader>(std::move(in));
    reader->exceptions(std::ios::badbit);
    auto faultDue = std::make_shared<bool>(false);
    return [reader, faultDue]() -> std::optional<std::string> {
      if (*faultDue) {
        *faultDue = false;
        throw InjectedFault();
      }
      std::string line;
      try {
        std::getline(*reader, line);
      } catch (...) {
        reader->clear();
        if (line.empty()) throw;
        *faultDue = true;  // the part of the line read before the failure
        return line;
      }
      if (reader->eof() && line.empty()) return std::nullopt;
      return reader->eof() ? line : line + "\n";
    };
  };
}

// The chunks, and at the end the bytes inputFoldM folded.
Build folded() {
  return [](InputStream<ByteString> in) -> Step {
    auto [s, total] = Pellam::Combinators::inputFoldM(
        [](const std::int64_t& acc, const ByteString& b) { return acc + b.size(); },
        std::int64_t{0}, std::move(in));
    auto done = std::make_shared<bool>(false);
    return [s = s, total = total, done]() -> std::optional<std::string> {
      if (*done) return std::nullopt;
      if (auto c = s._read()) return c->toString();
      *done = true;
      return "<folded " + std::to_string(total()) + ">";
    };
  };
}

// The stack's chunks paired with numbers, as "chunk|number".
Build zipped(bool failingFirst, bool pushingBack = false) {
  return [failingFirst, pushingBack](InputStream<ByteString> in) -> Step {
    std::vector<int> numbers(5000);
    for (int i = 0; i < 5000; ++i) numbers[static_cast<std::size_t>(i)] = i;
    auto counter = Pellam::List::fromList(numbers);
    auto render = [](const ByteString& b, int n) {
      return ByteString(b.toString() + "|" + std::to_string(n));
    };
    if (failingFirst) {
      return valueReader(Pellam::Combinators::zipWith(render, in, counter), renderBytes,
                         pushingBack);
    }
    auto z = Pellam::Combinators::zipWith(
        [render](int n, const ByteString& b) { return ByteString(render(b, n)); }, counter, in);
    return valueReader(z, renderBytes, pushingBack);
  };
}

// An istream over the stack read back as a byte stream: the istream's
// failure comes up as std::ios_base::failure, after which the reader clears
// the istream and reads on.
Build istreamRoundTrip() {
  return [](InputStream<ByteString> in) -> Step {
    auto reader = std::make_shared<Pellam::InputStreamReader>(std::move(in));
    auto s = Pellam::IOStream::istreamToInputStream(*reader, 50);
    return [reader, s]() -> std::optional<std::string> {
      try {
        auto c = s._read();
        if (!c) return std::nullopt;
        return c->toString();
      } catch (const std::ios_base::failure&) {
        reader->clear();
        throw InjectedFault();
      }
    };
  };
}

// The first byte of each chunk (a dot for an empty one), as a stream of chars.
InputStream<char> firstBytes(InputStream<ByteString> in) {
  return Pellam::Combinators::map([](const ByteString& b) { return b.empty() ? '.' : b.view()[0]; },
                                  std::move(in));
}

std::string renderVector(const Pellam::Vector<char>& v) {
  std::string s;
  for (char c : v) s += c;
  return s;
}

// Arrays of 4 of the chars, with chunkVector.
Build chunkedVectors() {
  return [](InputStream<ByteString> in) -> Step {
    auto s = Pellam::VectorStreams::chunkVector(4, firstBytes(std::move(in)));
    return valueReader(s, renderVector, false);
  };
}

// All the chars at once, with toVector (called again after a failure).
Build wholeVector() {
  return [](InputStream<ByteString> in) -> Step {
    auto chars = firstBytes(std::move(in));
    auto done = std::make_shared<bool>(false);
    return [chars, done]() -> std::optional<std::string> {
      if (*done) return std::nullopt;
      std::string s = renderVector(Pellam::VectorStreams::toVectorSized(3, chars));
      *done = true;
      return s;
    };
  };
}

std::vector<Row> rows() {
  using namespace Pellam::ByteStreams;
  using Pellam::Combinators::filter;
  using Pellam::Combinators::map;
  using Pellam::Combinators::take;
  const std::string text = textInput();
  const std::string gz = deflateAll(text, 31);
  const std::string zl = deflateAll(text, 15);
  const std::string head = "head line\nand more ";
  const std::string tailPart = "tail part\nlast";
  std::vector<Row> r;
  auto both = [&r](const std::string& name, const std::string& input, ByteStack stack,
                   std::string skip = "", std::string skipPushBack = "") {
    r.push_back({name, input, bytes(stack), Compare::Bytes, skip});
    r.push_back({name + " (reader pushes back)", input, bytesPushingBack(stack), Compare::Bytes,
                 skipPushBack.empty() ? skip : skipPushBack});
  };
  auto values = [&r](const std::string& name, const std::string& input, ByteStack stack,
                     std::string skip = "", std::string skipPushBack = "") {
    r.push_back({name, input, bytes(stack), Compare::Values, skip});
    r.push_back({name + " (reader pushes back values)", input,
                 [stack](InputStream<ByteString> in) {
                   return valueReader(stack(std::move(in)), renderBytes, true);
                 },
                 Compare::Values, skipPushBack.empty() ? skip : skipPushBack});
  };

  values("lines", text, [](auto in) { return lines(in); });
  values("unixLines", text, [](auto in) { return unixLines(in); });
  values("words", text, [](auto in) { return words(in); });
  values("asciiWords", text, [](auto in) { return asciiWords(in); });
  values("splitOn comma", text,
         [](auto in) { return splitOn([](unsigned char b) { return b == ','; }, in); });
  values("linesBounded", text, [](auto in) { return linesBounded(250, in); });
  both("lines as bytes", text, [](auto in) { return lines(in); });
  r.push_back({"search needle", text, searchRuns("needle"), Compare::Runs, ""});
  r.push_back({"search one byte", text, searchRuns(","), Compare::Runs, ""});
  r.push_back({"search needle (reader pushes back values)", text, searchRuns("needle", true),
               Compare::Runs, ""});
  both("takeBytes", text, [](auto in) { return takeBytes(500, in); });
  both("takeExactly", text, [](auto in) { return takeExactly(300, in); });
  r.push_back({"takeBytesWhile runs", text, takeBytesWhileRuns(), Compare::Values, ""});
  r.push_back({"readExactly blocks of 7", text, readExactlyBlocks(7), Compare::Values, ""});
  r.push_back({"readExactly blocks of 100", text, readExactlyBlocks(100), Compare::Values, ""});
  both("throwIfProducesMoreThan", text,
       [](auto in) { return throwIfProducesMoreThan(100000, in); });
  r.push_back({"countInput", text, counted(), Compare::Bytes, ""});
  r.push_back({"decodeUtf8 strict", text, strictUtf8(), Compare::Bytes, ""});
  r.push_back(
      {"decodeUtf8 strict over bad input", badUtf8Input(), strictUtf8(), Compare::Values, ""});
  r.push_back({"decodeUtf8 strict over bad input (reader pushes back values)", badUtf8Input(),
               strictUtf8(true), Compare::Values, ""});
  r.push_back(
      {"decodeUtf8 lenient over bad input", badUtf8Input(), lenientUtf8(), Compare::Bytes, ""});
  r.push_back(
      {"decode, encode, lines, decode", badUtf8Input(), encodeThenDecode(), Compare::Values, ""});
  both("gunzip", gz, [](auto in) { return Pellam::Zlib::gunzip(in); });
  both("gunzip two members", twice(gz), [](auto in) { return Pellam::Zlib::gunzip(in); });
  both("decompress", zl, [](auto in) { return Pellam::Zlib::decompress(in); });
  values("gunzip then lines", gz, [](auto in) { return lines(Pellam::Zlib::gunzip(in)); });
  r.push_back(
      {"parserToInputStream numbers", numbersInput(), parsedNumbers(), Compare::Values, ""});
  r.push_back({"parserToInputStream numbers (reader pushes back values)", numbersInput(),
               parsedNumbers(true), Compare::Values, ""});
  both("concatInputStreams (failing first)", text, [tailPart](auto in) {
    return Pellam::Internal::concatInputStreams<ByteString>(
        {in, Pellam::List::fromList(std::vector{ByteString(tailPart)})});
  });
  both("concatInputStreams (failing second)", text, [head](auto in) {
    return Pellam::Internal::concatInputStreams<ByteString>(
        {Pellam::List::fromList(std::vector{ByteString(head)}), in});
  });
  values("lines over concatInputStreams", text, [head](auto in) {
    return lines(Pellam::Internal::concatInputStreams<ByteString>(
        {Pellam::List::fromList(std::vector{ByteString(head)}), in}));
  });
  both("map", text, [](auto in) {
    return map(
        [](const ByteString& b) {
          std::string s = b.toString();
          for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          return ByteString(s);
        },
        in);
  });
  both("filter", text,
       [](auto in) { return filter([](const ByteString& b) { return b.size() % 3 != 1; }, in); });
  values("take chunks", text, [](auto in) { return take(25, in); });
  values("lines then take", text, [](auto in) { return take(20, lines(in)); });
  both("debugInput", text, [](auto in) {
    return Pellam::Debug::debugInputBS(ByteString("in"),
                                       Pellam::OutputStream<ByteString>([](auto) {}), in);
  });
  values("lines over debugInput", text, [](auto in) {
    return lines(Pellam::Debug::debugInputBS(ByteString("in"),
                                             Pellam::OutputStream<ByteString>([](auto) {}), in));
  });
  both("drop chunks", text, [](auto in) { return Pellam::Combinators::drop(7, in); });
  both("mapMaybe", text, [](auto in) {
    return Pellam::Combinators::mapMaybe(
        [](const ByteString& b) {
          return b.size() % 4 == 1 ? std::nullopt : std::optional<ByteString>(b);
        },
        in);
  });
  both("filterM", text, [](auto in) {
    return Pellam::Combinators::filterM([](const ByteString& b) { return b.size() % 3 != 2; }, in);
  });
  both("mapM_", text,
       [](auto in) { return Pellam::Combinators::mapM_([](const ByteString&) {}, in); });
  both("atEndOfInput", text, [](auto in) { return Pellam::Combinators::atEndOfInput([] {}, in); });
  both("lockingInputStream", text,
       [](auto in) { return Pellam::Internal::lockingInputStream(in); });
  r.push_back({"inputFoldM", text, folded(), Compare::Bytes, ""});
  r.push_back({"zip (failing first)", text, zipped(true), Compare::Values, ""});
  r.push_back({"zip (failing second)", text, zipped(false), Compare::Values, ""});
  r.push_back({"zip (failing first, reader pushes back values)", text, zipped(true, true),
               Compare::Values, ""});
  r.push_back({"zip (failing second, reader pushes back values)", text, zipped(false, true),
               Compare::Values, ""});
  values("splitOnBounded", text, [](auto in) {
    return splitOnBounded(
        250, [](unsigned char b) { return b == ' '; }, in);
  });
  r.push_back({"chunkVector", text, chunkedVectors(), Compare::Values, ""});
  r.push_back({"toVector", text, wholeVector(), Compare::Values, ""});
  // Tiny inputs, where the end comes right after a failure.
  for (const std::string tiny : {"", "\n", "a\n\nb", "  a  ", "\xC3\xA9\n"}) {
    const std::string shownTiny = PellamTest::describe(Chunks{tiny});
    values("lines of " + shownTiny, tiny, [](auto in) { return lines(in); });
    values("unixLines of " + shownTiny, tiny, [](auto in) { return unixLines(in); });
    values("words of " + shownTiny, tiny, [](auto in) { return words(in); });
    r.push_back({"decodeUtf8 of " + shownTiny, tiny, strictUtf8(), Compare::Values, ""});
  }
  // A producer thread reads the source; a failure reaches the reader from
  // the read that takes it.
  both("concurrentMerge of one source", text, [](auto in) {
    return Pellam::Concurrent::concurrentMerge(std::vector<InputStream<ByteString>>{in});
  });
  both("raw source", text, same());
  r.push_back(
      {"InputStreamReader blocks (badbit)", text, istreamBlocks(false), Compare::Bytes, ""});
  r.push_back(
      {"InputStreamReader blocks (exceptions)", text, istreamBlocks(true), Compare::Bytes, ""});
  r.push_back({"InputStreamReader getline", text, istreamLines(), Compare::Bytes, ""});
  r.push_back({"istream round trip", text, istreamRoundTrip(), Compare::Bytes, ""});
  both("handle round trip", text, [](auto in) {
    return Pellam::HandleStreams::handleToInputStream(
        Pellam::HandleStreams::inputStreamToHandle(in));
  });
  both("handle round trip (small blocks)", text, [](auto in) {
    Pellam::Handle h = Pellam::HandleStreams::inputStreamToHandle(in);
    h.setBuffering(Pellam::BufferMode::block(5));
    return Pellam::HandleStreams::handleToInputStream(h);
  });
  both("handle round trip (unbuffered)", text, [](auto in) {
    Pellam::Handle h = Pellam::HandleStreams::inputStreamToHandle(in);
    h.setBuffering(Pellam::BufferMode::none());
    return Pellam::HandleStreams::handleToInputStream(h);
  });
  r.push_back({"handle readSome of 7", text,
               [](InputStream<ByteString> in) -> Step {
                 Pellam::Handle h = Pellam::HandleStreams::inputStreamToHandle(in);
                 return [h]() mutable -> std::optional<std::string> {
                   ByteString b = h.readSome(7);
                   if (b.empty()) return std::nullopt;
                   return b.toString();
                 };
               },
               Compare::Bytes, ""});
  values("lines over a handle", text, [](auto in) {
    return lines(
        Pellam::HandleStreams::handleToInputStream(Pellam::HandleStreams::inputStreamToHandle(in)));
  });
  return r;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class StackedSourceFailure : public ::testing::TestWithParam<Row> {};

TEST_P(StackedSourceFailure, ReadingOnAfterTheFailureGivesTheOutputWithoutIt) {
  const Row& row = GetParam();
  if (!row.skip.empty()) GTEST_SKIP() << row.skip;
  const auto faults = check(row);
  for (const auto& f : faults) ADD_FAILURE() << row.name << ": " << f;
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  std::string s;
  for (char c : info.param.name) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Stacks, StackedSourceFailure, ::testing::ValuesIn(rows()), rowName);

// The trace sink of a debug tracer is a layer that can fail too: a read
// whose trace line cannot be written leaves its value in the stream, and so
// does a push-back.
TEST(StackedSourceFailure, AFailingTraceSinkLosesNoInput) {
  using PellamTest::FaultySink;
  const std::string text = textInput();
  for (const Chunks& cut : cuttings(text)) {
    const auto chunks = PellamTest::byteChunks(cut);
    for (bool pushingBack : {false, true}) {
      for (int k = 1; k <= 24; ++k) {
        FaultySink<ByteString> trace;
        trace.failOnWrite(k);
        auto in = Pellam::Debug::debugInputBS(ByteString("in"), trace.stream(),
                                              Pellam::List::fromList(chunks));
        Step step = pushingBack ? pushingBackReader(in) : chunkReader(in);
        std::string got;
        int caught = 0;
        for (;;) {
          try {
            auto v = step();
            if (!v) break;
            got += *v;
          } catch (const InjectedFault&) {
            ASSERT_LE(++caught, 1);
          }
        }
        EXPECT_EQ(got, text) << "trace fails at write " << k
                             << (pushingBack ? ", reader pushing back" : "") << ", chunks "
                             << PellamTest::describe(cut).substr(0, 200);
        EXPECT_EQ(caught, trace.faults());
      }
    }
  }
}

}  // namespace
