// pellam gzip [-1..-9] [--zlib] [-p N] [FILE...] and pellam gunzip [--zlib] [FILE...]:
// compress or decompress to standard output, like gzip -c and gzip -dc.
// Several inputs to gzip give several members, one after another, which is
// what gzip -c does too; gunzip reads every member of each input.
#include "Tool.hpp"

namespace PellamTool {

Subcommand addGzip(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("gzip", "Compress each FILE to standard output (like gzip -c)");
  struct Options {
    int level = 6;
    bool zlib = false;
    int threads = Pellam::Zlib::usableCores();
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  for (int level = 1; level <= 9; ++level) {
    std::string flag = "-" + std::to_string(level);
    sub->add_flag_callback(flag, [o, level] { o->level = level; },
                           level == 1 ? "Fastest compression" : level == 9 ? "Best compression" : "");
  }
  sub->add_flag("--zlib", o->zlib, "Write the zlib format instead of gzip");
  sub->add_option("-p,--processes", o->threads,
                  "Compress on N threads (default: the cores this process may use; 1: one stream)")
      ->check(CLI::Range(1, 256));
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  return {sub, [o](Tool& tool) {
            bool ok = tool.forEachInput(o->files, [&](InputStream<ByteString> in, const std::string&) {
              // Each input becomes a complete stream of its own; standard
              // output stays open for the next one.
              OutputStream<ByteString> sink = Pellam::ignoreEof(tool.out());
              OutputStream<ByteString> compressor =
                  o->threads > 1
                      ? (o->zlib ? Pellam::compressParallel(o->level, o->threads, sink)
                                 : Pellam::gzipParallel(o->level, o->threads, sink))
                      : (o->zlib ? Pellam::compress(o->level, sink) : Pellam::gzip(o->level, sink));
              Pellam::connect(in, compressor);
            });
            return ok ? 0 : 1;
          }};
}

Subcommand addGunzip(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("gunzip", "Decompress each FILE to standard output (like gzip -dc)");
  struct Options {
    bool zlib = false;
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  sub->add_flag("--zlib", o->zlib, "Read the zlib format instead of gzip");
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  return {sub, [o](Tool& tool) {
            bool ok = tool.forEachInput(o->files, [&](InputStream<ByteString> in, const std::string&) {
              Pellam::supply(o->zlib ? Pellam::decompress(in) : Pellam::gunzip(in), tool.out());
            });
            return ok ? 0 : 1;
          }};
}

}  // namespace PellamTool
