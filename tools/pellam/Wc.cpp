// pellam wc [-l] [-w] [-c] [FILE...]: lines, words and bytes, counted in
// constant memory chunk by chunk (WordCount.hpp), or for -c alone of a
// regular file taken from its size, and laid out as wc lays
// them out (columns as wide as the total size of the regular files
// needs, at least 7 when an input is not a regular file, 1 for a single
// count of a single input).
#include "Tool.hpp"
#include "WordCount.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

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
        words.add(reinterpret_cast<const std::uint8_t*>(chunk->data()),
                  static_cast<std::size_t>(chunk->size()));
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

// The byte count of what is left to read of a regular file, as wc takes it:
// its size less the current offset, with nothing read and the offset left
// where it was. A size that is a whole number of pages may be a kernel's
// placeholder (files under /sys say 4096 whatever they hold): the last page
// is read and counted then, after a seek to it, and the offset is left at
// the end. Nothing (and nothing moved) for anything but a regular file, or
// when there is no page before the last to skip: the input is read then.
std::optional<std::int64_t> bytesLeftInFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  const off_t page = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
  if (page <= 0 || st.st_size % page != 0) return std::max<off_t>(0, st.st_size - at);
  const off_t lastPage = st.st_size - page;
  if (lastPage <= at || ::lseek(fd, lastPage, SEEK_SET) < 0) return std::nullopt;
  std::int64_t count = lastPage - at;
  char rest[16384];
  for (;;) {
    ssize_t n = ::read(fd, rest, sizeof rest);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category());
    if (n == 0) return count;
    count += n;
  }
}

// The same for a named input, or nothing if it is not a regular file that
// opens (the ordinary path then reports what is wrong with it).
std::optional<std::int64_t> bytesInFile(const std::string& name) {
  if (name == "-") return bytesLeftInFile(STDIN_FILENO);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return bytesLeftInFile(fd);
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
    if (static_cast<int>(digits.size()) < width)
      line.append(static_cast<std::size_t>(width) - digits.size(), ' ');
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
      "FILEs a last row 'total'. Lines are line feeds. Words are counted as wc counts\n"
      "them in the C locale: tab, line feed, vertical tab, form feed, carriage return\n"
      "and space end a word, a word holds at least one printable byte (33-126), and\n"
      "any other byte is part of no word and ends none. Memory use does not grow with\n"
      "the input; -c alone of a regular file is its size, less what has been read.\n"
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
            auto printRow = [&](const Counts& c, const std::string& name) {
              total.lines += c.lines;
              total.words += c.words;
              total.bytes += c.bytes;
              Pellam::write(ByteString(row(wanted, c, width, o->files.empty() ? "" : name)),
                            tool.out());
            };
            // A byte count alone of a regular file is its size (traced runs
            // read, so that the trace shows the input).
            const bool sizeWillDo = !wanted.lines && !wanted.words && !tool.options().trace;
            bool ok = true;
            for (const std::string& name : names) {
              if (sizeWillDo) {
                std::optional<std::int64_t> size;
                try {
                  size = bytesInFile(name);
                } catch (const std::exception& e) {
                  tool.reportInputError(name, describe(e));
                  ok = false;
                  size = 0;
                }
                if (size) {
                  Counts c;
                  c.bytes = *size;
                  printRow(c, name);
                  continue;
                }
              }
              ok = tool.forEachInput({name}, [&](InputStream<ByteString> in,
                                                 const std::string& inputName) {
                Counts c;
                try {
                  count(wanted, in, c);
                } catch (const OutputError&) {
                  throw;
                } catch (const std::exception& e) {
                  // As wc: an input that fails while it is read is
                  // reported, and still gets its row with what was
                  // counted before.
                  tool.reportInputError(inputName, describe(e));
                }
                printRow(c, inputName);
              }) && ok;
            }
            if (names.size() > 1)
              Pellam::write(ByteString(row(wanted, total, width, "total")), tool.out());
            return ok && !tool.inputFailed() ? 0 : 1;
          }};
}

}  // namespace PellamTool
