// What every subcommand of the tool shares: the global options, how inputs
// are opened (files or standard input, with tracing and progress), the
// standard output stream, and how failures become messages and exit codes.
#pragma once

#include <pellam/pellam.hpp>

#include <CLI/CLI.hpp>

#include "CommandLine.hpp"

#include <csignal>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace PellamTool {

using Pellam::ByteString;
using Pellam::InputStream;
using Pellam::OutputStream;

struct GlobalOptions {
  bool trace = false;
  std::optional<bool> progress;  // unset: on when stderr is a terminal and the input is large
};

// A failure the tool reports as "pellam: <message>" before exiting with 1.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A command line the tool cannot run: reported as "pellam: <message>" with
// a pointer to --help, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Standard output failed (a full disk, a closed pipe). It is no input's
// fault, so it is never reported against an input: it ends the run. A closed
// pipe ends it quietly; anything else is "pellam: write error: <why>".
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(std::error_code code)
      : std::runtime_error("write error: " + code.message()), code_(code) {}
  std::error_code code() const { return code_; }
  bool brokenPipe() const { return code_ == std::errc::broken_pipe; }

 private:
  std::error_code code_;
};

class Tool {
 public:
  explicit Tool(GlobalOptions options) : options_(options) {}

  // Standard output, traced when --trace is on. Never ended by a subcommand
  // before the tool finishes; finish() flushes it. Every failure of a write
  // to it (the flush included) is thrown as OutputError.
  OutputStream<ByteString> out();
  // From here on, standard output is written by a thread of its own (before
  // the first out()): for a subcommand that decodes on several threads, so
  // that its one thread handing out the output does not also wait for every
  // write. Failures still come out of out()'s writes, a write or two late.
  void writeOutputBehind() { outputBehind_ = true; }

  // Calls body with a byte stream over each input in turn ("-" or no files:
  // standard input). An input that cannot be opened or read is reported and
  // skipped; the return value is false if any input failed. An OutputError
  // is not the input's fault: it passes through and ends the run.
  bool forEachInput(
      const std::vector<std::string>& files,
      const std::function<void(InputStream<ByteString>, const std::string& name)>& body);

  // While a body of forEachInput runs: the descriptor its stream reads, when
  // the stream is that descriptor's bytes as they come (no --trace, no
  // progress meter) and none of them has been read ahead yet; -1 otherwise.
  // A body that passes bytes on unchanged (cat) may then move them from the
  // descriptor itself instead of reading the stream, and go on with the
  // stream from wherever it stopped.
  int plainInputDescriptor() const { return plainInput_; }

  // An input that is the regular file standard output writes to, with data
  // still ahead of its read position, is refused ("pellam: NAME: input file
  // is output file"), as cat refuses it: copying it into itself
  // (pellam cat f >> f) would never end. A subcommand whose output does not
  // grow with its input (wc, head) turns the check off.
  void allowInputAsOutput() { allowInputAsOutput_ = true; }

  // Reports a failure of one input the way Unix tools do: "pellam: NAME: why".
  void reportInputError(const std::string& name, const std::string& why);
  // Whether any input has been reported as failed so far.
  bool inputFailed() const { return inputFailed_; }
  // Reports what is wrong with an input whose data was all used
  // ("decompression OK, trailing garbage ignored"): the same message, but
  // not a failure; the command's status says it (2 for gunzip), also when
  // standard output closes early.
  void reportWarning(const std::string& name, const std::string& why);
  bool warned() const { return warned_; }

  void finish();
  const GlobalOptions& options() const { return options_; }

 private:
  InputStream<ByteString> decorate(InputStream<ByteString> in, const std::string& name,
                                   std::optional<std::int64_t> size);
  bool showsProgress(std::optional<std::int64_t> size) const;
  // fd, or -1 when the input's stream is decorated (trace, progress).
  int plainDescriptor(int fd, std::optional<std::int64_t> size) const;
  bool isOutput(int inputFd, const std::string& path) const;
  // body(in, name) with plainInputDescriptor() saying `fd` while it runs.
  void runBody(const std::function<void(InputStream<ByteString>, const std::string&)>& body,
               InputStream<ByteString> in, const std::string& name, int fd);
  GlobalOptions options_;
  bool allowInputAsOutput_ = false;
  std::optional<OutputStream<ByteString>> out_;
  bool outputBehind_ = false;
  bool inputFailed_ = false;
  int plainInput_ = -1;
  bool warned_ = false;
};

// The lines of a text as Unix tools count them, from the pieces `lines` (or
// linesBounded) cuts: the empty piece after a final line feed is no line.
InputStream<ByteString> textLines(InputStream<ByteString> pieces);

// Writes text to standard error (unbuffered).
void printError(const std::string& text);

// SIGPIPE blocked in the calling thread while it lives: a write to a pipe
// whose reader has gone fails with EPIPE instead of killing the process. A
// SIGPIPE that such a write raised is taken off again at the end (one that
// was pending before belongs to someone else and stays).
class SigPipeBlocked {
 public:
  SigPipeBlocked();
  ~SigPipeBlocked();
  SigPipeBlocked(const SigPipeBlocked&) = delete;
  SigPipeBlocked& operator=(const SigPipeBlocked&) = delete;

 private:
  sigset_t pipeOnly_;
  sigset_t saved_;
  bool wasPending_ = false;
};

// "No such file or directory" for a failed open; the exception's text otherwise.
std::string describe(const std::exception& e);

// A count given on the command line (head -n N): decimal digits, with an
// optional multiplier suffix as the GNU tools take it (b 512, K or KiB 1024,
// kB 1000, M, MiB, MB, ... up to Q); a value beyond the range of int64 means
// "all of it". Anything else throws
// UsageError "<command>: invalid number of <what>: '<text>'".
std::int64_t parseCount(const std::string& text, const std::string& command,
                        const std::string& what);

// Each subcommand registers itself on the app and runs when chosen; run
// returns the exit status. A write error ends the run with errorStatus
// (1, as coreutils; grep says 2, since 1 means "nothing selected").
// `digits` says what "-DIGITS" means to it (CommandLine.hpp).
struct Subcommand {
  CLI::App* app;
  std::function<int(Tool&)> run;
  int errorStatus = 1;
  DigitOptions digits = DigitOptions::Flags;
};

// Every subcommand: to add one, declare its add function here and list it in
// kSubcommands (main.cpp). The order is the order of `pellam --help`.
Subcommand addCat(CLI::App& app);
Subcommand addHead(CLI::App& app);
Subcommand addWc(CLI::App& app);
Subcommand addGrep(CLI::App& app);
Subcommand addGzip(CLI::App& app);
Subcommand addGunzip(CLI::App& app);
Subcommand addCompress(CLI::App& app);
Subcommand addDecompress(CLI::App& app);
Subcommand addUtf8(CLI::App& app);
Subcommand addMerge(CLI::App& app);
Subcommand addGzindex(CLI::App& app);
Subcommand addShowcase(CLI::App& app);

}  // namespace PellamTool
