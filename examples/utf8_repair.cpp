// Decoding UTF-8 from a byte stream: characters split across chunks decode
// whole, and bytes that are not UTF-8 are either an error (decodeUtf8) or
// replaced by U+FFFD (decodeUtf8With(lenientDecode, ...)).
#include <iostream>
#include <pellam/ByteString.hpp>
#include <pellam/Handle.hpp>
#include <pellam/IOStream.hpp>
#include <pellam/Internal.hpp>
#include <pellam/List.hpp>
#include <pellam/Program.hpp>
#include <pellam/Text.hpp>
#include <string>
#include <vector>

// The module headers declare their operations in module namespaces; only
// pellam.hpp (much slower to compile) lifts them all into Pellam.
using namespace Pellam::ByteStreams;
using namespace Pellam::HandleStreams;
using namespace Pellam::Internal;
using namespace Pellam::List;
using namespace Pellam::TextStreams;

int main(int argc, char** argv) {
  return Pellam::Program::runMain(argc, argv, [&] {
    Pellam::OutputStreamWriter out(stdOut());
    out.exceptions(std::ios::badbit);  // a failed write throws, for runMain to report
    using Pellam::ByteString;

    // "héllo wörld", with the two bytes of "é" in different chunks, then a
    // lone continuation byte (0x80) and an overlong encoding (0xC0 0xAF).
    std::vector<ByteString> chunks = {ByteString("h\xC3"), ByteString("\xA9llo w\xC3\xB6rld "),
                                      ByteString("bad:\x80 and\xC0\xAF!")};

    Pellam::InputStream<Pellam::Text> lenient =
        decodeUtf8With(Pellam::lenientDecode, fromList(chunks));
    Pellam::Text repaired = Pellam::Text::concat(toList(lenient));
    out << "lenient: " << repaired << '\n';
    out << "  " << repaired.sizeBytes() << " bytes, " << repaired.length() << " code points\n";

    Pellam::InputStream<Pellam::Text> strict = decodeUtf8(fromList(chunks));
    std::string before;
    bool threw = false;
    try {
      for (const Pellam::Text& t : strict) before += t.toString();
    } catch (const Pellam::Utf8DecodeException& e) {
      threw = true;
      out << "strict: decoded \"" << before << "\", then: " << e.what() << '\n';
    }

    // Text goes back out as UTF-8 chunks without a copy.
    std::vector<ByteString> encoded = outputToList<ByteString>(
        [&](const Pellam::OutputStream<ByteString>& out) { write(repaired, encodeUtf8(out)); });
    bool shared = encoded.size() == 1 && encoded[0].sameSlice(repaired.encodeUtf8());
    out << "encoding shares the text's bytes: " << (shared ? "yes" : "no") << '\n';

    int replacements = 0;
    for (char32_t c : repaired) replacements += c == Pellam::replacementCharacter;
    out.flush();
    return threw && replacements == 3 && shared ? 0 : 1;
  });
}
