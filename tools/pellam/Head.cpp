// pellam head -c [-]N | -n [-]N | -N [FILE...]: the first N bytes or lines
// of each input, or with -N all but the last N.
#include "Tool.hpp"

#include <pellam/ByteString/ChunkCursor.hpp>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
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

// Everything but the last n bytes: chunks are held back until the bytes
// held after the oldest one are n or more, so memory grows with n, not with
// the input.
void copyAllButLastBytes(std::int64_t n, const InputStream<ByteString>& in,
                         const OutputStream<ByteString>& out) {
  std::deque<ByteString> held;
  std::int64_t heldBytes = 0;
  while (std::optional<ByteString> chunk = Pellam::read(in)) {
    heldBytes += static_cast<std::int64_t>(chunk->size());
    held.push_back(std::move(*chunk));
    while (!held.empty() && heldBytes - static_cast<std::int64_t>(held.front().size()) >= n) {
      heldBytes -= static_cast<std::int64_t>(held.front().size());
      Pellam::write(std::move(held.front()), out);
      held.pop_front();
    }
  }
  std::int64_t keep = heldBytes - n;  // of the held bytes, these are printed
  for (ByteString& chunk : held) {
    if (keep <= 0) break;
    const std::int64_t size = static_cast<std::int64_t>(chunk.size());
    Pellam::write(std::move(chunk).take(std::min(keep, size)), out);
    keep -= size;
  }
}

// Everything but the last n lines (a last line without a line feed is one).
// A chunk is written once n + 1 line feeds follow it: the last n lines then
// lie wholly after it, whether or not the input ends with a line feed.
void copyAllButLastLines(std::int64_t n, const InputStream<ByteString>& in,
                         const OutputStream<ByteString>& out) {
  std::deque<ByteString> held;
  std::deque<std::int64_t> feeds;  // line feeds in each held chunk
  std::int64_t feedsAfterFront = 0;
  while (std::optional<ByteString> chunk = Pellam::read(in)) {
    if (chunk->empty()) continue;
    const std::int64_t f = Pellam::countBytes('\n', *chunk);
    if (!held.empty()) feedsAfterFront += f;
    held.push_back(std::move(*chunk));
    feeds.push_back(f);
    while (held.size() > 1 && feedsAfterFront >= n + 1) {
      Pellam::write(std::move(held.front()), out);
      held.pop_front();
      feeds.pop_front();
      feedsAfterFront -= feeds.front();
    }
  }
  if (held.empty()) return;
  // The cut: just after the line feed that ends the last line kept, found
  // from the end. A last line with no line feed is one of the n.
  std::int64_t toSkip = n + (held.back().view().back() == '\n' ? 1 : 0);
  std::size_t cutChunk = 0, cutAt = 0;
  bool found = toSkip == 0;
  if (found) cutChunk = held.size();
  for (std::size_t k = held.size(); !found && k-- > 0;) {
    std::string_view v = held[k].view();
    for (std::size_t j = v.size(); j-- > 0;) {
      if (v[j] == '\n' && --toSkip == 0) {
        cutChunk = k;
        cutAt = j + 1;
        found = true;
        break;
      }
    }
  }
  if (!found) return;  // n lines or fewer: nothing is printed
  for (std::size_t k = 0; k < cutChunk && k < held.size(); ++k)
    Pellam::write(std::move(held[k]), out);
  if (cutChunk < held.size() && cutAt > 0)
    Pellam::write(std::move(held[cutChunk]).take(static_cast<std::int64_t>(cutAt)), out);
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
    std::string bytes;
    std::string lines;
    std::vector<std::string> files;
  };
  auto o = std::make_shared<Options>();
  auto* c = sub->add_option("-c,--bytes", o->bytes,
                            "Print the first N bytes of each input; with -N, all but the last N")
                ->type_name("[-]N")
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  auto* n = sub->add_option("-n,--lines", o->lines,
                            "Print the first N lines of each input (default 10); with -N, all but "
                            "the last N. The last line printed keeps its line ending, or has none "
                            "if the input has none. -N alone is -n N")
                ->type_name("[-]N")
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  sub->footer(
      "N is a decimal number of 0 or more, with an optional multiplier: b 512, K or\n"
      "KiB 1024, kB 1000, M or MiB 1024*1024, MB 1000*1000, and so on for G, T, P, E,\n"
      "Z, Y, R, Q. Of -c, -n and -N the last one given counts. With several FILEs\n"
      "each is preceded by a header '==> FILE <=='. Reading stops at the N-th byte or\n"
      "line, and a standard input that is a regular file is left just past the last\n"
      "byte printed.\n"
      "Exit status: 0 on success; 1 if an input could not be read or standard output\n"
      "failed (pellam: write error: ...); 2 for a wrong command line.\n");
  return {sub,
          [o, sub, c, n](Tool& tool) {
            tool.allowInputAsOutput();  // what it copies is bounded
            // The last of -c and -n (-N is given to CLI11 as -n) counts.
            const CLI::Option* last = nullptr;
            for (const CLI::Option* opt : sub->parse_order()) {
              if (opt == c || opt == n) last = opt;
            }
            const bool inBytes = last == c;
            const std::string written = last == nullptr ? "10" : inBytes ? o->bytes : o->lines;
            const bool allButLast = !written.empty() && written[0] == '-';
            const bool signed_ = !written.empty() && (written[0] == '-' || written[0] == '+');
            std::int64_t count = 0;
            try {
              count = parseCount(written.substr(signed_ ? 1 : 0), "head", "");
            } catch (const UsageError&) {  // named as written, sign included
              throw UsageError(std::string("head: invalid number of ") +
                               (inBytes ? "bytes" : "lines") + ": '" + written + "'");
            }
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
              if (allButLast) {
                if (inBytes) {
                  copyAllButLastBytes(count, in, data);
                } else {
                  copyAllButLastLines(count, in, data);
                }
              } else if (inBytes) {
                Pellam::supply(Pellam::takeBytes(count, in), data);
              } else {
                copyLines(count, in, data);
              }
            });
            if (stdinStart)
              ::lseek(STDIN_FILENO, *stdinStart + static_cast<off_t>(stdinPrinted), SEEK_SET);
            return ok ? 0 : 1;
          },
          1, DigitOptions::Lines};
}

}  // namespace PellamTool
