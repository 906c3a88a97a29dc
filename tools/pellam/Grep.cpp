// pellam grep -F [-c] [-v] PATTERN [FILE...]: the lines that contain (or,
// with -v, do not contain) a fixed string, or how many there are. Exit
// status as grep's: 0 when a line was selected, 1 when none was, 2 on error.
#include "Tool.hpp"

#include <algorithm>
#include <cstring>

namespace PellamTool {

namespace {

// PATTERN holds one fixed string per line, as for grep: "a\nb" selects the
// lines that contain a or b, and an empty one (a line feed at either end, or
// two in a row) selects every line.
std::vector<std::string> patternList(const std::string& pattern) {
  std::vector<std::string> list;
  std::size_t from = 0;
  for (std::size_t at; (at = pattern.find('\n', from)) != std::string::npos; from = at + 1) {
    list.push_back(pattern.substr(from, at - from));
  }
  list.push_back(pattern.substr(from));
  return list;
}

// Selects lines by searching each chunk as a whole rather than cutting it
// into lines: a search over the complete lines of the chunk finds the next
// matching line, and only its bounds are looked up. Selected lines are
// written straight from the chunk (a slice, no copy); with -v the run of
// lines before a match goes out in one write. The partial line at the end
// of a chunk is carried (copied) until its line feed arrives. For a count
// only the carried line's last m-1 bytes are kept (a match may straddle
// chunks), and none once it has matched, so a line of any length costs no
// memory.
//
// For one pattern without a line feed: a match then lies within one line.
class FixedStringLines {
 public:
  FixedStringLines(std::string_view pattern, bool invert, bool count, ByteString prefix,
                   OutputStream<ByteString> out)
      : pattern_(pattern),
        invert_(invert),
        count_(count),
        prefix_(std::move(prefix)),
        out_(std::move(out)) {}

  void feed(const ByteString& chunk) {
    const char* p = chunk.data();
    const std::int64_t n = chunk.size();
    if (n == 0) return;
    std::int64_t i = 0;
    if (open_) {
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(n));
      const std::int64_t f = lf ? static_cast<const char*>(lf) - p : n;
      extendCarry(p, f);
      if (!lf) return;
      endCarriedLine();
      i = f + 1;
    }
    const void* last = i < n ? ::memrchr(p + i, '\n', static_cast<std::size_t>(n - i)) : nullptr;
    const std::int64_t end = last ? static_cast<const char*>(last) - p + 1 : i;
    if (end > i) {
      scanLines(chunk, i, end);
      flush(chunk);
    }
    if (end < n) {
      open_ = true;
      carryMatched_ = pattern_.empty();
      carry_.clear();
      extendCarry(p + end, n - end);
    }
  }

  // The input has ended: a last line without a line feed counts as a line.
  void finish() {
    if (open_) endCarriedLine();
  }

  // How many lines were selected (with -v and no -c: whether any was).
  std::int64_t selected() const { return selected_; }

 private:
  // The complete lines [from, end) of chunk (end follows a line feed).
  void scanLines(const ByteString& chunk, std::int64_t from, std::int64_t end) {
    const char* p = chunk.data();
    const std::size_t m = pattern_.size();
    if (m == 0) {  // every line matches
      if (invert_) return;
      if (count_) {
        selected_ += lineFeeds(p + from, end - from);
      } else {
        selected_ = 1;
        emit(chunk, from, end);
      }
      return;
    }
    std::int64_t pos = from;
    while (pos < end) {
      const void* found =
          ::memmem(p + pos, static_cast<std::size_t>(end - pos), pattern_.data(), m);
      if (!found) break;
      const char* hit = static_cast<const char*>(found);
      // The line's end: a line feed follows every match in [from, end).
      const std::int64_t lineEnd = static_cast<const char*>(std::memchr(
                                       hit, '\n', static_cast<std::size_t>(p + end - hit))) -
                                   p + 1;
      if (count_) {
        selected_ += invert_ ? lineFeeds(p + pos, hit - (p + pos)) : 1;
      } else {
        const void* before = ::memrchr(p + pos, '\n', static_cast<std::size_t>(hit - (p + pos)));
        const std::int64_t lineStart = before ? static_cast<const char*>(before) - p + 1 : pos;
        if (invert_) {
          if (lineStart > pos) {
            selected_ = 1;
            emit(chunk, pos, lineStart);
          }
        } else {
          ++selected_;
          emit(chunk, lineStart, lineEnd);
        }
      }
      pos = lineEnd;
    }
    if (invert_ && pos < end) {
      if (count_) {
        selected_ += lineFeeds(p + pos, end - pos);
      } else {
        selected_ = 1;
        emit(chunk, pos, end);
      }
    }
  }

  // Writes the complete lines [from, end) of chunk, each after the prefix
  // when there is one. Without a prefix, lines that follow each other in
  // the chunk go out together: emit only extends the run, flush writes it.
  void emit(const ByteString& chunk, std::int64_t from, std::int64_t end) {
    if (prefix_.empty()) {
      if (from != runEnd_) {
        flush(chunk);
        runFrom_ = from;
      }
      runEnd_ = end;
      return;
    }
    const char* p = chunk.data();
    while (from < end) {
      const std::int64_t lineEnd = static_cast<const char*>(std::memchr(
                                       p + from, '\n', static_cast<std::size_t>(end - from))) -
                                   p + 1;
      Pellam::write(prefix_, out_);
      Pellam::write(chunk.slice(from, lineEnd - from), out_);
      from = lineEnd;
    }
  }
  void flush(const ByteString& chunk) {
    if (runEnd_ > runFrom_) Pellam::write(chunk.slice(runFrom_, runEnd_ - runFrom_), out_);
    runFrom_ = runEnd_ = -1;
  }

  // Adds the n bytes at p to the carried line (no line feed among them).
  void extendCarry(const char* p, std::int64_t n) {
    if (carryMatched_ && count_) return;  // only where the line ends matters now
    const std::size_t keep = pattern_.empty() ? 0 : pattern_.size() - 1;
    const std::size_t from = carry_.size() > keep ? carry_.size() - keep : 0;
    carry_.append(p, static_cast<std::size_t>(n));
    if (!carryMatched_ &&
        ::memmem(carry_.data() + from, carry_.size() - from, pattern_.data(), pattern_.size())) {
      carryMatched_ = true;
    }
    if (count_ && carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
  }

  void endCarriedLine() {
    open_ = false;
    if (carryMatched_ == invert_) return;
    ++selected_;
    if (count_) return;
    carry_ += '\n';
    if (!prefix_.empty()) Pellam::write(prefix_, out_);
    Pellam::write(ByteString(carry_), out_);
  }

  static std::int64_t lineFeeds(const char* p, std::int64_t n) {
    return Pellam::countBytes('\n', ByteString(std::shared_ptr<const void>(), p, n));
  }

  std::string_view pattern_;
  bool invert_;
  bool count_;
  ByteString prefix_;
  OutputStream<ByteString> out_;
  std::int64_t selected_ = 0;
  bool open_ = false;  // a line has begun that has no line feed yet
  bool carryMatched_ = false;
  std::string carry_;          // that line so far (for a count: its tail)
  std::int64_t runFrom_ = -1;  // the lines of the chunk selected and not yet written
  std::int64_t runEnd_ = -1;
};

}  // namespace

Subcommand addGrep(CLI::App& app) {
  CLI::App* sub =
      app.add_subcommand("grep", "Print the lines of each FILE that contain a fixed string");
  struct Options {
    bool fixed = false;
    bool count = false;
    bool invert = false;
    std::string pattern;
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  sub->add_flag("-F,--fixed-strings", o->fixed,
                "PATTERN is a fixed string (the only kind supported)");
  sub->add_flag("-c,--count", o->count, "Print only the number of selected lines");
  sub->add_flag("-v,--invert-match", o->invert, "Select the lines that do not contain PATTERN");
  sub->add_option("PATTERN", o->pattern, "The fixed string to look for")->required();
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  sub->footer(
      "Prints each selected line with its line feed (one is added to a last line\n"
      "without one); with several FILEs each line or count is prefixed with 'FILE:'\n"
      "('(standard input):' for '-'). PATTERN may hold several strings, one per\n"
      "line: a line is selected if it contains any of them. Lines and patterns are\n"
      "bytes: no locale, no regular expressions.\n"
      "Exit status: 0 if a line was selected; 1 if none was; 2 if an input could not\n"
      "be read, standard output failed (pellam: write error: ...) or the command line\n"
      "is wrong.\n");
  return {sub,
          [o](Tool& tool) {
            if (!o->fixed) throw UsageError("grep: only fixed strings are supported: give -F");
            bool several = o->files.size() > 1;
            bool anySelected = false;
            std::vector<std::string> patterns = patternList(o->pattern);
            bool invert = o->invert;
            bool ok = tool.forEachInput(o->files, [&](InputStream<ByteString> in,
                                                      const std::string& name) {
              std::string prefix = several ? (name == "-" ? "(standard input)" : name) + ":" : "";
              std::int64_t n = 0;
              // As grep: an input that fails while it is read still gets its
              // count of the lines selected before the failure.
              auto printCount = [&] {
                if (o->count)
                  Pellam::write(ByteString(prefix + std::to_string(n) + "\n"), tool.out());
              };
              try {
                if (patterns.size() == 1) {
                  FixedStringLines scan(patterns.front(), invert, o->count, ByteString(prefix),
                                        tool.out());
                  while (std::optional<ByteString> chunk = Pellam::read(in)) {
                    scan.feed(*chunk);
                    n = scan.selected();
                  }
                  scan.finish();
                  n = scan.selected();
                } else {
                  // Several strings: each line is cut and tested against all.
                  auto selected = [&patterns, invert](const ByteString& line) {
                    bool found =
                        std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
                          return line.view().find(p) != std::string_view::npos;
                        });
                    return found != invert;
                  };
                  InputStream<ByteString> chosen =
                      Pellam::filter(selected, textLines(Pellam::lines(in)));
                  OutputStream<ByteString> out = Pellam::unlines(Pellam::ignoreEof(tool.out()));
                  ByteString label(prefix);
                  while (std::optional<ByteString> line = Pellam::read(chosen)) {
                    ++n;
                    if (o->count) continue;
                    if (several) Pellam::write(label, tool.out());
                    Pellam::write(std::move(*line), out);
                  }
                }
              } catch (const OutputError&) {
                throw;
              } catch (const std::exception&) {
                anySelected = anySelected || n > 0;
                printCount();
                throw;
              }
              anySelected = anySelected || n > 0;
              printCount();
            });
            if (!ok) return 2;
            return anySelected ? 0 : 1;
          },
          2};
}

}  // namespace PellamTool
