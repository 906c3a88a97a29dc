// UTF-8 decoding of arbitrary bytes, cut as the input says, against a
// byte-at-a-time reference decoder that follows the Unicode definition of
// well-formed sequences (Table 3-7) and replaces each maximal subpart of an
// ill-formed sequence. Checked:
//   - decodeUtf8With gives the reference's text for the replacing, the
//     dropping and a recording handler, and the handler sees the reference's
//     errors (kind, first byte, length) in order, whatever the chunking;
//   - decodeUtf8 throws exactly when the reference finds an error, reporting
//     the reference's first error, and hands out only good text before it;
//   - encodeUtf8 writes back the bytes of the texts it is given.
#include "FuzzInput.hpp"

#include <pellam/Text/TextStreams.hpp>

namespace {

using Pellam::ByteString;
using Pellam::DecodeError;
using Pellam::Text;
using Pellam::Utf8Error;
using PellamFuzz::fuzzCheck;

struct RefError {
  Utf8Error error;
  std::uint8_t byte;
  int length;
  std::size_t offset;  // in the whole input
  bool operator==(const RefError& o) const {
    return error == o.error && byte == o.byte && length == o.length;
  }
};

// Code points, with kErrorMark where an ill-formed subpart was.
constexpr char32_t kErrorMark = 0xFFFFFFFF;

struct RefDecoded {
  std::u32string text;
  std::vector<RefError> errors;
};

// The valid range of the second byte after a lead byte, by Table 3-7.
void secondByteRange(unsigned lead, unsigned& lo, unsigned& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (lead == 0xE0) lo = 0xA0;
  if (lead == 0xED) hi = 0x9F;
  if (lead == 0xF0) lo = 0x90;
  if (lead == 0xF4) hi = 0x8F;
}

RefDecoded referenceDecode(std::string_view in) {
  RefDecoded out;
  const auto* b = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  auto bad = [&](Utf8Error e, std::size_t at, int length) {
    out.errors.push_back({e, b[at], length, at});
    out.text.push_back(kErrorMark);
  };
  while (i < n) {
    const unsigned lead = b[i];
    if (lead < 0x80) {
      out.text.push_back(lead);
      ++i;
      continue;
    }
    if (lead < 0xC0) {
      bad(Utf8Error::UnexpectedContinuation, i, 1);
      ++i;
      continue;
    }
    if (lead == 0xC0 || lead == 0xC1) {
      bad(Utf8Error::Overlong, i, 1);
      ++i;
      continue;
    }
    if (lead >= 0xF8) {
      bad(Utf8Error::InvalidByte, i, 1);
      ++i;
      continue;
    }
    if (lead >= 0xF5) {
      bad(Utf8Error::TooLarge, i, 1);
      ++i;
      continue;
    }
    const int need = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    unsigned lo, hi;
    secondByteRange(lead, lo, hi);
    if (i + 1 < n && (b[i + 1] < lo || b[i + 1] > hi) && b[i + 1] >= 0x80 && b[i + 1] <= 0xBF) {
      // A continuation byte, but not one this lead byte allows.
      const Utf8Error e = lead == 0xED   ? Utf8Error::Surrogate
                          : lead == 0xF4 ? Utf8Error::TooLarge
                                         : Utf8Error::Overlong;
      bad(e, i, 1);
      ++i;
      continue;
    }
    int got = 0;  // continuation bytes that belong to the sequence
    while (got < need && i + 1 + got < n && b[i + 1 + got] >= (got == 0 ? lo : 0x80) &&
           b[i + 1 + got] <= (got == 0 ? hi : 0xBF)) {
      ++got;
    }
    if (got < need) {
      bad(i + 1 + got >= n ? Utf8Error::IncompleteSequence : Utf8Error::InterruptedSequence, i,
          1 + got);
      i += 1 + got;
      continue;
    }
    char32_t c = lead & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
    for (int k = 1; k <= need; ++k) c = c << 6 | (b[i + k] & 0x3F);
    out.text.push_back(c);
    i += 1 + need;
  }
  return out;
}

// UTF-8 of the text, each error mark replaced by `replacement` (or dropped
// when that is absent).
std::string encode(const std::u32string& text, std::optional<char32_t> replacement) {
  std::string s;
  for (char32_t c : text) {
    if (c == kErrorMark) {
      if (!replacement) continue;
      c = *replacement;
    }
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | c >> 12);
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | c >> 18);
      s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// (kind first-byte length), ... for a report.
std::string listErrors(const std::vector<RefError>& errors) {
  std::string s;
  for (const RefError& e : errors) {
    s += "(" + std::to_string(static_cast<int>(e.error)) + " " + std::to_string(e.byte) + " " +
         std::to_string(e.length) + ")";
  }
  return s;
}

std::string decodeAll(Pellam::InputStream<Text> s, std::vector<Text>* texts = nullptr) {
  std::string out;
  while (std::optional<Text> t = s._read()) {
    out.append(t->view());
    if (texts) texts->push_back(std::move(*t));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PellamFuzz::ChunkedInput input = PellamFuzz::chunkInput(data, size);
  const RefDecoded ref = referenceDecode(input.payload);
  const std::string replaced = encode(ref.text, U'\uFFFD');
  const std::string where = PellamTest::printable(input.payload);

  std::vector<Text> texts;
  const std::string lenient =
      decodeAll(Pellam::TextStreams::decodeUtf8With(Pellam::lenientDecode,
                                                    Pellam::List::fromList(input.chunks)),
                &texts);
  fuzzCheck(lenient == replaced, "lenient decoding differs from the reference",
            where + "\ngot      " + PellamTest::printable(lenient) + "\nexpected " +
                PellamTest::printable(replaced));

  const std::string dropped = decodeAll(Pellam::TextStreams::decodeUtf8With(
      Pellam::ignoreDecode, Pellam::List::fromList(input.chunks)));
  fuzzCheck(dropped == encode(ref.text, std::nullopt),
            "dropping decoder differs from the reference", where);

  std::vector<RefError> seen;
  Pellam::OnDecodeError record = [&seen](const DecodeError& e) -> std::optional<char32_t> {
    fuzzCheck(e._length >= 1 && e._length <= 3, "an error subpart of a strange length");
    seen.push_back({e._error, e._byte, e._length, 0});
    return U'?';
  };
  const std::string marked =
      decodeAll(Pellam::TextStreams::decodeUtf8With(record, Pellam::List::fromList(input.chunks)));
  fuzzCheck(marked == encode(ref.text, U'?'), "a handler's replacement lands elsewhere", where);
  fuzzCheck(seen == ref.errors, "the handler sees other errors than the reference finds",
            where + "\nreference " + listErrors(ref.errors) + "\nhandler   " + listErrors(seen));

  // Strict: throws exactly for ill-formed input, and only after good text.
  std::string strict;
  std::optional<DecodeError> thrown;
  auto strictStream = Pellam::TextStreams::decodeUtf8(Pellam::List::fromList(input.chunks));
  try {
    while (std::optional<Text> t = strictStream._read()) strict.append(t->view());
  } catch (const Pellam::Utf8DecodeException& e) {
    thrown = e.error();
  }
  fuzzCheck(thrown.has_value() == !ref.errors.empty(),
            "strict decoding throws iff the input is bad", where);
  if (thrown) {
    const RefError& first = ref.errors.front();
    fuzzCheck(thrown->_error == first.error && thrown->_byte == first.byte &&
                  thrown->_length == first.length,
              "strict decoding reports another error than the first one", where);
    fuzzCheck(strict == input.payload.substr(0, first.offset),
              "strict decoding hands out other text than all the good bytes before the error",
              where);
    fuzzCheck(thrown->_offset == static_cast<std::int64_t>(first.offset),
              "strict decoding names another offset than the error's in the stream", where);
  } else {
    fuzzCheck(strict == input.payload, "strict decoding of good input changes it", where);
  }

  // Encoding the lenient texts writes exactly their bytes, end once.
  auto [out, take] = Pellam::List::listOutputStream<ByteString>();
  auto encoder = Pellam::TextStreams::encodeUtf8(out);
  for (const Text& t : texts) encoder._write(t);
  encoder._write(std::nullopt);
  encoder._write(Text("ignored"));
  fuzzCheck(PellamTest::joinBytes(take()) == replaced, "encodeUtf8 changes the bytes");
  return 0;
}
