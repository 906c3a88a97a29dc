// pellam head -c N | -n N [FILE...]: the first N bytes or lines of each input.
#include "Tool.hpp"

#include <variant>

namespace PellamTool {

namespace {

// The first n lines of `in` as they stand (the last one keeps whatever line
// ending it had, or none): the runs of a search for the line feed, up to and
// including the n-th line feed.
void copyLines(std::int64_t n, const InputStream<ByteString>& in, const OutputStream<ByteString>& out) {
  if (n <= 0) return;
  InputStream<Pellam::MatchInfo> runs = Pellam::search(ByteString("\n"), in);
  while (std::optional<Pellam::MatchInfo> run = Pellam::read(runs)) {
    bool lineEnd = std::holds_alternative<Pellam::Match>(*run);
    Pellam::write(lineEnd ? std::get<Pellam::Match>(*run)._bytes : std::get<Pellam::NoMatch>(*run)._bytes,
                  out);
    if (lineEnd && --n == 0) return;
  }
}

}  // namespace

Subcommand addHead(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("head", "Print the first bytes or lines of each FILE");
  struct Options {
    std::optional<std::string> bytes;
    std::optional<std::string> lines;
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  auto* c = sub->add_option("-c,--bytes", o->bytes, "Print the first N bytes of each input")->type_name("N");
  auto* n = sub->add_option("-n,--lines", o->lines,
                            "Print the first N lines of each input (default 10); the last line printed "
                            "keeps its line ending, or has none if the input has none")
                ->type_name("N");
  c->excludes(n);
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  sub->footer(
      "N is a decimal number of 0 or more. With several FILEs each is preceded by a\n"
      "header '==> FILE <=='. Reading stops at the N-th byte or line.\n"
      "Exit status: 0 on success; 1 if an input could not be read or standard output\n"
      "failed (pellam: write error: ...); 2 for a wrong command line.\n");
  return {sub, [o](Tool& tool) {
            std::optional<std::int64_t> bytes, lines;
            if (o->bytes) bytes = parseCount(*o->bytes, "head", "bytes");
            if (o->lines) lines = parseCount(*o->lines, "head", "lines");
            bool several = o->files.size() > 1;
            bool first = true;
            bool ok = tool.forEachInput(o->files, [&](InputStream<ByteString> in, const std::string& name) {
              OutputStream<ByteString> out = tool.out();
              if (several) {
                std::string title = (first ? "==> " : "\n==> ") + (name == "-" ? "standard input" : name) + " <==\n";
                Pellam::write(ByteString(title), out);
              }
              first = false;
              if (bytes) {
                Pellam::supply(Pellam::takeBytes(*bytes, in), out);
              } else {
                copyLines(lines.value_or(10), in, out);
              }
            });
            return ok ? 0 : 1;
          }};
}

}  // namespace PellamTool
