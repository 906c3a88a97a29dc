// Bad input: every truncation fails, bytes after the last frame fail after
// all good output, concatenated frames are all decoded, corrupt input throws
// the module's exception; and the streams next to a failing source or sink.
#include "support/CodecTesting.hpp"
#include "support/FaultInjection.hpp"

using namespace CodecTesting;
using Kind = CompressionException::Kind;

namespace {

class Errors : public ::testing::TestWithParam<FormatCase> {};
INSTANTIATE_TEST_SUITE_P(Formats, Errors, ::testing::ValuesIn(newFormats()),
                         [](const auto& info) { return paramName(info.param); });

TEST_P(Errors, EveryTruncationFails) {
  const CompressionFormat f = GetParam().format;
  const std::string data = textData(3000);
  const std::string z = compressed(f, data);
  for (std::size_t n = 1; n < z.size(); ++n) {
    const Drained d = decompressed(f, z.substr(0, n), 1 + n % 5);
    ASSERT_TRUE(d.error.has_value()) << "cut at " << n << " of " << z.size() << " read as whole";
    EXPECT_TRUE(*d.error == Kind::Truncated || *d.error == Kind::CorruptData)
        << "cut at " << n << ": " << kindText(d.error);
    EXPECT_EQ(data.compare(0, d.bytes.size(), d.bytes), 0)
        << "cut at " << n << ": output is not a prefix";
  }
  // After the error, the stream keeps failing rather than reading as ended.
  auto s = Pellam::Compression::decompressor(f, sourceOf({ByteString(z.substr(0, z.size() - 1))}));
  drainCatching(s);
  EXPECT_THROW(s._read(), CompressionException);
}

TEST_P(Errors, ConcatenatedFramesAreAllDecoded) {
  const CompressionFormat f = GetParam().format;
  const std::string a = textData(70000, 1), b = randomBytes(30000), c = textData(10, 3);
  std::string z = compressed(f, a) + compressed(f, "") + compressed(f, b, 1) + compressed(f, c);
  if (haveTool(GetParam().tool)) z += *runTool(std::string(GetParam().tool) + " -c", a);
  if (f == CompressionFormat::Xz) z += std::string(8, '\0') + compressed(f, c);  // stream padding
  const std::string expected =
      a + b + c + (haveTool(GetParam().tool) ? a : "") + (f == CompressionFormat::Xz ? c : "");
  for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{3}}) {
    const Drained d = decompressed(f, z, chunk);
    EXPECT_FALSE(d.error) << d.message;
    EXPECT_TRUE(d.bytes == expected) << "chunks of " << chunk;
  }
}

// Bytes after the last frame that begin no frame: TrailingData, after all
// the output; also when they are fewer than a magic number.
TEST_P(Errors, TrailingBytesFailAfterAllOutput) {
  const CompressionFormat f = GetParam().format;
  const std::string data = textData(200000);
  const std::string z = compressed(f, data);
  for (const std::string& junk : {std::string("garbage after the end"), std::string("\x01"),
                                  std::string(1, z[0]), z.substr(0, 3)}) {
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}}) {
      if (chunk == 1 && junk.size() > 5) continue;
      const Drained d = decompressed(f, z + junk, chunk == 1 ? z.size() : chunk);
      EXPECT_TRUE(d.bytes == data) << "junk of " << junk.size() << " bytes";
      EXPECT_EQ(d.error, Kind::TrailingData) << kindText(d.error) << " for junk of " << junk.size();
    }
  }
}

TEST_P(Errors, CorruptInputThrowsTheModulesException) {
  const CompressionFormat f = GetParam().format;
  const std::string data = textData(50000);
  const std::string z = compressed(f, data);
  // Not the format at all.
  const Drained wrong = decompressed(f, "this is not compressed data at all");
  EXPECT_EQ(wrong.error, Kind::CorruptData) << kindText(wrong.error);
  // A flipped byte anywhere past the magic number is caught (all four
  // formats carry a checksum).
  int caught = 0, tried = 0;
  for (std::size_t at = 4; at < z.size(); at += 1 + z.size() / 61) {
    std::string bad = z;
    bad[at] = static_cast<char>(bad[at] ^ 0x5a);
    const Drained d = decompressed(f, bad, 1000);
    ++tried;
    caught += d.error.has_value();
    if (!d.error) ADD_FAILURE() << "flip at " << at << " of " << z.size() << " went unnoticed";
  }
  EXPECT_EQ(caught, tried);
}

// A source that throws once between chunks: reading on gives all the data.
TEST_P(Errors, DecompressorGoesOnAfterItsSourceThrows) {
  using namespace PellamTest;
  const CompressionFormat f = GetParam().format;
  const std::string data = textData(100000) + randomBytes(20000);
  const std::string z = compressed(f, data);
  for (const auto& chunks : {randomChunks(z, 5, 700), withEmptyChunks(randomChunks(z, 6, 3000))}) {
    for (std::size_t failAt : {std::size_t{0}, std::size_t{1}, chunks.size() / 2, chunks.size()}) {
      FaultySource<ByteString> source(chunks);
      source.failAfterValues(failAt);
      auto decoder = Pellam::Compression::decompressor(f, source.stream());
      EXPECT_TRUE(joinBytes(drainRetrying(decoder)) == data) << "fault after chunk " << failAt;
      EXPECT_EQ(source.faults(), 1);
      EXPECT_FALSE(decoder._read());
    }
  }
}

// A sink that throws once, at each of its writes in turn, having taken its
// chunk (never offered again), while the writer carries on: the sink's bytes
// make the whole stream, the end arrives once.
TEST_P(Errors, CompressorGoesOnAfterItsSinkThrows) {
  using namespace PellamTest;
  const CompressionFormat f = GetParam().format;
  const std::string data = randomBytes(400000) + textData(100000);
  for (int failing = 1;; ++failing) {
    FaultySink<ByteString> sink;
    sink.failOnWrite(failing).takesFailedWrites();
    auto z = Pellam::Compression::compressor(f, 1, sink.stream());
    int faults = 0;
    auto write = [&](std::optional<ByteString> v) {
      try {
        z._write(std::move(v));
      } catch (const InjectedFault&) {
        ++faults;
      }
    };
    write(ByteString(data.substr(0, 300000)));
    write(ByteString());
    write(ByteString(data.substr(300000)));
    write(ByteString());
    write(std::nullopt);
    if (faults > 0 && sink.ends() == 0) write(std::nullopt);  // the end was refused: end again
    if (faults == 0) {
      EXPECT_GT(failing, 4) << "fewer sink writes than expected";
      break;
    }
    EXPECT_EQ(faults, 1) << "write " << failing;
    EXPECT_EQ(sink.ends(), 1) << "write " << failing;
    int flushes = 0;
    for (const auto& c : sink.accepted()) flushes += c && c->empty();
    EXPECT_EQ(flushes, 2) << "write " << failing;
    const Drained d = decompressed(f, acceptedBytes(sink));
    EXPECT_FALSE(d.error) << d.message << " write " << failing;
    EXPECT_TRUE(d.bytes == data) << "write " << failing;
  }
}

// The sink refuses the end of stream once, taking nothing: for every format,
// the write of the end throws, and whatever is written next (data, a flush
// or the end again, all ignored as writes after the end) offers the end to
// the sink again, so it gets one end, after the whole stream.
TEST(CompressorEnd, ARefusedEndIsOfferedAgainByTheNextWrite) {
  using PellamTest::InjectedFault;
  const std::string data = textData(150000) + randomBytes(5000);
  const std::vector<std::optional<ByteString>> nextWrites = {ByteString("more"), ByteString(),
                                                             std::nullopt};
  for (CompressionFormat f :
       {CompressionFormat::Gzip, CompressionFormat::Zlib, CompressionFormat::Zstd,
        CompressionFormat::Xz, CompressionFormat::Bzip2, CompressionFormat::Lz4}) {
    for (const std::optional<ByteString>& next : nextWrites) {
      const std::string what = std::string(Pellam::formatName(f)) + ", then " +
                               (!next           ? "the end"
                                : next->empty() ? "a flush"
                                                : "data");
      auto rec = std::make_shared<Recording>();
      auto refusals = std::make_shared<int>(0);
      const OutputStream<ByteString> sink = recorder(rec);
      const OutputStream<ByteString> refusing([sink, refusals](std::optional<ByteString> v) {
        if (!v && (*refusals)++ == 0) throw InjectedFault();
        sink._write(std::move(v));
      });
      auto z = Pellam::Compression::compressor(f, 1, refusing);
      z._write(ByteString(data));
      EXPECT_THROW(z._write(std::nullopt), InjectedFault) << what;
      EXPECT_EQ(rec->ends(), 0) << what;
      z._write(next);
      EXPECT_EQ(rec->ends(), 1) << what;
      EXPECT_TRUE(!rec->items.empty() && !rec->items.back()) << what << ": the end comes last";
      const Drained d = decompressed(f, rec->bytes());
      EXPECT_FALSE(d.error) << what << ": " << d.message;
      EXPECT_TRUE(d.bytes == data) << what;
      z._write(std::nullopt);
      EXPECT_EQ(rec->ends(), 1) << what << ": the end is passed on once";
    }
  }
}

// zstd frames written by hand: a frame whose header declares a content size
// is held to it, frames of the pre-1.0 formats (other magic numbers) are
// refused rather than decoded by a second, older decoder, and what the zstd
// tool reads is read the same way.
TEST(ZstdFrames, TheDeclaredContentSizeAndTheMagicNumberAreChecked) {
  const std::string magic("\x28\xb5\x2f\xfd", 4);
  // Single segment, one-byte content size, then one raw last block.
  const auto frame = [&](char declared, const std::string& body) {
    return magic + '\x20' + declared + static_cast<char>(body.size() << 3 | 1) + '\0' + '\0' + body;
  };
  struct Case {
    const char* what;
    std::string input;
    std::optional<Kind> error;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"declared size agrees", frame(5, "hello"), std::nullopt, "hello"},
      {"declared size agrees, then a second frame", frame(5, "hello") + frame(1, "!"), std::nullopt,
       "hello!"},
      {"declares more than it holds", frame(6, "hello"), Kind::CorruptData, ""},
      {"declares less than it holds", frame(4, "hello"), Kind::CorruptData, ""},
      {"empty raw block, 218 bytes declared",
       std::string("\x28\xb5\x2f\xfd\x24\xda\x01\x00\x00\x99\xe9\xd8\x51", 13), Kind::CorruptData,
       ""},
      {"good frame, then a bad one", frame(5, "hello") + frame(9, "world"), Kind::CorruptData,
       "hello"},
      {"a 8277-byte block in a 1 KiB window",
       std::string("\x28\xb5\x2f\xfd\x00\x00\xab\x02\x01\x6b", 10), Kind::CorruptData, ""},
      {"a pre-1.0 frame", std::string("\x27\xb5\x2f\xfd\x24\xda\xff\x51\xc0", 9), Kind::CorruptData,
       ""},
      // libzstd's one-shot decoder refuses a compressed block of no bytes;
      // its streaming decoder, and so the zstd tool, reads it as empty.
      {"an empty compressed block, then a raw one",
       std::string("\x28\xb5\x2f\xfd\x00\x08\x04\x00\x00\x11\x00\x00hi", 14), std::nullopt, "hi"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 20}) {
      const Drained d = decompressed(CompressionFormat::Zstd, c.input, chunk);
      EXPECT_EQ(d.error, c.error) << c.what << ", chunks of " << chunk << ": " << d.message;
      if (c.error) {
        // Every good frame before the bad one is delivered in full.
        EXPECT_EQ(d.bytes.compare(0, c.output.size(), c.output), 0) << c.what;
      } else {
        EXPECT_EQ(d.bytes, c.output) << c.what << ", chunks of " << chunk;
      }
    }
  }
}

// The words each kind's messages lead with. A message names its own kind's
// words and no other kind's, so that a reader of the message alone (the tool
// prints only the message) draws the conclusion the kind says.
const std::vector<std::pair<Kind, std::string>>& kindWords() {
  static const std::vector<std::pair<Kind, std::string>> words = {
      {Kind::CorruptData, "corrupt"},
      {Kind::Truncated, "truncated"},
      {Kind::TrailingData, "followed by"},
      {Kind::NeedsDictionary, "dictionary"},
      {Kind::OutOfMemory, "out of memory"},
      {Kind::Unsupported, "unsupported"},
      {Kind::UnknownFormat, "no known compressed format"},
      {Kind::Unverified, "not verified"}};
  return words;
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void expectMessageAgreesWithKind(Kind kind, const std::string& message, const std::string& what) {
  const std::string m = lowered(message);
  for (const auto& [k, words] : kindWords()) {
    const bool says = m.find(words) != std::string::npos;
    if (k == kind) {
      EXPECT_TRUE(says) << what << ": a " << Pellam::kindName(kind) << " error without '" << words
                        << "': " << message;
    } else {
      EXPECT_FALSE(says) << what << ": a " << Pellam::kindName(kind) << " error says '" << words
                         << "': " << message;
    }
  }
}

void putCrc32(std::string& bytes, std::size_t at, std::size_t from, std::size_t size) {
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(size)));
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(crc >> (8 * i));
}

// An xz stream header whose flags are `first` and `second`, its CRC32 made
// to match.
std::string withXzStreamFlags(std::string xz, char first, char second) {
  xz[6] = first;
  xz[7] = second;
  putCrc32(xz, 8, 6, 2);
  return xz;
}

// One xz stream (ending the string) with the check type `id` in its header
// and its footer, CRC32s mended. The checks stored stay the CRC64s they were,
// so an id of the same size (5 and 6, which liblzma cannot compute) makes a
// valid stream under a check type the decoder does not know.
std::string withXzCheckType(std::string xz, char id) {
  xz = withXzStreamFlags(std::move(xz), '\0', id);
  const std::size_t footer = xz.size() - 12;  // CRC32, backward size, flags, "YZ"
  xz[footer + 9] = id;
  putCrc32(xz, footer, footer + 4, 6);
  return xz;
}

// Hand-made inputs that reach each format's error mapping at one kind, and
// the common damage (cut, junk after, a flipped byte) of every format: the
// kind is the expected one where one is given, and in every case the
// message agrees with the kind.
TEST(ErrorKinds, EveryFormatsMessagesAgreeWithTheirKinds) {
  struct Case {
    std::string what;
    std::optional<CompressionFormat> format;  // nothing: decompressAny
    std::string input;
    std::optional<Kind> kind;  // nothing: any error
  };
  const std::string zstdMagic("\x28\xb5\x2f\xfd", 4);
  const std::string lz4Frame = compressed(CompressionFormat::Lz4, "hello");
  std::string lz4Version = lz4Frame;
  lz4Version[4] = static_cast<char>((lz4Version[4] & 0x3f) | 0x80);  // version 2
  const std::string xzFrame = compressed(CompressionFormat::Xz, "hello");
  std::vector<Case> cases = {
      {"zstd frame with a 2 GiB window", CompressionFormat::Zstd,
       zstdMagic + std::string("\x00\xa8\x01\x00\x00", 5), Kind::Unsupported},
      {"zstd frame made with a dictionary", CompressionFormat::Zstd,
       zstdMagic + std::string("\x01\x00\x2a\x01\x00\x00", 6), Kind::NeedsDictionary},
      {"zstd frame with a reserved bit set", CompressionFormat::Zstd,
       zstdMagic + std::string("\x08\x00\x01\x00\x00", 5), Kind::Unsupported},
      {"zstd block of the reserved type", CompressionFormat::Zstd,
       zstdMagic + std::string("\x00\x00\x07\x00\x00", 5), Kind::CorruptData},
      {"lz4 frame of a later version", CompressionFormat::Lz4, lz4Version, Kind::Unsupported},
      {"xz stream with reserved flags set", CompressionFormat::Xz,
       withXzStreamFlags(xzFrame, '\x00', '\x44'), Kind::Unsupported},
      {"zlib stream with a preset dictionary", CompressionFormat::Zlib,
       std::string("\x78\xbb\x00\x00\x00\x01\x03\x00", 8), Kind::NeedsDictionary},
      {"text", std::nullopt, "plain text, not compressed", Kind::UnknownFormat},
      {"xz stream with a check type liblzma lacks", CompressionFormat::Xz,
       withXzCheckType(xzFrame, '\x05'), Kind::Unverified},
  };
  for (CompressionFormat f :
       {CompressionFormat::Gzip, CompressionFormat::Zlib, CompressionFormat::Zstd,
        CompressionFormat::Xz, CompressionFormat::Bzip2, CompressionFormat::Lz4}) {
    const std::string name(Pellam::formatName(f));
    const std::string z = compressed(f, textData(20000));
    cases.push_back({name + " cut", f, z.substr(0, z.size() / 2), std::nullopt});
    cases.push_back({name + " with junk after", f, z + "junk after the end", Kind::TrailingData});
    for (std::size_t at : {z.size() / 3, z.size() - 2}) {
      std::string bad = z;
      bad[at] = static_cast<char>(bad[at] ^ 0x21);
      cases.push_back({name + " flipped at " + std::to_string(at), f, bad, std::nullopt});
    }
    std::string header = z;  // the method, or the first byte after the magic number
    header[f == CompressionFormat::Zlib ? 0 : f == CompressionFormat::Gzip ? 2 : 4] ^= 0x08;
    cases.push_back({name + " with a damaged header", f, header, std::nullopt});
  }
  for (const Case& c : cases) {
    const auto source = sourceOf(cut(c.input, 3));
    const Drained d = drainCatching(c.format ? Pellam::Compression::decompressor(*c.format, source)
                                             : Pellam::Compression::decompressAny(source));
    if (!d.error) {
      ADD_FAILURE() << c.what << ": no error";
      continue;
    }
    if (c.kind) {
      EXPECT_EQ(d.error, c.kind) << c.what << ": " << kindText(d.error) << " " << d.message;
    }
    expectMessageAgreesWithKind(*d.error, d.message, c.what);
  }
}

// An xz stream with a check of a type liblzma cannot compute is decoded, as
// xz -dc decodes it, and the decompressor says at the end that the data went
// unverified, after every byte of every stream; a real error later on (or
// trailing bytes) is reported instead, as it would be without the check.
TEST(XzChecks, DataUnderAnUnknownCheckTypeIsDecodedThenReportedUnverified) {
  const std::string a = textData(70000, 1), b = textData(3000, 2);
  const std::string plain = compressed(CompressionFormat::Xz, a);
  const std::string unknown = withXzCheckType(plain, '\x05');
  const std::string unknown6 = withXzCheckType(compressed(CompressionFormat::Xz, b), '\x06');
  std::string corrupt = compressed(CompressionFormat::Xz, b);
  corrupt[corrupt.size() / 2] ^= 0x40;
  struct Case {
    std::string what;
    std::string input;
    std::string output;  // all of it, or (with an error other than Unverified) what comes first
    std::optional<Kind> error;
  };
  const std::vector<Case> cases = {
      {"a known check", plain, a, std::nullopt},
      {"an unknown check", unknown, a, Kind::Unverified},
      {"unknown, then known", unknown + compressed(CompressionFormat::Xz, b), a + b,
       Kind::Unverified},
      {"known, then unknown, with padding", plain + std::string(4, '\0') + unknown6, a + b,
       Kind::Unverified},
      {"unknown, then a corrupt stream", unknown + corrupt, a, Kind::CorruptData},
      {"unknown, then junk", unknown + "junk", a, Kind::TrailingData},
      {"unknown, cut", unknown.substr(0, unknown.size() - 3), a, Kind::Truncated},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{5}, std::size_t{1} << 20}) {
      for (int threads : {1, 3}) {
        for (bool detect : {false, true}) {
          const auto source = sourceOf(cut(c.input, chunk));
          auto stream = detect ? Pellam::Compression::decompressAny(
                                     source, Pellam::Compression::UnknownInput::Throw, threads)
                               : Pellam::Compression::unxz(source, threads);
          const Drained d = drainCatching(stream);
          const std::string where = c.what + (detect ? ", detected" : "") + ", chunks of " +
                                    std::to_string(chunk) + ", threads " + std::to_string(threads);
          EXPECT_EQ(d.error, c.error) << where << ": " << d.message;
          if (!c.error || c.error == Kind::Unverified) {
            EXPECT_TRUE(d.bytes == c.output) << where;
          } else {
            EXPECT_EQ(d.bytes.compare(0, c.output.size(), c.output), 0) << where;
          }
          // The verdict stays: a later read says it again, never a normal end.
          if (c.error) {
            EXPECT_THROW(stream._read(), CompressionException) << where;
          }
        }
      }
    }
  }
  if (haveTool("xz")) {
    // xz decodes the fixture and exits 2 for the warning.
    const std::optional<std::string> xz = runTool("sh -c 'xz -dc; test $? = 2'", unknown);
    ASSERT_TRUE(xz.has_value());
    EXPECT_TRUE(*xz == a) << "xz reads the fixture as other data";
  }
}

}  // namespace
