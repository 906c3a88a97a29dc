// pellam compress -F FORMAT [-LEVEL] [-p N] [FILE...] and pellam decompress
// [FILE...]: compress in any of the six formats, or decompress whatever
// format each input is in (told from its first bytes), to standard output.
// Several inputs to compress give several frames one after another (a
// concatenation every format's reader takes, except zlib's). Messages and
// statuses follow gzip: a damaged or truncated input is one line naming it
// and exit 1; trailing garbage after gzip or bzip2 data, which their own
// tools ignore with a warning, is that warning and exit 2 (the data before
// it is all written). gzip input is judged exactly as pellam gunzip judges
// it (zero padding, a cut-off member, garbage), so the two agree on a file.
// -p N: gzip and zlib use the parallel compressors, zstd and xz their
// libraries' worker threads.
#include <algorithm>

#include "GzipTail.hpp"
#include "Tool.hpp"

namespace PellamTool {

namespace {

using Pellam::CompressionFormat;

int defaultLevel(CompressionFormat f) {
  switch (f) {
    case CompressionFormat::Zstd:
      return 3;
    case CompressionFormat::Bzip2:
      return 9;
    case CompressionFormat::Lz4:
      return 1;
    default:
      return 6;
  }
}

}  // namespace

Subcommand addCompress(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("compress", "Compress each FILE to standard output in FORMAT");
  struct Options {
    std::string format;
    std::string digits;  // -LEVEL: the digit flags in order (-19 is 19)
    int threads = 1;
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  sub->add_option("-F,--format", o->format, "gzip, zlib, zstd, xz, bzip2 or lz4")->required();
  for (int d = 0; d <= 9; ++d) {
    sub->add_flag_callback(
        "-" + std::to_string(d), [o, d] { o->digits += static_cast<char>('0' + d); },
        d == 1 ? "-LEVEL: compression level (e.g. -1, -9, -19)" : "");
  }
  sub->add_option("-p,--threads", o->threads,
                  "Worker threads, where the format can use them (gzip, zlib, zstd, xz)")
      ->check(CLI::PositiveNumber);
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  return {sub, [o](Tool& tool) {
            std::optional<CompressionFormat> format = Pellam::formatNamed(o->format);
            if (!format) throw CLI::ValidationError("-F", "unknown format '" + o->format + "'");
            const Pellam::CompressionLevel level =
                o->digits.empty() ? defaultLevel(*format) : std::stoi(o->digits.substr(0, 3));
            bool ok =
                tool.forEachInput(o->files, [&](InputStream<ByteString> in, const std::string&) {
                  // Each input becomes a complete frame; standard output stays open.
                  OutputStream<ByteString> compressor = Pellam::Compression::compressor(
                      *format, level, Pellam::ignoreEof(tool.out()), o->threads);
                  Pellam::connect(in, compressor);
                });
            return ok ? 0 : 1;
          }};
}

Subcommand addDecompress(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "decompress",
      "Decompress each FILE (gzip, zlib, zstd, xz, bzip2 or lz4, told from its first bytes)");
  auto files = std::make_shared<std::vector<std::string>>();
  sub->add_option("FILE", *files, "Files to read; '-' or none: standard input");
  return {sub, [files](Tool& tool) {
            bool warned = false;
            bool ok =
                tool.forEachInput(*files, [&](InputStream<ByteString> in, const std::string& name) {
                  // gzip input is judged as pellam gunzip judges it (GzipTail
                  // only changes how runs of zero bytes are cut into chunks).
                  GzipTail tail(std::move(in));
                  try {
                    Pellam::supply(Pellam::Compression::decompressAny(
                                       tail.stream(), Pellam::Compression::UnknownInput::Throw),
                                   tool.out());
                  } catch (const Pellam::CompressionException& e) {
                    using Kind = Pellam::CompressionException::Kind;
                    const auto f = e.format();
                    if (f == CompressionFormat::Gzip) {
                      switch (tail.judge(e)) {
                        case GzipTail::Outcome::Padding:
                          return;
                        case GzipTail::Outcome::TrailingGarbage:
                          tool.reportInputError(name, "decompression OK, trailing garbage ignored");
                          warned = true;
                          return;
                        case GzipTail::Outcome::UnexpectedEnd:
                          throw ToolError("unexpected end of file");
                        case GzipTail::Outcome::NotGzip:
                        case GzipTail::Outcome::Error:
                          throw;
                      }
                    }
                    if (e.kind() == Kind::TrailingData && f == CompressionFormat::Bzip2) {
                      tool.reportInputError(name, "decompression OK, trailing garbage ignored");
                      warned = true;
                      return;
                    }
                    if (e.kind() == Kind::UnknownFormat)
                      throw ToolError("not in a known compressed format");
                    throw;
                  }
                });
            return !ok ? 1 : warned ? 2 : 0;
          }};
}

}  // namespace PellamTool
