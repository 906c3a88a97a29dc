// pellam head -c N | -n N [FILE...]: the first N bytes or lines of each input.
#include "Tool.hpp"

#include <pellam/Internal/ChunkCursor.hpp>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace PellamTool {

namespace {

// The first n lines of `in` as they stand (the last one keeps whatever line
// ending it had, or none): each chunk up to and including the n-th line
// feed, in one write. The rest of that chunk stays in `in`, so that a later
// read of the same stream (head -n 1 - -) goes on right after the lines
// printed. Line feeds are counted a chunk at a time, and looked for one by
// one only in the chunk where the n-th one lies.
void copyLines(std::int64_t n, const InputStream<ByteString>& in,
               const OutputStream<ByteString>& out) {
  Pellam::Internal::ChunkCursor cursor(in);
  while (n > 0) {
    const ByteString* chunk = cursor.peek();
    if (!chunk) return;
    const std::int64_t size = chunk->size();
    std::int64_t used = size;
    const std::int64_t lineFeeds = Pellam::countBytes('\n', *chunk);
    if (lineFeeds >= n) {
      const char* p = chunk->data();
      used = 0;
      while (n > 0) {
        used = static_cast<const char*>(
                   std::memchr(p + used, '\n', static_cast<std::size_t>(size - used))) -
               p + 1;
        --n;
      }
    } else {
      n -= lineFeeds;
    }
    ByteString part = cursor.take(used);
    if (!part.empty()) Pellam::write(std::move(part), out);
  }
}

// Passes chunks on to `out` and adds their sizes to `count`.
OutputStream<ByteString> counted(std::int64_t& count, OutputStream<ByteString> out) {
  return Pellam::makeOutputStream<ByteString>([&count, out](std::optional<ByteString> chunk) {
    std::int64_t size = chunk ? static_cast<std::int64_t>(chunk->size()) : 0;
    Pellam::write(std::move(chunk), out);
    count += size;
  });
}

// Where standard input starts, when it can be repositioned (a regular file):
// head reads ahead in chunks, and gives back what it did not print by leaving
// the offset just past the last byte printed, so that the next program that
// shares the descriptor ((pellam head -n 1; cat) < file) reads on from there.
std::optional<off_t> seekableStandardInput(const std::vector<std::string>& files) {
  bool readsIt = files.empty() || std::find(files.begin(), files.end(), "-") != files.end();
  if (!readsIt) return std::nullopt;
  off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return at;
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
  auto* c = sub->add_option("-c,--bytes", o->bytes, "Print the first N bytes of each input")
                ->type_name("N");
  auto* n =
      sub->add_option("-n,--lines", o->lines,
                      "Print the first N lines of each input (default 10); the last line printed "
                      "keeps its line ending, or has none if the input has none")
          ->type_name("N");
  c->excludes(n);
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  sub->footer(
      "N is a decimal number of 0 or more. With several FILEs each is preceded by a\n"
      "header '==> FILE <=='. Reading stops at the N-th byte or line, and a standard\n"
      "input that is a regular file is left just past the last byte printed.\n"
      "Exit status: 0 on success; 1 if an input could not be read or standard output\n"
      "failed (pellam: write error: ...); 2 for a wrong command line.\n");
  return {sub, [o](Tool& tool) {
            tool.allowInputAsOutput();  // what it copies is bounded
            std::optional<std::int64_t> bytes, lines;
            if (o->bytes) bytes = parseCount(*o->bytes, "head", "bytes");
            if (o->lines) lines = parseCount(*o->lines, "head", "lines");
            bool several = o->files.size() > 1;
            bool first = true;
            std::optional<off_t> stdinStart = seekableStandardInput(o->files);
            std::int64_t stdinPrinted = 0;  // over every '-': they share one stream
            bool ok = tool.forEachInput(o->files, [&](InputStream<ByteString> in,
                                                      const std::string& name) {
              OutputStream<ByteString> out = tool.out();
              if (several) {
                std::string title = (first ? "==> " : "\n==> ") +
                                    (name == "-" ? "standard input" : name) + " <==\n";
                Pellam::write(ByteString(title), out);
              }
              first = false;
              std::int64_t ignored = 0;
              OutputStream<ByteString> data = counted(name == "-" ? stdinPrinted : ignored, out);
              if (bytes) {
                Pellam::supply(Pellam::takeBytes(*bytes, in), data);
              } else {
                copyLines(lines.value_or(10), in, data);
              }
            });
            if (stdinStart)
              ::lseek(STDIN_FILENO, *stdinStart + static_cast<off_t>(stdinPrinted), SEEK_SET);
            return ok ? 0 : 1;
          }};
}

}  // namespace PellamTool
