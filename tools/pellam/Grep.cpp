// pellam grep -F [-c] [-v] PATTERN [FILE...]: the lines that contain (or,
// with -v, do not contain) a fixed string, or how many there are. Exit
// status as grep's: 0 when a line was selected, 1 when none was, 2 on error.
#include "Tool.hpp"

namespace PellamTool {

namespace {

// Counts lines with and without the pattern from the runs of a search, so
// that counting costs a search and a line-feed count, not a cut per line.
// Only for patterns without a line feed (a match then lies within a line).
struct MatchingLines {
  std::int64_t withMatch = 0;
  std::int64_t total = 0;
};

MatchingLines countMatchingLines(const ByteString& pattern, const InputStream<ByteString>& in) {
  MatchingLines result;
  bool lineHasMatch = false;
  bool lineOpen = false;  // bytes after the last line feed
  for (const Pellam::MatchInfo& run : Pellam::search(pattern, in)) {
    if (std::holds_alternative<Pellam::Match>(run)) {
      if (!lineHasMatch) ++result.withMatch;
      lineHasMatch = lineOpen = true;
      continue;
    }
    const ByteString& bytes = std::get<Pellam::NoMatch>(run)._bytes;
    std::int64_t lineFeeds = Pellam::countBytes('\n', bytes);
    if (lineFeeds > 0) {
      result.total += lineFeeds;
      lineHasMatch = false;
      lineOpen = bytes[bytes.size() - 1] != '\n';
    } else {
      lineOpen = true;
    }
  }
  if (lineOpen) ++result.total;  // a last line without its line feed
  return result;
}

}  // namespace

Subcommand addGrep(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("grep", "Print the lines of each FILE that contain a fixed string");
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
  sub->footer(
      "Prints each selected line with its line feed (one is added to a last line\n"
      "without one); with several FILEs each line or count is prefixed with 'FILE:'\n"
      "('(standard input):' for '-'). Lines and the pattern are bytes: no locale, no\n"
      "regular expressions.\n"
      "Exit status: 0 if a line was selected; 1 if none was; 2 if an input could not\n"
      "be read, standard output failed (pellam: write error: ...) or the command line\n"
      "is wrong.\n");
  return {sub, [o](Tool& tool) {
            if (!o->fixed) throw UsageError("grep: only fixed strings are supported: give -F");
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
              if (o->count && !pattern.empty() && pattern.find('\n') == std::string_view::npos) {
                MatchingLines m = countMatchingLines(ByteString(pattern), in);
                std::int64_t n = invert ? m.total - m.withMatch : m.withMatch;
                anySelected = anySelected || n > 0;
                Pellam::write(ByteString(prefix + std::to_string(n) + "\n"), tool.out());
                return;
              }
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
          },
          2};
}

}  // namespace PellamTool
