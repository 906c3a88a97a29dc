// pellam grep -F [-c] [-v] PATTERN [FILE...]: the lines that contain (or,
// with -v, do not contain) a fixed string, or how many there are. Exit
// status as grep's: 0 when a line was selected, 1 when none was, 2 on error.
#include "Tool.hpp"

namespace PellamTool {

Subcommand addGrep(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("grep", "Lines of each FILE that contain a fixed string");
  struct Options {
    bool fixed = false;
    bool count = false;
    bool invert = false;
    std::string pattern;
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  sub->add_flag("-F,--fixed-strings", o->fixed, "PATTERN is a fixed string (the only kind supported)");
  sub->add_flag("-c,--count", o->count, "Print only the number of selected lines");
  sub->add_flag("-v,--invert-match", o->invert, "Select the lines that do not contain PATTERN");
  sub->add_option("PATTERN", o->pattern, "The fixed string to look for")->required();
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  return {sub, [o](Tool& tool) {
            if (!o->fixed) throw CLI::ValidationError("grep", "only fixed strings are supported: give -F");
            bool several = o->files.size() > 1;
            bool anySelected = false;
            std::string_view pattern = o->pattern;
            bool invert = o->invert;
            auto selected = [pattern, invert](const ByteString& line) {
              return (line.view().find(pattern) != std::string_view::npos) != invert;
            };
            bool ok = tool.forEachInput(o->files, [&](InputStream<ByteString> in, const std::string& name) {
              InputStream<ByteString> chosen = Pellam::filter(selected, textLines(Pellam::lines(in)));
              std::string prefix = several ? (name == "-" ? "(standard input)" : name) + ":" : "";
              if (o->count) {
                std::int64_t n = Pellam::fold([](std::int64_t k, const ByteString&) { return k + 1; },
                                              std::int64_t{0}, chosen);
                anySelected = anySelected || n > 0;
                Pellam::write(ByteString(prefix + std::to_string(n) + "\n"), tool.out());
                return;
              }
              OutputStream<ByteString> out = Pellam::unlines(Pellam::ignoreEof(tool.out()));
              if (several) {
                ByteString label(prefix);
                out = Pellam::contramapM_([label, sink = tool.out()](const ByteString&) { Pellam::write(label, sink); },
                                          out);
              }
              Pellam::supply(Pellam::mapM_([&](const ByteString&) { anySelected = true; }, chosen), out);
            });
            if (!ok) return 2;
            return anySelected ? 0 : 1;
          }};
}

}  // namespace PellamTool
