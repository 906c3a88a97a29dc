// pellam compress -F FORMAT [-LEVEL] [-p N] [FILE...] and pellam decompress
// [FILE...]: compress in any of the six formats, or decompress whatever
// format each input is in (told from its first bytes), to standard output.
// Several inputs to compress give several frames one after another (a
// concatenation every format's reader takes), except for zlib, whose format
// is one stream with nothing after it: there they make one stream. Messages
// and statuses follow gzip: a damaged or truncated input is one line naming
// it and exit 1; trailing garbage after gzip or bzip2 data, which their own
// tools ignore with a warning, is that warning and exit 2 (the data before
// it is all written), and so is xz data under a check of a type that cannot
// be computed, which xz decodes unverified with a warning. gzip input is
// judged exactly as pellam gunzip judges it (zero padding, a cut-off member,
// garbage), so the two agree on a file. -p N (default: every core this
// process may use, as for pellam gzip): gzip and zlib use the parallel
// compressors, zstd and xz their libraries' worker threads.
#include <algorithm>
#include <utility>

#include "Gunzip.hpp"
#include "Tool.hpp"

namespace PellamTool {

namespace {

using Pellam::CompressionFormat;

// xz's words for data under a check of a type it cannot compute.
constexpr const char* kUnverifiedWarning =
    "Unsupported type of integrity check; not verifying file integrity";

// The levels each format's library knows; the library would clamp any
// other, and a level the user did not ask for is better refused.
std::pair<int, int> levelRange(CompressionFormat f) {
  switch (f) {
    case CompressionFormat::Zstd:
      return {1, 22};
    case CompressionFormat::Bzip2:
      return {1, 9};
    case CompressionFormat::Lz4:
      return {1, 12};
    default:
      return {0, 9};
  }
}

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

// Whether the input is empty, the byte 1F alone, or begins with 1F 8B. Reads
// at most the chunks that hold its first two bytes and pushes them back.
bool beginsAsGzip(const InputStream<ByteString>& in) {
  const std::string head = firstBytes(in, 2);
  return head.empty() || head == "\x1f" || head == "\x1f\x8b";
}

}  // namespace

Subcommand addCompress(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("compress", "Compress each FILE to standard output in FORMAT");
  struct Options {
    std::string format;
    std::string digits;  // -LEVEL, as written
    int threads = Pellam::Program::usableCores();
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  sub->add_option("-F,--format", o->format, "gzip, zlib, zstd, xz, bzip2 or lz4")->required();
  // "-LEVEL" (-1, -19) reaches CLI11 as --level=LEVEL (CommandLine.hpp): a
  // flag per digit would read -22 as -2, since a repeated flag counts once.
  sub->add_option("--level", o->digits,
                  "-LEVEL, --level LEVEL: compression level (e.g. -1, -19); the last one given "
                  "counts")
      ->type_name("LEVEL")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  sub->add_option(
         "-p,--threads", o->threads,
         "Worker threads, where the format can use them (gzip, zlib, zstd, xz, bzip2, lz4; "
         "default: the cores this process may use, as for pellam gzip)")
      ->check(CLI::Range(1, 256));
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  sub->footer(
      "Each FILE becomes one complete stream (frame) of its own, written one after the\n"
      "other; for zlib, which has no frames, the FILEs make one stream. Levels: gzip\n"
      "and zlib -0 to -9 (default -6), zstd -1 to -22 (-3), xz -0 to -9 (-6), bzip2\n"
      "-1 to -9 (-9), lz4 -1 to -12 (-1).\n"
      "Exit status: 0 on success; 1 if an input could not be read or standard output\n"
      "failed (pellam: write error: ...); 2 for a wrong command line (a level out of\n"
      "range included).\n");
  return {sub,
          [o, sub](Tool& tool) {
            std::optional<CompressionFormat> format = Pellam::formatNamed(o->format);
            if (!format) throw CLI::ValidationError("-F", "unknown format '" + o->format + "'");
            const auto [lowest, highest] = levelRange(*format);
            if (o->digits.find_first_not_of("0123456789") != std::string::npos ||
                (o->digits.empty() && sub->count("--level") > 0)) {
              throw UsageError("compress: invalid level: '" + o->digits + "'");
            }
            const int level = o->digits.empty()      ? defaultLevel(*format)
                              : o->digits.size() > 2 ? highest + 1
                                                     : std::stoi(o->digits);
            if (level < lowest || level > highest) {
              throw UsageError("compress: level -" + o->digits + " is out of range for " +
                               o->format + " (-" + std::to_string(lowest) + " to -" +
                               std::to_string(highest) + ")");
            }
            auto start = [&] {
              // Standard output stays open after the stream ends.
              return Pellam::Compression::compressor(*format, level, Pellam::ignoreEof(tool.out()),
                                                     o->threads);
            };
            if (*format == CompressionFormat::Zlib) {
              return compressAsOneStream(tool, o->files, start);
            }
            bool ok =
                tool.forEachInput(o->files, [&](InputStream<ByteString> in, const std::string&) {
                  Pellam::connect(in, start());  // each input a complete frame
                });
            return ok ? 0 : 1;
          },
          1, DigitOptions::Level};
}

Subcommand addDecompress(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "decompress",
      "Decompress each FILE (gzip, zlib, zstd, xz, bzip2 or lz4, told from its first bytes)");
  struct Options {
    int threads = Pellam::Program::usableCores();
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  sub->add_option("-p,--threads", o->threads,
                  "Worker threads, where the input allows them (xz streams of several blocks, "
                  "any gzip or zlib data, any bzip2, zstd and lz4 input of several frames)")
      ->check(CLI::Range(1, 256));
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  sub->footer(
      "Every frame or member of each FILE is decoded, one format per FILE. An input\n"
      "that begins as gzip data (1F 8B), or is empty, is judged as pellam gunzip\n"
      "judges it (an empty or cut-off input: unexpected end of file). Input in no\n"
      "known format is 'not in a known compressed format'. What was decoded before a\n"
      "problem is still written.\n"
      "Exit status: 0 on success; 1 if an input could not be read or decoded, or\n"
      "standard output failed (pellam: write error: ...); 2 if the only trouble was\n"
      "trailing garbage after gzip or bzip2 data, or xz data under an integrity check\n"
      "of a type that cannot be verified (warnings, as those tools give), or for a\n"
      "wrong command line.\n");
  return {sub, [o](Tool& tool) {
            if (o->threads > 1) tool.writeOutputBehind();
            bool warned = false;
            GunzipVerdicts gzipVerdicts;
            bool ok = tool.forEachInput(
                o->files, [&](InputStream<ByteString> in, const std::string& name) {
                  // Input that begins as gzip data (1F 8B), is empty or is the
                  // lone first byte of it is gunzip's: gzip -d calls all of
                  // them gzip (an empty or cut one an unexpected end of file),
                  // and the two subcommands agree on every file.
                  if (beginsAsGzip(in)) {
                    gunzipInput(tool, std::move(in), name, false, gzipVerdicts, o->threads);
                    return;
                  }
                  try {
                    Pellam::supply(Pellam::Compression::decompressAny(
                                       in, Pellam::Compression::UnknownInput::Throw, o->threads),
                                   tool.out());
                  } catch (const Pellam::CompressionException& e) {
                    using Kind = Pellam::CompressionException::Kind;
                    const auto f = e.format();
                    if (f == CompressionFormat::Gzip && e.kind() == Kind::Truncated)
                      throw ToolError("unexpected end of file");
                    if (e.kind() == Kind::TrailingData &&
                        (f == CompressionFormat::Gzip || f == CompressionFormat::Bzip2)) {
                      tool.reportWarning(name, "decompression OK, trailing garbage ignored");
                      warned = true;
                      return;
                    }
                    if (e.kind() == Kind::Unverified) {
                      tool.reportWarning(name, kUnverifiedWarning);
                      warned = true;
                      return;
                    }
                    if (e.kind() == Kind::UnknownFormat)
                      throw ToolError("not in a known compressed format");
                    throw;
                  }
                });
            if (!ok || gzipVerdicts.failed) return 1;
            return warned || gzipVerdicts.warned ? 2 : 0;
          }};
}

}  // namespace PellamTool
