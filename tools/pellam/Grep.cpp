// pellam grep -F [-c] [-q] [-v] [-i] [-a] (PATTERN | -e PATTERN... | -f FILE...)
// [FILE...]: the lines that contain (or, with -v, do not contain) any of a
// list of fixed strings, or how many there are. Exit status as grep's: 0 when
// a line was selected, 1 when none was, 2 on error.
#include "Tool.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace PellamTool {

namespace {

// A PATTERN holds one fixed string per line, as for grep: "a\nb" selects the
// lines that contain a or b, and an empty one (a line feed at either end, or
// two in a row) selects every line.
void addPatterns(const std::string& pattern, std::vector<std::string>& list) {
  std::size_t from = 0;
  for (std::size_t at; (at = pattern.find('\n', from)) != std::string::npos; from = at + 1) {
    list.push_back(pattern.substr(from, at - from));
  }
  list.push_back(pattern.substr(from));
}

// A pattern file holds one string per line; a final line feed ends the last
// one (it starts no empty one), so an empty file holds none.
void addPatternFile(const std::string& name, std::vector<std::string>& list) {
  std::string text;
  if (name == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(name, std::ios::binary);
    if (!file) throw ToolError(name + ": " + std::strerror(errno));
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) throw ToolError(name + ": " + std::strerror(errno));
  }
  if (text.empty()) return;
  if (text.back() == '\n') text.pop_back();
  addPatterns(text, list);
}

// Where the first occurrence of any of the strings lies in a buffer. One
// string, matched exactly, is found with memmem; several (or one under case
// folding) with the automaton of the library's PatternSet, whose cost per
// byte does not grow with their number. An empty string occurs everywhere,
// no strings nowhere.
class Finder {
 public:
  Finder(const std::vector<std::string>& patterns, bool caseless) {
    // Folding changes nothing for strings without letters.
    caseless = caseless && std::any_of(patterns.begin(), patterns.end(), [](const std::string& p) {
                 return std::any_of(p.begin(), p.end(), [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                 });
               });
    if (patterns.empty()) {
      kind_ = Kind::None;
    } else if (std::any_of(patterns.begin(), patterns.end(),
                           [](const std::string& p) { return p.empty(); })) {
      kind_ = Kind::All;
    } else if (patterns.size() == 1 && !caseless) {
      kind_ = Kind::One;
      one_ = patterns.front();
    } else {
      kind_ = Kind::Set;
      std::vector<ByteString> list(patterns.begin(), patterns.end());
      set_.emplace(std::move(list), caseless);
    }
    longest_ = 0;
    for (const std::string& p : patterns) longest_ = std::max(longest_, p.size());
  }

  bool matchesAll() const { return kind_ == Kind::All; }
  // How many bytes at the end of a buffer an occurrence that goes on past it
  // may have in it.
  std::size_t overlap() const { return longest_ == 0 ? 0 : longest_ - 1; }

  // A byte of the occurrence in p[0, n) that ends first, or nullptr. Not for
  // matchesAll().
  const char* find(const char* p, std::int64_t n) const {
    switch (kind_) {
      case Kind::One:
        return static_cast<const char*>(
            ::memmem(p, static_cast<std::size_t>(n), one_.data(), one_.size()));
      case Kind::Set: {
        const std::int64_t end = set_->firstEnd(p, n);
        return end < 0 ? nullptr : p + end - 1;
      }
      case Kind::None:
      case Kind::All:
        break;
    }
    return nullptr;
  }

 private:
  enum class Kind { None, All, One, Set };
  Kind kind_;
  std::string one_;
  std::optional<Pellam::ByteStreams::PatternSet> set_;
  std::size_t longest_;
};

// -q: the first selected line settles the exit status; nothing more is read.
struct QuietSelected {};

// Selects lines by searching each chunk as a whole rather than cutting it
// into lines: a search over the complete lines of the chunk finds the next
// matching line, and only its bounds are looked up. Selected lines are
// written straight from the chunk (a slice, no copy); with -v the run of
// lines before a match goes out in one write. The partial line at the end
// of a chunk is carried (copied) until its line feed arrives. For a count
// only the carried line's last bytes are kept, one fewer than the longest
// pattern (a match may straddle chunks), and none once it has matched, so a
// line of any length costs no memory.
//
// A pattern holds no line feed, so a match lies within one line.
class FixedStringLines {
 public:
  FixedStringLines(const Finder& finder, bool invert, bool count, ByteString prefix,
                   OutputStream<ByteString> out)
      : finder_(finder),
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
      carryMatched_ = finder_.matchesAll();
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
    if (finder_.matchesAll()) {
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
      const char* hit = finder_.find(p + pos, end - pos);
      if (!hit) break;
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
    const std::size_t keep = finder_.overlap();
    const std::size_t from = carry_.size() > keep ? carry_.size() - keep : 0;
    carry_.append(p, static_cast<std::size_t>(n));
    if (!carryMatched_ &&
        finder_.find(carry_.data() + from, static_cast<std::int64_t>(carry_.size() - from))) {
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

  const Finder& finder_;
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
    bool quiet = false;
    bool caseless = false;
    bool text = false;
    std::vector<std::string> expressions;
    std::vector<std::string> patternFiles;
    std::vector<std::string> args;
  };
  auto o = std::make_shared<Options>();
  sub->add_flag("-F,--fixed-strings", o->fixed,
                "PATTERN is a fixed string (the only kind supported)");
  sub->add_flag("-c,--count", o->count, "Print only the number of selected lines");
  sub->add_flag("-v,--invert-match", o->invert, "Select the lines that do not contain PATTERN");
  sub->add_flag("-q,--quiet,--silent", o->quiet,
                "Print nothing; stop at the first selected line (exit status 0)");
  sub->add_flag("-i,--ignore-case", o->caseless, "A-Z and a-z match each other (ASCII only)");
  sub->add_flag("-a,--text", o->text, "Accepted; lines are always read as bytes");
  sub->add_option("-e,--regexp", o->expressions,
                  "A PATTERN to look for (repeatable); then every argument is a FILE")
      ->allow_extra_args(false);
  sub->add_option("-f,--file", o->patternFiles,
                  "Take the patterns from FILE, one per line (repeatable); then every argument "
                  "is a FILE")
      ->allow_extra_args(false);
  sub->add_option("PATTERN FILE", o->args,
                  "The fixed string to look for (unless -e or -f gives it), then the files to "
                  "read; '-' or none: standard input");
  sub->footer(
      "Prints each selected line with its line feed (one is added to a last line\n"
      "without one); with several FILEs each line or count is prefixed with 'FILE:'\n"
      "('(standard input):' for '-'). Each PATTERN may hold several strings, one per\n"
      "line: a line is selected if it contains any of them (an empty one: every\n"
      "line). Many strings cost little more than a few. Lines and patterns are\n"
      "bytes: no locale, no regular expressions.\n"
      "Exit status: 0 if a line was selected; 1 if none was; 2 if an input could not\n"
      "be read, standard output failed (pellam: write error: ...) or the command line\n"
      "is wrong. With -q, 0 as soon as a line is selected, even after an error.\n");
  return {
      sub,
      [o](Tool& tool) {
        if (!o->fixed) throw UsageError("grep: only fixed strings are supported: give -F");
        std::vector<std::string> patterns;
        std::vector<std::string> files = o->args;
        if (o->expressions.empty() && o->patternFiles.empty()) {
          if (files.empty()) throw UsageError("grep: no PATTERN given");
          addPatterns(files.front(), patterns);
          files.erase(files.begin());
        }
        for (const std::string& e : o->expressions) addPatterns(e, patterns);
        for (const std::string& f : o->patternFiles) addPatternFile(f, patterns);
        const Finder finder(patterns, o->caseless);
        const bool several = files.size() > 1;
        const bool count = o->count || o->quiet;  // -q: counted, never printed
        bool anySelected = false;
        bool ok = false;
        try {
          ok = tool.forEachInput(files, [&](InputStream<ByteString> in, const std::string& name) {
            std::string prefix = several ? (name == "-" ? "(standard input)" : name) + ":" : "";
            std::int64_t n = 0;
            // As grep: an input that fails while it is read still gets
            // its count of the lines selected before the failure.
            auto printCount = [&] {
              if (o->count && !o->quiet)
                Pellam::write(ByteString(prefix + std::to_string(n) + "\n"), tool.out());
            };
            try {
              FixedStringLines scan(finder, o->invert, count, ByteString(prefix), tool.out());
              while (std::optional<ByteString> chunk = Pellam::read(in)) {
                scan.feed(*chunk);
                n = scan.selected();
                if (o->quiet && n > 0) throw QuietSelected();
              }
              scan.finish();
              n = scan.selected();
              if (o->quiet && n > 0) throw QuietSelected();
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
        } catch (const QuietSelected&) {
          return 0;
        }
        if (!ok) return 2;
        return anySelected ? 0 : 1;
      },
      2};
}

}  // namespace PellamTool
