// pellam gzip [-1..-9] [-c] [--zlib] [-p N] [FILE...] and pellam gunzip [--zlib] [FILE...]:
// compress or decompress to standard output, like gzip -c and gzip -dc.
// Several inputs to gzip give several members, one after another, which is
// what gzip -c does too (with --zlib, whose format has no members, one
// stream); gunzip reads every member of each input.
#include "Gunzip.hpp"
#include "Tool.hpp"

#include <algorithm>

namespace PellamTool {

namespace {

// The flags -1 to -9 (gzip -d takes them too, and ignores them); of several,
// the one given last counts, as for gzip. CLI11 runs flag callbacks in the
// order the flags were declared, so the order is read from parse_order.
std::vector<CLI::Option*> addLevelFlags(CLI::App* sub, bool used) {
  std::vector<CLI::Option*> flags;
  for (int level = 1; level <= 9; ++level) {
    const char* what = !used        ? ""
                       : level == 1 ? "Fastest compression"
                       : level == 9 ? "Best compression"
                                    : "";
    flags.push_back(sub->add_flag("-" + std::to_string(level))->description(what));
    if (!used) flags.back()->group("");  // accepted, not shown
  }
  return flags;
}

int lastLevel(const CLI::App* sub, const std::vector<CLI::Option*>& flags, int otherwise) {
  int level = otherwise;
  for (const CLI::Option* opt : sub->parse_order()) {
    auto at = std::find(flags.begin(), flags.end(), opt);
    if (at != flags.end()) level = static_cast<int>(at - flags.begin()) + 1;
  }
  return level;
}

}  // namespace

Subcommand addGzip(CLI::App& app) {
  CLI::App* sub =
      app.add_subcommand("gzip", "Compress each FILE to standard output (like gzip -c)");
  struct Options {
    int level = 6;
    bool zlib = false;
    int threads = Pellam::Program::usableCores();
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  std::vector<CLI::Option*> levels = addLevelFlags(sub, true);
  sub->add_flag("-c,--stdout")->description("Write to standard output (always so; as gzip -c)");
  sub->add_flag("--zlib", o->zlib, "Write the zlib format instead of gzip");
  sub->add_option("-p,--processes", o->threads,
                  "Compress on N threads (default: the cores this process may use; 1: one stream)")
      ->check(CLI::Range(1, 256));
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  sub->footer(
      "Each FILE becomes one gzip member of its own, written one after the other,\n"
      "as gzip -c does; with --zlib the FILEs make one zlib stream (the format has\n"
      "no members). The default level is 6; of several levels the last one given\n"
      "counts.\n"
      "Exit status: 0 on success; 1 if an input could not be read or standard output\n"
      "failed (pellam: write error: ...); 2 for a wrong command line.\n");
  return {
      sub, [o, sub, levels](Tool& tool) {
        o->level = lastLevel(sub, levels, 6);
        auto start = [&] {
          // Standard output stays open after the stream ends.
          OutputStream<ByteString> sink = Pellam::ignoreEof(tool.out());
          return o->threads > 1
                     ? (o->zlib ? Pellam::compressParallel(o->level, o->threads, sink)
                                : Pellam::gzipMembers(o->level, o->threads, sink))
                     : (o->zlib ? Pellam::compress(o->level, sink) : Pellam::gzip(o->level, sink));
        };
        if (o->zlib) return compressAsOneStream(tool, o->files, start);
        bool ok = tool.forEachInput(o->files, [&](InputStream<ByteString> in, const std::string&) {
          Pellam::connect(in, start());  // each input a member of its own
        });
        return ok ? 0 : 1;
      }};
}

int compressAsOneStream(Tool& tool, const std::vector<std::string>& files,
                        const std::function<OutputStream<ByteString>()>& start) {
  std::optional<OutputStream<ByteString>> stream;  // begun with the first input opened
  const bool ok = tool.forEachInput(files, [&](InputStream<ByteString> in, const std::string&) {
    if (!stream) stream = start();
    Pellam::supply(in, *stream);
  });
  if (stream) stream->_write(std::nullopt);
  return ok ? 0 : 1;
}

std::string firstBytes(const InputStream<ByteString>& in, std::size_t n) {
  std::vector<ByteString> read;
  std::string head;
  while (head.size() < n) {
    std::optional<ByteString> chunk = Pellam::read(in);
    if (!chunk) break;
    head += chunk->view().substr(0, n - head.size());
    read.push_back(std::move(*chunk));
  }
  for (auto it = read.rbegin(); it != read.rend(); ++it) Pellam::unRead(std::move(*it), in);
  return head;
}

void gunzipInput(Tool& tool, InputStream<ByteString> in, const std::string& name, bool zlib,
                 GunzipVerdicts& verdicts, int threads) {
  using Kind = Pellam::ZlibException::Kind;
  const std::string head = firstBytes(in, 2);
  try {
    // Zero bytes after the last member are padding, and one lone byte there
    // is a member cut short, as gzip -d takes them.
    Pellam::supply(
        zlib ? Pellam::decompress(in) : Pellam::gunzip(in, threads, Pellam::GzipEnds::asGzip),
        tool.out());
    if (head.empty()) throw Pellam::ZlibException(Kind::Truncated, "");
  } catch (const Pellam::ZlibException& e) {
    switch (e.kind()) {
      case Kind::TrailingData:
        // zlib's format has no members: bytes after its stream are an error.
        if (zlib) break;
        tool.reportWarning(name, "decompression OK, trailing garbage ignored");
        verdicts.warned = true;
        return;
      case Kind::Truncated:
        tool.reportInputError(name, "unexpected end of file");
        verdicts.failed = true;
        return;
      case Kind::CorruptData:
        if (zlib || head == "\x1f\x8b") break;
        tool.reportInputError(name, "not in gzip format");
        verdicts.failed = true;
        return;
      default:
        break;
    }
    tool.reportInputError(name, e.what());
    verdicts.failed = true;
  }
}

Subcommand addGunzip(CLI::App& app) {
  CLI::App* sub =
      app.add_subcommand("gunzip", "Decompress each FILE to standard output (like gzip -dc)");
  struct Options {
    bool zlib = false;
    int threads = Pellam::Program::usableCores();
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  sub->add_flag("--zlib", o->zlib, "Read the zlib format instead of gzip");
  sub->add_flag("-c,--stdout")->description("Write to standard output (always so; as gzip -c)");
  addLevelFlags(sub, false);
  sub->add_option("-p,--processes", o->threads,
                  "Decompress on N threads: members that record their size (as pellam gzip -p "
                  "and bgzip write them) whole, any other member in stretches (default: the cores "
                  "this process may use)")
      ->check(CLI::Range(1, 256));
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  sub->footer(
      "Every member of a multi-member gzip file is decoded. An input that is empty or\n"
      "ends inside a member is an error (pellam: FILE: unexpected end of file), as is\n"
      "corrupt data; what was decoded before the problem is still written. Zero bytes\n"
      "after the last member are ignored silently; any other bytes there are ignored\n"
      "with a warning (pellam: FILE: decompression OK, trailing garbage ignored),\n"
      "except a lone byte at the very end, which gzip takes for a cut-off member;\n"
      "bytes that start as a member (1F 8B) but are not a valid one are an error.\n"
      "With --zlib, bytes after the stream are an error. The levels -1 to -9 are\n"
      "accepted and ignored, as gzip -d does.\n"
      "Exit status: 0 on success; 1 if an input could not be read or decoded, or\n"
      "standard output failed (pellam: write error: ...); 2 if the only trouble was\n"
      "trailing garbage (a warning, as gzip's; also when standard output closes\n"
      "early), or for a wrong command line.\n");
  return {sub, [o](Tool& tool) {
            if (o->threads > 1) tool.writeOutputBehind();
            GunzipVerdicts verdicts;
            bool ok = tool.forEachInput(
                o->files, [&](InputStream<ByteString> in, const std::string& name) {
                  gunzipInput(tool, std::move(in), name, o->zlib, verdicts, o->threads);
                });
            if (!ok || verdicts.failed) return 1;
            return verdicts.warned ? 2 : 0;
          }};
}

}  // namespace PellamTool
