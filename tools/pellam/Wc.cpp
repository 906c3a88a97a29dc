// pellam wc [-l] [-w] [-c] [FILE...]: lines, words and bytes, counted in
// constant memory chunk by chunk (WordCount.hpp), and laid out as wc lays
// them out (columns as wide as the total size of the regular files
// needs, at least 7 when an input is not a regular file, 1 for a single
// count of a single input).
#include "Tool.hpp"
#include "WordCount.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace PellamTool {

namespace {

struct Counts {
  std::int64_t lines = 0;
  std::int64_t words = 0;
  std::int64_t bytes = 0;
};

struct Wanted {
  bool lines = false;
  bool words = false;
  bool bytes = false;
  int howMany() const { return lines + words + bytes; }
};

// Adds to `counts` as it reads, so that what was counted before a read
// failure is still there to be printed.
void count(const Wanted& wanted, const InputStream<ByteString>& in, Counts& counts) {
  WordCounter words;
  auto settleWords = [&] {
    if (wanted.words) {
      counts.lines = words.lines();
      counts.words = words.words();
    }
  };
  try {
    while (std::optional<ByteString> chunk = Pellam::read(in)) {
      counts.bytes += static_cast<std::int64_t>(chunk->size());
      if (wanted.words) {
        words.add(reinterpret_cast<const std::uint8_t*>(chunk->data()), chunk->size());
      } else if (wanted.lines) {
        counts.lines += Pellam::countBytes('\n', *chunk);
      }
    }
  } catch (...) {
    settleWords();
    throw;
  }
  settleWords();
}

int numberWidth(const Wanted& wanted, const std::vector<std::string>& names) {
  if (names.size() == 1 && wanted.howMany() == 1) return 1;
  std::int64_t regularTotal = 0;
  int minimum = 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    struct stat st {};
    int rc = names[i] == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(names[i].c_str(), &st);
    if (rc != 0) continue;  // as wc: what cannot be stat'ed, the first input too, is left out
    if (S_ISREG(st.st_mode)) {
      regularTotal += st.st_size;
    } else {
      minimum = 7;
    }
  }
  int width = 1;
  for (; regularTotal >= 10; regularTotal /= 10) ++width;
  return std::max(width, minimum);
}

std::string row(const Wanted& wanted, const Counts& c, int width, const std::string& name) {
  std::string line;
  auto column = [&](std::int64_t v) {
    std::string digits = std::to_string(v);
    if (!line.empty()) line += ' ';
    if (static_cast<int>(digits.size()) < width) line.append(width - digits.size(), ' ');
    line += digits;
  };
  if (wanted.lines) column(c.lines);
  if (wanted.words) column(c.words);
  if (wanted.bytes) column(c.bytes);
  if (!name.empty()) line += " " + name;
  return line + "\n";
}

}  // namespace

Subcommand addWc(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("wc", "Print the line, word and byte counts of each FILE");
  struct Options {
    Wanted wanted;
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  sub->add_flag("-l,--lines", o->wanted.lines, "Print the line count");
  sub->add_flag("-w,--words", o->wanted.words, "Print the word count");
  sub->add_flag("-c,--bytes", o->wanted.bytes, "Print the byte count");
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  sub->footer(
      "Without -l, -w or -c: all three, in the order lines, words, bytes; with several\n"
      "FILEs a last row 'total'. Lines are line feeds. A word is a run of bytes other\n"
      "than tab, line feed, vertical tab, form feed, carriage return and space (so\n"
      "'хорошо Россия' is 2 words, whatever the bytes encode). Memory use does not\n"
      "grow with the input.\n"
      "Exit status: 0 on success; 1 if an input could not be read or standard output\n"
      "failed (pellam: write error: ...); 2 for a wrong command line.\n");
  return {sub, [o](Tool& tool) {
            tool.allowInputAsOutput();  // a count appended to its own file is fine
            Wanted wanted = o->wanted;
            if (wanted.howMany() == 0) wanted = {true, true, true};
            std::vector<std::string> names =
                o->files.empty() ? std::vector<std::string>{"-"} : o->files;
            int width = numberWidth(wanted, names);
            Counts total;
            bool ok = tool.forEachInput(
                o->files, [&](InputStream<ByteString> in, const std::string& name) {
                  Counts c;
                  try {
                    count(wanted, in, c);
                  } catch (const OutputError&) {
                    throw;
                  } catch (const std::exception& e) {
                    // As wc: an input that fails while it is read is reported,
                    // and still gets its row with what was counted before.
                    tool.reportInputError(name, describe(e));
                  }
                  total.lines += c.lines;
                  total.words += c.words;
                  total.bytes += c.bytes;
                  Pellam::write(ByteString(row(wanted, c, width, o->files.empty() ? "" : name)),
                                tool.out());
                });
            if (names.size() > 1)
              Pellam::write(ByteString(row(wanted, total, width, "total")), tool.out());
            return ok && !tool.inputFailed() ? 0 : 1;
          }};
}

}  // namespace PellamTool
