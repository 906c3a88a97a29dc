// The decoders against the replacement behaviour of the Unicode standard
// (one U+FFFD per maximal ill-formed subpart, as WHATWG requires), over the
// categories of the well-known UTF-8 decoder stress test.
#include <gtest/gtest.h>

#include <pellam/Text/Text.hpp>
#include <string>
#include <vector>

namespace {

using namespace Pellam;

struct DecodeCase {
  const char* what;
  std::string bytes;
  std::u32string lenient;  // with U+FFFD per maximal subpart
  // The first error the strict decoder reports (ignored for valid input).
  Utf8Error error;
  std::int64_t offset;
};

constexpr char32_t R = U'\uFFFD';
constexpr auto None = Utf8Error::UnexpectedContinuation;  // placeholder for valid rows

const std::vector<DecodeCase> kCases = {
    // Valid text.
    {"empty", "", U"", None, -1},
    {"ascii", "hello", U"hello", None, -1},
    {"first of each length",
     std::string("\x00\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", 10),
     {0, 0x80, 0x800, 0x10000},
     None,
     -1},
    {"last of each length",
     "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
     {0x7F, 0x7FF, 0xFFFF, 0x10FFFF},
     None,
     -1},
    {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}, None, -1},
    {"noncharacters are valid", "\xEF\xBF\xBE\xF0\x9F\xBF\xBF", {0xFFFE, 0x1FFFF}, None, -1},
    // Stray continuation bytes: one replacement each.
    {"lone continuation", "a\x80z", {U'a', R, U'z'}, Utf8Error::UnexpectedContinuation, 1},
    {"run of continuations",
     "\x80\xBF\x80\xBF",
     {R, R, R, R},
     Utf8Error::UnexpectedContinuation,
     0},
    // Start bytes followed by something else.
    {"two-byte start then space", "\xC3 x", {R, U' ', U'x'}, Utf8Error::InterruptedSequence, 0},
    {"three-byte start cut after one", "\xE2\x82 ", {R, U' '}, Utf8Error::InterruptedSequence, 0},
    {"four-byte start cut after two",
     "\xF0\x9F\x98!",
     {R, U'!'},
     Utf8Error::InterruptedSequence,
     0},
    {"start byte then start byte",
     "\xE2\xE2\x82\xAC",
     {R, 0x20AC},
     Utf8Error::InterruptedSequence,
     0},
    // Truncated at the end of input.
    {"incomplete two", "ab\xC3", {U'a', U'b', R}, Utf8Error::IncompleteSequence, 2},
    {"incomplete three", "\xE2\x82", {R}, Utf8Error::IncompleteSequence, 0},
    {"incomplete four", "\xF0\x9F\x98", {R}, Utf8Error::IncompleteSequence, 0},
    {"all incomplete sequences run together",
     "\xC0\xE0\x80\xF0\x80\x80\xF8\x88\x80\x80\xFC\x80\x80\x80\x80\xDF\xEF\xBF\xF7\xBF\xBF",
     // C0 | E0 | 80 | F0 | 80 | 80 | F8 88 80 80 (4) | FC 80 80 80 80 (5) | DF | EF BF | F7 BF BF
     // (3)
     std::u32string(20, R), Utf8Error::Overlong, 0},
    // Overlong forms: every byte replaced, since the second byte is already out of range.
    {"overlong slash, 2 bytes", "\xC0\xAF", {R, R}, Utf8Error::Overlong, 0},
    {"overlong slash, 3 bytes", "\xE0\x80\xAF", {R, R, R}, Utf8Error::Overlong, 0},
    {"overlong slash, 4 bytes", "\xF0\x80\x80\xAF", {R, R, R, R}, Utf8Error::Overlong, 0},
    {"largest overlongs", "\xC1\xBF\xE0\x9F\xBF\xF0\x8F\xBF\xBF", std::u32string(9, R),
     Utf8Error::Overlong, 0},
    {"overlong NUL", "\xC0\x80", {R, R}, Utf8Error::Overlong, 0},
    // Surrogates.
    {"high surrogate", "\xED\xA0\x80", {R, R, R}, Utf8Error::Surrogate, 0},
    {"low surrogate", "x\xED\xBF\xBF", {U'x', R, R, R}, Utf8Error::Surrogate, 1},
    {"surrogate pair", "\xED\xA0\x80\xED\xB0\x80", std::u32string(6, R), Utf8Error::Surrogate, 0},
    // Above U+10FFFF and bytes that never occur.
    {"just above the last", "\xF4\x90\x80\x80", {R, R, R, R}, Utf8Error::TooLarge, 0},
    {"F5 start", "\xF5\x80\x80\x80", {R, R, R, R}, Utf8Error::TooLarge, 0},
    {"five-byte form", "\xF8\x88\x80\x80\x80", std::u32string(5, R), Utf8Error::InvalidByte, 0},
    {"six-byte form", "\xFC\x84\x80\x80\x80\x80", std::u32string(6, R), Utf8Error::InvalidByte, 0},
    {"FE and FF", "\xFE\xFF", {R, R}, Utf8Error::InvalidByte, 0},
    // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
    {"standard example",
     "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     {U'a', R, R, R, U'b', R, U'c', R, R, U'd'},
     Utf8Error::InterruptedSequence,
     1},
    {"error after a long valid run", std::string(100, 'a') + "\xC3\xA9\xFF",
     std::u32string(100, U'a') + U"\u00E9" + R, Utf8Error::InvalidByte, 102},
};

TEST(Utf8Decode, LenientReplacesEachMaximalSubpartOnce) {
  for (const DecodeCase& c : kCases) {
    Text t = Text::decodeUtf8With(lenientDecode, ByteString(c.bytes));
    EXPECT_EQ(t.toCodePoints(), c.lenient) << c.what;
  }
}

TEST(Utf8Decode, StrictReportsTheFirstSubpartOrSharesValidInput) {
  for (const DecodeCase& c : kCases) {
    ByteString bytes(c.bytes);
    if (c.offset < 0) {
      Text t = Text::decodeUtf8(bytes);
      EXPECT_EQ(t.toCodePoints(), c.lenient) << c.what;
      EXPECT_EQ(t.encodeUtf8().data(), bytes.data()) << c.what << ": valid input is not shared";
      // And back: encoding the code points gives the bytes (the rows hold
      // the first and last code point of each length).
      EXPECT_EQ(Text::fromCodePoints(c.lenient).toString(), c.bytes) << c.what;
      continue;
    }
    try {
      Text::decodeUtf8(bytes);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const Utf8DecodeException& e) {
      EXPECT_EQ(e.error()._error, c.error) << c.what;
      EXPECT_EQ(e.error()._offset, c.offset) << c.what;
      EXPECT_EQ(e.error()._byte, static_cast<std::uint8_t>(c.bytes[c.offset])) << c.what;
      EXPECT_NE(std::string(e.what()).find("byte offset " + std::to_string(c.offset) + ":"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(Utf8Decode, HandlersAreToldEachSubpartAndDecideItsFate) {
  ByteString bytes(
      "a\xE2\x82"
      "b\xFF");
  std::vector<DecodeError> seen;
  Text t = Text::decodeUtf8With(
      [&](const DecodeError& e) -> std::optional<char32_t> {
        seen.push_back(e);
        return U'?';
      },
      bytes);
  EXPECT_EQ(t.toString(), "a?b?");
  EXPECT_EQ(seen, (std::vector<DecodeError>{{Utf8Error::InterruptedSequence, 1, 0xE2, 2},
                                            {Utf8Error::InvalidByte, 4, 0xFF, 1}}));

  EXPECT_EQ(Text::decodeUtf8With(ignoreDecode, bytes).toString(), "ab");
  EXPECT_THROW(Text::decodeUtf8With(strictDecode, bytes), Utf8DecodeException);
  EXPECT_THROW(Text::decodeUtf8With(
                   [](const DecodeError&) { return std::optional<char32_t>(0xD800); }, bytes),
               std::invalid_argument);
  // A replacement outside the BMP.
  EXPECT_EQ(
      Text::decodeUtf8With([](const DecodeError&) { return std::optional<char32_t>(0x1F600); },
                           ByteString("\x80"))
          .toString(),
      "\xF0\x9F\x98\x80");
}

TEST(TextValue, ConstructionViewsAndSlices) {
  Text t(u8"h\u00E9llo \U0001F600!");
  EXPECT_EQ(t.length(), 8);
  EXPECT_EQ(t.sizeBytes(), 12);
  EXPECT_EQ(t.take(2), Text(u8"h\u00E9"));
  EXPECT_EQ(t.drop(6), Text(u8"\U0001F600!"));
  EXPECT_EQ(t.drop(6).view().data(), t.view().data() + 7);  // shared
  EXPECT_EQ(t.take(100), t);
  EXPECT_EQ(std::u32string(t.begin(), t.end()), U"h\u00E9llo \U0001F600!");
  std::u32string backwards;
  for (auto it = t.end(); it != t.begin();) backwards.push_back(*--it);
  EXPECT_EQ(backwards, U"!\U0001F600 oll\u00E9h");
  EXPECT_EQ(Text::fromCodePoints(U"h\u00E9llo \U0001F600!"), t);
  EXPECT_THROW(Text::fromCodePoints(U"\xD800"), std::invalid_argument);
  EXPECT_THROW(Text::fromCodePoints(std::u32string(1, 0x110000)), std::invalid_argument);
  EXPECT_THROW(Text("\xC0\x80"), Utf8DecodeException);
  EXPECT_EQ(Text(u8"ab") + Text(u8"\u00E9"), Text(u8"ab\u00E9"));
  EXPECT_EQ(Text::concat({Text("a"), Text(), Text("bc")}), Text("abc"));
  // Code point order: U+FFFF sorts before U+10000.
  EXPECT_LT(Text(u8"\uFFFF"), Text(u8"\U00010000"));
  EXPECT_LT(Text("ab"), Text("b"));
  EXPECT_EQ(std::hash<Text>()(Text("x")), std::hash<std::string_view>()("x"));
}

}  // namespace
