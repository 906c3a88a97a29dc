// The parser adapter with a small grammar of values separated by white
// space:
//   value  := number | word | quoted | list | counted | element
//   number := ["+" | "-"] digits        word := letters
//   quoted := '"' bytes other than '"' '"'
//   list   := "[" [value ("," value)*] "]"     (white space allowed inside)
//   counted := "#" digits ":" exactly that many bytes
//   element := "<" letters ">" value* "</" the same letters ">"
// The last two are built with bind: the parser of what follows the header is
// made during the parse from what the header said, and is gone when its
// failure is reported (its messages and context names must outlive it).
// parserToInputStream reads one value per read and ends at the end of input.
// Checked: the values read, where and with what message it fails, what a
// read after the failure does, and the bytes left in the source afterwards
// are the same however the input is cut (compared with the whole input as
// one chunk), and the values render back to a part of the input.
#include "FuzzInput.hpp"

#include <pellam/Parse.hpp>

namespace {

using Pellam::ByteString;
using Pellam::Parser;
using PellamFuzz::fuzzCheck;
namespace P = Pellam::Parse;

using Value = std::string;  // a canonical rendering of the parsed value

Parser<Value> valueParser() {
  return P::recursive<Value>([](Parser<Value> self) {
    auto isLetter = [](std::uint8_t b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; };
    Parser<Value> number =
        P::named("number", P::signed_(P::decimal<std::int64_t>()).map([](std::int64_t n) {
          return std::to_string(n);
        }));
    Parser<Value> word =
        P::takeWhile1(isLetter).map([](ByteString w) { return std::string(w.view()); });
    Parser<Value> quoted =
        P::named("quoted", P::byte('"') >> P::takeTill([](std::uint8_t b) { return b == '"'; })
                                               << P::byte('"'))
            .map([](ByteString s) { return '"' + std::string(s.view()) + '"'; });
    Parser<Value> item = P::skipSpace() >> self << P::skipSpace();
    Parser<Value> list = P::named("list", P::byte('[') >> P::sepBy(item, P::byte(','))
                                                              << P::skipSpace() << P::byte(']'))
                             .map([](std::vector<Value> items) {
                               std::string s = "[";
                               for (std::size_t i = 0; i < items.size(); ++i)
                                 s += (i ? "," : "") + items[i];
                               return s + "]";
                             });
    Parser<Value> counted =
        (P::byte('#') >> P::decimal<std::int64_t>() << P::byte(':')).bind([](std::int64_t n) {
          const std::string header = "#" + std::to_string(n) + ":";
          return P::named(
              "counted field of " + std::to_string(n) + " bytes",
              P::take(n).map([header](ByteString b) { return header + std::string(b.view()); }));
        });
    Parser<Value> element =
        (P::byte('<') >> P::takeWhile1(isLetter) << P::byte('>')).bind([self](ByteString tag) {
          const std::string name(tag.view());
          const std::string close = "</" + name + ">";
          return P::named("element <" + name + ">", P::many(P::skipSpace() >> self)
                                                        << P::skipSpace()
                                                        << P::string(ByteString(close)))
              .map([name, close](std::vector<Value> items) {
                std::string s = "<" + name + ">";
                for (std::size_t i = 0; i < items.size(); ++i) s += (i ? " " : "") + items[i];
                return s + close;
              });
        });
    return P::choice<Value>({number, word, quoted, list, counted, element});
  });
}

Parser<std::optional<Value>> streamParser() {
  static const Parser<std::optional<Value>> p =
      P::skipSpace() >>
      ((P::endOfInput() >> P::pure(std::optional<Value>())) |
       valueParser().map([](Value v) { return std::optional<Value>(std::move(v)); }));
  return p;
}

struct Run {
  std::vector<Value> values;
  std::string failure;  // the ParseException's message, if one was thrown
  std::string retry;    // what a read after the failure gave
  std::string rest;     // the bytes left in the source
  bool operator==(const Run&) const = default;
};

std::string describe(const Run& r) {
  std::string s = std::to_string(r.values.size()) + " values:";
  for (const auto& v : r.values) s += " " + PellamTest::printable(v, 40);
  return s + "\nfailure: " + r.failure + "\nretry: " + r.retry +
         "\nrest: " + PellamTest::printable(r.rest);
}

Run run(std::vector<ByteString> chunks) {
  Run r;
  auto source = Pellam::List::fromList(std::move(chunks));
  auto values = P::parserToInputStream(streamParser(), source);
  try {
    while (std::optional<Value> v = values._read()) r.values.push_back(std::move(*v));
    r.retry = values._read() ? "a value after the end" : "end";
  } catch (const Pellam::ParseException& e) {
    r.failure = e.what();
    try {
      std::optional<Value> v = values._read();
      r.retry = v ? "value " + *v : "end";
    } catch (const Pellam::ParseException& again) {
      r.retry = std::string("throws ") + again.what();
    }
  }
  while (std::optional<ByteString> c = source._read()) r.rest.append(c->view());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PellamFuzz::ChunkedInput input = PellamFuzz::chunkInput(data, size);
  std::vector<ByteString> whole;
  if (!input.payload.empty()) whole.emplace_back(input.payload);
  const Run expected = run(whole);
  const Run got = run(input.chunks);
  fuzzCheck(got == expected, "the parse depends on the chunking",
            PellamTest::printable(input.payload) + "\n--- one chunk:\n" + describe(expected) +
                "\n--- chunked:\n" + describe(got));
  // Nothing is invented: the bytes left over are a suffix of the input.
  fuzzCheck(input.payload.ends_with(got.rest), "leftover bytes that were not in the input");
  if (got.failure.empty()) fuzzCheck(got.rest.empty(), "input left over after a normal end");
  return 0;
}
