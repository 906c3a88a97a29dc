// Lines of a file through a handle stream, bare and behind a lock, against a
// memchr loop over read(2) (each alone, and the three alternating). Copying a file through handle
// streams, side by side with `cat` and with a plain read(2)/write(2) loop of 32752-byte buffers, in
// one run; and reading a pipe fed by `cat` through handleToInputStream, against the raw loop.
//
// Note: coreutils 9 `cat` copies between regular files with copy_file_range,
// inside the kernel; no byte stream that passes the data through user space
// can match that, so the 128 KiB read/write loop is the user-space ceiling.
//
// The input is a file of PELLAM_BENCH_BYTES bytes (default 1 GiB) in the
// system's temporary directory, written once and read once to warm the page
// cache; the copies go to a file in the same directory. Each benchmark keeps
// the best of its iterations (the machine is noisy), and a summary of
// throughputs and ratios to the baselines is printed at the end.
#include <pellam/ByteString/Split.hpp>
#include <pellam/File.hpp>
#include <pellam/Handle.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Pellam::ByteString;

std::int64_t benchBytes() {
  const char* s = std::getenv("PELLAM_BENCH_BYTES");
  return s ? std::atoll(s) : (std::int64_t{1} << 30);
}

// The input and output files, made on first use and removed at exit.
struct Files {
  fs::path dir, source, target;
  std::int64_t size = benchBytes();
  Files() {
    dir = fs::temp_directory_path() / ("pellam-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    source = dir / "source";
    target = dir / "target";
    int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> block(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (std::int64_t done = 0; done < size;) {
      for (char& c : block) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(' ' + x % 95);
        if (x % 61 == 0) c = '\n';
      }
      auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size())));
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
      done += static_cast<std::int64_t>(n);
    }
    ::close(fd);
    warm();
  }
  ~Files() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  void warm() const {
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(1 << 17);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  }
};

Files& files() {
  static Files f;
  return f;
}

// Best seconds per benchmark, for the summary (declared before it, so that
// it is destroyed after it).
std::map<std::string, double> bestSeconds;
std::map<std::string, double>& best() { return bestSeconds; }
std::int64_t copiedBytes = 0;

template <class Body>
void timed(benchmark::State& state, const char* name, Body body) {
  Files& f = files();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    body(f);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    auto [it, fresh] = best().try_emplace(name, seconds);
    if (!fresh) it->second = std::min(it->second, seconds);
  }
  state.SetBytesProcessed(state.iterations() * f.size);
  copiedBytes = f.size;
}

// Runs `cat source` with standard output on `outFd`; returns its pid.
pid_t spawnCat(const Files& f, int outFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  std::string src = f.source.string();
  char* argv[] = {const_cast<char*>("cat"), src.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void reap(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void copyRaw(int in, int out, std::size_t bufferSize) {
  std::vector<char> buf(bufferSize);
  for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;) {
    for (ssize_t done = 0; done < n;) {
      ssize_t k = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (k < 0) std::abort();
      done += k;
    }
  }
}

void BM_FileCopy_Cat(benchmark::State& state) {
  timed(state, "copy: cat", [](const Files& f) {
    int out = ::open(f.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    reap(spawnCat(f, out));
    ::close(out);
  });
}

template <std::size_t bufferSize>
void rawFileCopy(const Files& f) {
  int in = ::open(f.source.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(f.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  copyRaw(in, out, bufferSize);
  ::close(in);
  ::close(out);
}

void BM_FileCopy_RawLoop(benchmark::State& state) {
  timed(state, "copy: raw loop", rawFileCopy<32752>);
}

// What cat does when it cannot hand the copy to the kernel (copy_file_range
// between regular files): 128 KiB reads and writes.
void BM_FileCopy_RawLoop128K(benchmark::State& state) {
  timed(state, "copy: raw loop 128K", rawFileCopy<131072>);
}

void BM_FileCopy_HandleStreams(benchmark::State& state) {
  timed(state, "copy: handle streams", [](const Files& f) {
    Pellam::File::withFileAsInput(f.source, [&](Pellam::InputStream<ByteString> in) {
      Pellam::File::withFileAsOutput(f.target, [&](Pellam::OutputStream<ByteString> out) {
        Pellam::Internal::connect(in, out);
      });
    });
  });
}

void BM_FileCopy_HandleStreamsBlockOutput(benchmark::State& state) {
  timed(state, "copy: handle streams, block output", [](const Files& f) {
    Pellam::File::withFileAsInput(f.source, [&](Pellam::InputStream<ByteString> in) {
      Pellam::File::withFileAsOutputExt(
          f.target, Pellam::IOMode::Write, Pellam::BufferMode::block(),
          [&](Pellam::OutputStream<ByteString> out) { Pellam::Internal::connect(in, out); });
    });
  });
}

// A pipe fed by cat; the reader consumes and counts.
template <class Reader>
void fromCatPipe(const Files& f, Reader reader) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  pid_t pid = spawnCat(f, fds[1]);
  ::close(fds[1]);
  std::int64_t n = reader(fds[0]);
  reap(pid);
  if (n != f.size) std::abort();
}

void BM_PipeRead_RawLoop(benchmark::State& state) {
  timed(state, "pipe: raw loop", [](const Files& f) {
    fromCatPipe(f, [](int fd) {
      std::vector<char> buf(32752);
      std::int64_t total = 0;
      for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += n;
      ::close(fd);
      return total;
    });
  });
}

void BM_PipeRead_HandleStream(benchmark::State& state) {
  timed(state, "pipe: handleToInputStream", [](const Files& f) {
    fromCatPipe(f, [](int fd) {
      Pellam::Handle h = Pellam::Handle::adoptDescriptor(fd, Pellam::IOMode::Read, "pipe");
      auto in = Pellam::HandleStreams::handleToInputStream(h);
      std::int64_t total = 0;
      while (auto chunk = Pellam::Internal::read(in)) total += chunk->size();
      h.close();
      return total;
    });
  });
}

// Lines of the file: a memchr loop over read(2) chunks of 32752 bytes that
// makes one (pointer, length) slice per line with carry-over (the limit for
// this design), against lines over a file handle and over a locking wrapper
// around one (which is how stdIn() is built). Every variant hands each line
// to the same sink and checks the count.
struct LineCount {
  std::int64_t count = 0;
  std::int64_t firstBytes = 0;
};
[[gnu::noinline]] void lineSink(LineCount& lines, const char* p, std::size_t n) {
  ++lines.count;
  if (n) lines.firstBytes += static_cast<unsigned char>(p[0]);
}
std::int64_t expectedLines = -1;
void checkLines(const LineCount& lines) {
  if (expectedLines < 0) expectedLines = lines.count;
  if (lines.count != expectedLines) std::abort();
}

void memchrLinesOfFile(const Files& f) {
  LineCount lines;
  int fd = ::open(f.source.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(32752);
  std::string carry;
  for (ssize_t got; (got = ::read(fd, buf.data(), buf.size())) > 0;) {
    const char* p = buf.data();
    const char* end = p + got;
    while (p < end) {
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!nl) {
        carry.append(p, end);
        break;
      }
      if (carry.empty()) {
        lineSink(lines, p, static_cast<std::size_t>(nl - p));
      } else {
        carry.append(p, nl);
        lineSink(lines, carry.data(), carry.size());
        carry.clear();
      }
      p = nl + 1;
    }
  }
  lineSink(lines, carry.data(), carry.size());
  ::close(fd);
  checkLines(lines);
}

void BM_Lines_RawMemchr(benchmark::State& state) {
  timed(state, "lines: memchr over read(2)", memchrLinesOfFile);
}

template <class Wrap>
void linesOfFile(const Files& f, Wrap wrap) {
  LineCount lines;
  Pellam::Handle h = Pellam::Handle::openFile(f.source, Pellam::IOMode::Read);
  auto split = Pellam::ByteStreams::lines(wrap(Pellam::HandleStreams::handleToInputStream(h)));
  while (std::optional<ByteString> line = split._read()) {
    lineSink(lines, line->data(), static_cast<std::size_t>(line->size()));
  }
  h.close();
  checkLines(lines);
}

void BM_Lines_FileHandle(benchmark::State& state) {
  timed(state, "lines: file handle", [](const Files& f) {
    linesOfFile(f, [](Pellam::InputStream<ByteString> in) { return in; });
  });
}

void BM_Lines_LockedFileHandle(benchmark::State& state) {
  timed(state, "lines: locked file handle (stdIn)", [](const Files& f) {
    linesOfFile(f, [](Pellam::InputStream<ByteString> in) {
      return Pellam::Internal::lockingInputStream(std::move(in));
    });
  });
}

// The three side by side: every iteration runs each once, back to back (in
// turn forwards and backwards), and the ratio of each Pellam pass to the
// memchr pass of the same round is kept; the summary prints the medians,
// the figures to quote on a machine that other work shares.
std::map<std::string, std::vector<double>> pairedRatios;

void BM_Lines_Alternating(benchmark::State& state) {
  struct Pass {
    const char* name;
    void (*run)(const Files&);
  };
  const Pass passes[] = {
      {"lines: memchr over read(2)", memchrLinesOfFile},
      {"lines: file handle",
       [](const Files& f) {
         linesOfFile(f, [](Pellam::InputStream<ByteString> in) { return in; });
       }},
      {"lines: locked file handle (stdIn)",
       [](const Files& f) {
         linesOfFile(f, [](Pellam::InputStream<ByteString> in) {
           return Pellam::Internal::lockingInputStream(std::move(in));
         });
       }},
  };
  constexpr int n = 3;
  Files& f = files();
  bool reversed = false;
  for (auto _ : state) {
    double took[n];
    double total = 0;
    for (int j = 0; j < n; ++j) {
      const int i = reversed ? n - 1 - j : j;
      auto start = std::chrono::steady_clock::now();
      passes[i].run(f);
      took[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      total += took[i];
      auto [it, fresh] = best().try_emplace(passes[i].name, took[i]);
      if (!fresh) it->second = std::min(it->second, took[i]);
    }
    reversed = !reversed;
    state.SetIterationTime(total);
    for (int i = 1; i < n; ++i) pairedRatios[passes[i].name].push_back(took[0] / took[i]);
  }
  state.SetBytesProcessed(state.iterations() * f.size * n);
  copiedBytes = f.size;
}

constexpr int iterations = 5;
BENCHMARK(BM_Lines_Alternating)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lines_RawMemchr)
    ->UseManualTime()
    ->Iterations(iterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lines_FileHandle)
    ->UseManualTime()
    ->Iterations(iterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lines_LockedFileHandle)
    ->UseManualTime()
    ->Iterations(iterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileCopy_Cat)->UseManualTime()->Iterations(iterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileCopy_RawLoop)
    ->UseManualTime()
    ->Iterations(iterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileCopy_RawLoop128K)
    ->UseManualTime()
    ->Iterations(iterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileCopy_HandleStreams)
    ->UseManualTime()
    ->Iterations(iterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileCopy_HandleStreamsBlockOutput)
    ->UseManualTime()
    ->Iterations(iterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeRead_RawLoop)
    ->UseManualTime()
    ->Iterations(iterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeRead_HandleStream)
    ->UseManualTime()
    ->Iterations(iterations)
    ->Unit(benchmark::kMillisecond);

// Printed after the benchmarks, when the statics go.
struct Summary {
  ~Summary() {
    auto& b = best();
    if (b.empty()) return;
    double mb = static_cast<double>(copiedBytes) / 1e6;
    std::printf("\nBest of %d, %.0f MB (MB/s, ratio = baseline time / our time):\n", iterations,
                mb);
    for (const auto& [name, seconds] : b)
      std::printf("  %-38s %8.0f MB/s\n", name.c_str(), mb / seconds);
    auto ratio = [&](const char* ours, const char* baseline) {
      if (b.count(ours) && b.count(baseline)) {
        std::printf("  %-38s vs %-16s %.2fx\n", ours, baseline, b.at(baseline) / b.at(ours));
      }
    };
    ratio("copy: handle streams", "copy: cat");
    ratio("copy: handle streams", "copy: raw loop");
    ratio("copy: handle streams, block output", "copy: cat");
    ratio("copy: handle streams, block output", "copy: raw loop");
    ratio("copy: handle streams, block output", "copy: raw loop 128K");
    ratio("pipe: handleToInputStream", "pipe: raw loop");
    ratio("lines: file handle", "lines: memchr over read(2)");
    ratio("lines: locked file handle (stdIn)", "lines: memchr over read(2)");
    if (pairedRatios.empty()) return;
    std::printf("Alternating passes, median of the per-round ratios to the memchr loop:\n");
    for (auto& [name, values] : pairedRatios) {
      std::sort(values.begin(), values.end());
      const std::size_t k = values.size();
      const double median = k % 2 ? values[k / 2] : (values[k / 2 - 1] + values[k / 2]) / 2;
      std::printf("  %-38s %.2fx  (%zu rounds, %.2f..%.2f)\n", name.c_str(), median, k,
                  values.front(), values.back());
    }
  }
} summary;

}  // namespace
