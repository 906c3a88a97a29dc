#include "Tool.hpp"
#include "Progress.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <system_error>

namespace PellamTool {

namespace {

// Inputs at least this large get a progress meter by default (on a terminal).
constexpr std::int64_t kLargeInput = 64 << 20;

std::optional<std::int64_t> regularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A stream whose every read fails with EISDIR.
InputStream<ByteString> directoryInput(const std::string& path) {
  return Pellam::makeInputStream([path]() -> std::optional<ByteString> {
    throw std::system_error(EISDIR, std::generic_category(), path);
  });
}

std::optional<std::int64_t> standardInputSize() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

// Where --trace writes: standard error, whose failures are ignored as
// printError ignores them. A trace that cannot be written (2>/dev/full, a
// reader that has gone) is no failure of the input or output it traces.
OutputStream<ByteString> traceSink() {
  return Pellam::makeOutputStream<ByteString>([](std::optional<ByteString> chunk) {
    if (!chunk) return;  // standard error stays open for the messages
    try {
      Pellam::write(std::move(chunk), Pellam::stdErr());
    } catch (const std::exception&) {
    }
  });
}

// A trace line shows bytes as they are only where they are printable:
// control bytes (a terminal's escape sequences, line feeds inside a chunk)
// and backslash are written as C escapes, so each trace line is one line
// and the terminal shows it as it is. Bytes from 0x80 stay, as UTF-8 text
// does.
ByteString escapedForTrace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return ByteString(out);
}

ByteString traceShown(const ByteString& chunk) {
  return escapedForTrace(Pellam::Debug::condense(chunk).view());
}

}  // namespace

SigPipeBlocked::SigPipeBlocked() {
  sigemptyset(&pipeOnly_);
  sigaddset(&pipeOnly_, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly_, &saved_);
  sigset_t pending;
  sigemptyset(&pending);
  wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

SigPipeBlocked::~SigPipeBlocked() {
  sigset_t pending;
  sigemptyset(&pending);
  if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly_, nullptr, &zero) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void printError(const std::string& text) {
  std::string line = text + "\n";
  // Straight to the descriptor: standard error must work even when the
  // library's streams are in a failed state. A standard error that is a pipe
  // without a reader (pellam ... 2>&1 | head -c1) must not kill the run with
  // SIGPIPE before standard output is flushed.
  SigPipeBlocked quiet;
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

std::string describe(const std::exception& e) {
  if (dynamic_cast<const Pellam::PieceTooLongException*>(&e))
    return "a line is longer than the line limit";
  if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
    if (se->code().category() == std::generic_category() ||
        se->code().category() == std::system_category()) {
      return se->code().message();
    }
  }
  return e.what();
}

InputStream<ByteString> textLines(InputStream<ByteString> pieces) {
  return Pellam::makeInputStream([pieces]() -> std::optional<ByteString> {
    std::optional<ByteString> line = Pellam::read(pieces);
    if (line && line->empty() && Pellam::atEOF(pieces)) return std::nullopt;
    return line;
  });
}

namespace {

// The multipliers a count may end with: b (512), K or k (1024), M or m, G,
// T, P, E, Z, Y, R, Q, each but b also with "iB" (the same, powers of 1024)
// or "B" (powers of 1000): 1k and 1KiB are 1024, 1kB is 1000.
std::optional<long double> suffixMultiplier(std::string_view suffix) {
  if (suffix.empty()) return 1.0L;
  if (suffix == "b") return 512.0L;
  constexpr std::string_view kPowers = "KMGTPEZYRQ";
  char letter = suffix[0] == 'k' ? 'K' : suffix[0] == 'm' ? 'M' : suffix[0];
  std::size_t power = kPowers.find(letter);
  if (power == std::string_view::npos) return std::nullopt;
  std::string_view rest = suffix.substr(1);
  long double base = rest == "B" ? 1000.0L : (rest.empty() || rest == "iB") ? 1024.0L : 0.0L;
  if (base == 0.0L) return std::nullopt;
  long double m = 1.0L;
  for (std::size_t i = 0; i <= power; ++i) m *= base;
  return m;
}

}  // namespace

std::int64_t parseCount(const std::string& text, const std::string& command,
                        const std::string& what) {
  auto invalid = [&] {
    return UsageError(command + ": invalid number of " + what + ": '" + text + "'");
  };
  std::size_t end = text.find_first_not_of("0123456789");
  if (end == 0 || text.empty()) throw invalid();
  std::optional<long double> multiplier =
      suffixMultiplier(std::string_view(text).substr(std::min(end, text.size())));
  if (!multiplier) throw invalid();
  std::int64_t value = 0;
  for (std::size_t i = 0; i < std::min(end, text.size()); ++i) {
    int d = text[i] - '0';
    if (value > (INT64_MAX - d) / 10) return INT64_MAX;  // more than any input holds
    value = value * 10 + d;
  }
  long double scaled = static_cast<long double>(value) * *multiplier;
  if (scaled >= static_cast<long double>(INT64_MAX)) return INT64_MAX;
  return static_cast<std::int64_t>(scaled);
}

namespace {

// Standard output with its failures marked as the output's: a write that
// throws has taken its chunk (the handle stream below keeps that rule), so
// the translation only renames the failure.
OutputStream<ByteString> outputErrorsMarked(OutputStream<ByteString> sink) {
  return Pellam::makeOutputStream<ByteString>([sink](std::optional<ByteString> chunk) {
    try {
      Pellam::write(std::move(chunk), sink);
    } catch (const std::system_error& e) {
      throw OutputError(e.code());
    }
  });
}

}  // namespace

OutputStream<ByteString> Tool::out() {
  if (!out_) {
    OutputStream<ByteString> stdOut = outputErrorsMarked(Pellam::stdOut());
    if (outputBehind_) stdOut = Pellam::Concurrent::writeBehind(stdOut);
    if (options_.trace)
      stdOut = Pellam::Debug::debugOutput<ByteString>(&traceShown, ByteString("stdout"),
                                                      traceSink(), stdOut);
    out_ = stdOut;
  }
  return *out_;
}

void Tool::finish() {
  if (out_) Pellam::write(std::nullopt, *out_);
}

void Tool::reportInputError(const std::string& name, const std::string& why) {
  inputFailed_ = true;
  printError("pellam: " + name + ": " + why);
}

bool Tool::showsProgress(std::optional<std::int64_t> size) const {
  return options_.progress.value_or(::isatty(STDERR_FILENO) == 1 && size && *size >= kLargeInput);
}

void Tool::reportWarning(const std::string& name, const std::string& why) {
  warned_ = true;
  printError("pellam: " + name + ": " + why);
}

InputStream<ByteString> Tool::decorate(InputStream<ByteString> in, const std::string& name,
                                       std::optional<std::int64_t> size) {
  if (showsProgress(size)) in = withProgress(name, size, std::move(in));
  if (options_.trace)
    in = Pellam::Debug::debugInput<ByteString>(&traceShown, escapedForTrace(name), traceSink(),
                                               std::move(in));
  return in;
}

bool Tool::isOutput(int inputFd, const std::string& path) const {
  struct stat out {};
  if (allowInputAsOutput_ || ::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode))
    return false;
  struct stat in {};
  if ((inputFd >= 0 ? ::fstat(inputFd, &in) : ::stat(path.c_str(), &in)) != 0) return false;
  if (in.st_dev != out.st_dev || in.st_ino != out.st_ino) return false;
  // A file read from where it ends only gets what is written to it from then
  // on, if anything: cat allows that too.
  off_t at = inputFd >= 0 ? ::lseek(inputFd, 0, SEEK_CUR) : 0;
  return at < in.st_size;
}

int Tool::plainDescriptor(int fd, std::optional<std::int64_t> size) const {
  return options_.trace || showsProgress(size) ? -1 : fd;
}

void Tool::runBody(const std::function<void(InputStream<ByteString>, const std::string&)>& body,
                   InputStream<ByteString> in, const std::string& name, int fd) {
  plainInput_ = fd;
  try {
    body(std::move(in), name);
  } catch (...) {
    plainInput_ = -1;
    throw;
  }
  plainInput_ = -1;
}

bool Tool::forEachInput(
    const std::vector<std::string>& files,
    const std::function<void(InputStream<ByteString>, const std::string&)>& body) {
  std::vector<std::string> names = files.empty() ? std::vector<std::string>{"-"} : files;
  bool allGood = true;
  for (const std::string& name : names) {
    try {
      if (isOutput(name == "-" ? STDIN_FILENO : -1, name)) {
        reportInputError(name, "input file is output file");
        allGood = false;
        continue;
      }
      if (name == "-") {
        // Standard input is read to its end each time, so nothing of it has
        // been read ahead when an operand names it again.
        std::optional<std::int64_t> size = standardInputSize();
        runBody(body, decorate(Pellam::stdIn(), "-", size), "-",
                plainDescriptor(STDIN_FILENO, size));
      } else if (isDirectory(name)) {
        // As for the Unix tools, which open a directory and fail to read
        // it: the failure is the first read's, so a command that reports
        // what it read before a failure (wc's row, grep -c's count) still
        // does.
        body(directoryInput(name), name);
      } else {
        std::optional<std::int64_t> size = regularFileSize(name);
        Pellam::Handle file = Pellam::Handle::openFile(name, Pellam::IOMode::Read);
        try {
          auto device = std::dynamic_pointer_cast<Pellam::DescriptorDevice>(file.device());
          runBody(body, decorate(Pellam::handleToInputStream(file), name, size), name,
                  device ? plainDescriptor(device->descriptor(), size) : -1);
        } catch (...) {
          try {
            file.close();
          } catch (const std::exception&) {
          }
          throw;
        }
        file.close();
      }
    } catch (const OutputError&) {
      throw;  // not this input's failure: the run ends
    } catch (const std::exception& e) {
      reportInputError(name, describe(e));
      allGood = false;
    }
  }
  return allGood;
}

}  // namespace PellamTool
