// The builder facility: what each primitive renders, composition, the step
// protocol, and rendering into buffers too small for a piece.
#include <pellam/Builder/Builder.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using Pellam::Builder;
using Pellam::BuildSignal;
using Pellam::ByteString;

namespace {

struct RenderCase {
  // Shown when a check fails, since one test loops over all the cases.
  const char* what;
  Builder builder;
  std::string text;
};

// Gives the C library's text as the reference where the digits are too many to write out: 1e308
// with no decimals has 309 of them, which fits in the 512 bytes.
std::string printed(const char* format, double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Both loops below use this table. Some edges: hex(-255) is a sign and a magnitude, "-ff", not
// two's complement; 0.1f prints as "0.1" because the shortest form is sought for a float, not for
// the double it converts to; 1234.5 with three decimals lies halfway and goes to the even digit,
// 1.234e+03; the two inline runs are 9 + 7 = 16 and 10 + 7 = 17 bytes, on either side of a piece's
// limit. The flush in the last case adds no bytes.
std::vector<RenderCase> renderCases() {
  const std::string long40(40, 'L');
  return {
      {"empty", Builder(), ""},
      {"character", Builder::character('x'), "x"},
      {"byte 0xff", Builder::byte(0xff), "\xff"},
      {"short string", Builder::string("hello"), "hello"},
      {"long string", Builder::string(long40), long40},
      {"string with nul", Builder::string(std::string_view("a\0b", 3)), std::string("a\0b", 3)},
      {"int64 min", Builder::decimal(std::numeric_limits<std::int64_t>::min()),
       "-9223372036854775808"},
      {"uint64 max", Builder::decimal(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {"short", Builder::decimal(static_cast<short>(-12)), "-12"},
      {"hex", Builder::hex(0xdeadbeefu), "deadbeef"},
      {"hex negative", Builder::hex(-255), "-ff"},
      {"hex uint64 max", Builder::hex(std::numeric_limits<std::uint64_t>::max()),
       "ffffffffffffffff"},
      {"double shortest", Builder::floating(0.1), "0.1"},
      {"double big", Builder::floating(1e300), "1e+300"},
      {"double lowest", Builder::floating(std::numeric_limits<double>::lowest()),
       "-1.7976931348623157e+308"},
      {"float", Builder::floating(0.1f), "0.1"},
      {"nan", Builder::floating(std::nan("")), "nan"},
      {"fixed", Builder::floating(3.14159, std::chars_format::fixed, 2), "3.14"},
      {"fixed huge", Builder::floating(1e308, std::chars_format::fixed, 0), printed("%.0f", 1e308)},
      {"scientific", Builder::floating(1234.5, std::chars_format::scientific, 3), "1.234e+03"},
      // An empty view or byte string may have no data pointer: nothing may
      // be copied from it (UBSan checks the pointers given to memcpy).
      {"empty string view", Builder::string(std::string_view()), ""},
      {"empty byte string", Builder::byteString(ByteString()), ""},
      {"empty copied byte string", Builder::copyByteString(ByteString()), ""},
      {"empty inserted byte string", Builder::insertByteString(ByteString()), ""},
      {"empty pieces around a byte",
       Builder::string(std::string_view()) + Builder::character('x') +
           Builder::byteString(ByteString()),
       "x"},
      {"inline runs that fill one piece", Builder::string("012345678") + Builder::string("abcdefg"),
       "012345678abcdefg"},
      {"inline runs one byte longer than a piece",
       Builder::string("0123456789") + Builder::string("abcdefg"), "0123456789abcdefg"},
      {"small byte string", Builder::byteString(ByteString("bytes")), "bytes"},
      {"large byte string", Builder::byteString(ByteString(std::string(9000, 'z'))),
       std::string(9000, 'z')},
      {"composed",
       Builder::decimal(1) + Builder::character(',') + Builder::decimal(-2) +
           Builder::string(long40) + Builder::flush() + Builder::hex(255u),
       "1,-2" + long40 + "ff"},
  };
}

TEST(Builder, EachPrimitiveRenders) {
  for (const RenderCase& c : renderCases()) {
    EXPECT_EQ(c.builder.toByteString().toString(), c.text) << c.what;
  }
}

// Rendering the same builders into every small buffer size cuts each piece
// (numbers included) at every position; the bytes must come out the same.
TEST(Builder, RenderingAcrossTinyBuffersGivesTheSameBytes) {
  for (const RenderCase& c : renderCases()) {
    // The lowest double takes 24 characters, so sizes up to 25 show it both cut at each position
    // and whole.
    for (std::size_t room = 1; room <= 25; ++room) {
      std::string out;
      // Holds exactly room bytes, so a memory checker can notice a write past the end.
      std::vector<char> buf(room);
      Builder rest = c.builder;
      // Bounds the rounds, so a builder that makes no progress cannot hang the test.
      for (int guard = 0; guard < 100000; ++guard) {
        // Every round starts again at the front of the same buffer, whatever _minSize asked for:
        // these builders must get on with even a single byte of room.
        BuildSignal s = rest.run(buf.data(), buf.data() + buf.size());
        // Must stop the test, because the append below reads up to _next.
        ASSERT_GE(s._next, buf.data());
        ASSERT_LE(s._next, buf.data() + buf.size());
        out.append(buf.data(), s._next);
        if (s._kind == BuildSignal::Kind::Done) break;
        // The bytes in the buffer come before the inserted ones, so this has to follow the append.
        // For a flush the inserted string is empty and adds nothing.
        if (s._kind == BuildSignal::Kind::InsertByteString) out += s._bytes.view();
        // Goes on with what is left; running the original builder again would repeat its output.
        rest = s._rest;
      }
      EXPECT_EQ(out, c.text) << c.what << " in buffers of " << room;
    }
  }
}

// The grouping must not show in the result, whether the pieces are a plain string, a number joined
// to 50 bytes, or a user's step.
TEST(Builder, ConcatenationIsAssociativeWithTheEmptyBuilderAsUnit) {
  const Builder a = Builder::string("a");
  const Builder b = Builder::decimal(22) + Builder::byteString(ByteString(std::string(50, 'b')));
  const Builder c = Builder::fromStep([](char* begin, char*) {
    *begin = 'c';
    return BuildSignal::done(begin + 1);
  });
  const std::string abc = "a22" + std::string(50, 'b') + "c";
  EXPECT_EQ(((a + b) + c).toByteString().toString(), abc);
  EXPECT_EQ((a + (b + c)).toByteString().toString(), abc);
  EXPECT_EQ((Builder() + a + Builder()).toByteString().toString(), "a");
  const Builder parts[] = {a, b, c};
  EXPECT_EQ(Builder::concat(parts).toByteString().toString(), abc);
  // Appending to a copy leaves the original alone (shared pieces are copied on write).
  Builder x = b;
  // x and y now share their pieces, so the append to y must leave the text of x as it was.
  Builder y = x;
  y += Builder::string("more");
  EXPECT_EQ(x.toByteString().toString(), "22" + std::string(50, 'b'));
  Builder z = a;
  // Appending a builder to itself reads the pieces that are being extended; the result must hold
  // them exactly twice.
  z += z;
  EXPECT_EQ(z.toByteString().toString(), "aa");
}

// Grows one builder by 2000 small parts, 3890 bytes in all (10 numbers of one digit, 90 of two and
// 900 of three, each with a separator).
TEST(Builder, ManyPiecesAccumulate) {
  Builder b;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    b += Builder::decimal(i) + Builder::character(i % 2 ? '\n' : ' ');
    expected += std::to_string(i) + (i % 2 ? '\n' : ' ');
  }
  EXPECT_EQ(b.toByteString().toString(), expected);
}

TEST(Builder, StepProtocolSignals) {
  std::vector<char> buf(8);
  char* begin = buf.data();
  char* end = begin + buf.size();

  // Eight of the ten digits fit. They are written at once and the rest holds "89", so a piece is
  // split rather than held back for a larger buffer.
  BuildSignal full = Builder::string("0123456789").run(begin, end);
  EXPECT_EQ(full._kind, BuildSignal::Kind::BufferFull);
  EXPECT_EQ(full._next, end);
  // Asks for at least one byte, so the next buffer cannot be empty; the exact number is left open.
  EXPECT_GE(full._minSize, 1);
  EXPECT_EQ(full._rest.toByteString().toString(), "89");

  // Pieces that fill the room exactly are done: nothing is left to ask for.
  for (const Builder& exact :
       {Builder::string("01234567"),
        Builder::string("0123") + Builder::decimal(-12) + Builder::character('x')}) {
    // The second builder adds up to 4 + 3 + 1 = 8 bytes, so the rule is checked across several
    // pieces as well as for one.
    BuildSignal filled = exact.run(begin, end);
    EXPECT_EQ(filled._kind, BuildSignal::Kind::Done);
    EXPECT_EQ(filled._next, end);
  }

  // A flush has no signal kind of its own: it is an insert of an empty byte string. _next marks
  // the 2 bytes of "ab" to send before it, and "c" is left for the next run.
  BuildSignal flush =
      (Builder::string("ab") + Builder::flush() + Builder::string("c")).run(begin, end);
  EXPECT_EQ(flush._kind, BuildSignal::Kind::InsertByteString);
  EXPECT_EQ(flush._next, begin + 2);
  EXPECT_TRUE(flush._bytes.empty());
  EXPECT_EQ(flush._rest.toByteString().toString(), "c");

  // Up to kCopyThreshold bytes a byte string is copied, beyond it inserted.
  const ByteString largestCopied(std::string(Builder::kCopyThreshold, 'c'));
  // BufferFull shows that copying has begun, as the threshold is larger than the 8 bytes of room.
  EXPECT_EQ(Builder::byteString(largestCopied).run(begin, end)._kind,
            BuildSignal::Kind::BufferFull);
  const ByteString smallestInserted(std::string(Builder::kCopyThreshold + 1, 'i'));
  EXPECT_EQ(Builder::byteString(smallestInserted).run(begin, end)._kind,
            BuildSignal::Kind::InsertByteString);

  const ByteString big(std::string(10000, 'q'));
  BuildSignal insert = Builder::byteString(big).run(begin, end);
  EXPECT_EQ(insert._kind, BuildSignal::Kind::InsertByteString);
  // The signal refers to the same memory as big, so a large string costs no copy here.
  EXPECT_TRUE(insert._bytes.sameSlice(big)) << "inserted whole, not copied";

  // A user step asking for more room than any small buffer: its rest runs
  // before the pieces that follow it.
  int calls = 0;
  Builder needy = Builder::fromStep([&calls](char* b, char* e) -> BuildSignal {
    ++calls;
    if (e - b < 100) {
      // The continuation writes 3 bytes although 100 were asked for: the size is a minimum for the
      // room, not an amount that must be filled.
      return BuildSignal::bufferFull(b, 100, Builder::fromStep([](char* b2, char*) {
                                       std::memcpy(b2, "BIG", 3);
                                       return BuildSignal::done(b2 + 3);
                                     }));
    }
    return BuildSignal::done(b);
  });
  BuildSignal asks = (needy + Builder::string("!")).run(begin, end);
  EXPECT_EQ(asks._kind, BuildSignal::Kind::BufferFull);
  // The step's request passes through the joined builder unchanged.
  EXPECT_EQ(asks._minSize, 100);
  // The rest joins the step's continuation with the "!" that had not run yet, in that order.
  EXPECT_EQ(asks._rest.toByteString().toString(), "BIG!");
}

}  // namespace
