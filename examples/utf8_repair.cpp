// Decoding UTF-8 from a byte stream: characters split across chunks decode
// whole, and bytes that are not UTF-8 are either an error (decodeUtf8) or
// replaced by U+FFFD (decodeUtf8With(lenientDecode, ...)).
#include <iostream>
#include <pellam/pellam.hpp>
#include <string>
#include <vector>

int main() {
  using Pellam::ByteString;

  // "héllo wörld", with the two bytes of "é" in different chunks, then a
  // lone continuation byte (0x80) and an overlong encoding (0xC0 0xAF).
  std::vector<ByteString> chunks = {ByteString("h\xC3"), ByteString("\xA9llo w\xC3\xB6rld "),
                                    ByteString("bad:\x80 and\xC0\xAF!")};

  Pellam::InputStream<Pellam::Text> lenient =
      Pellam::decodeUtf8With(Pellam::lenientDecode, Pellam::fromList(chunks));
  Pellam::Text repaired = Pellam::Text::concat(Pellam::toList(lenient));
  std::cout << "lenient: " << repaired << '\n';
  std::cout << "  " << repaired.sizeBytes() << " bytes, " << repaired.length() << " code points\n";

  Pellam::InputStream<Pellam::Text> strict = Pellam::decodeUtf8(Pellam::fromList(chunks));
  std::string before;
  bool threw = false;
  try {
    for (const Pellam::Text& t : strict) before += t.toString();
  } catch (const Pellam::Utf8DecodeException& e) {
    threw = true;
    std::cout << "strict: decoded \"" << before << "\", then: " << e.what() << '\n';
  }

  // Text goes back out as UTF-8 chunks without a copy.
  std::vector<ByteString> encoded =
      Pellam::outputToList<ByteString>([&](const Pellam::OutputStream<ByteString>& out) {
        Pellam::write(repaired, Pellam::encodeUtf8(out));
      });
  bool shared = encoded.size() == 1 && encoded[0].sameSlice(repaired.encodeUtf8());
  std::cout << "encoding shares the text's bytes: " << (shared ? "yes" : "no") << '\n';

  int replacements = 0;
  for (char32_t c : repaired) replacements += c == Pellam::replacementCharacter;
  return threw && replacements == 3 && shared ? 0 : 1;
}
