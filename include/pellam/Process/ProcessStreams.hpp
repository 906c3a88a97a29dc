// Child processes as byte streams.
//
// runInteractiveCommand(command) runs a command line through /bin/sh -c;
// runInteractiveProcess(program, arguments, directory, environment) runs a
// program (looked up in the parent's PATH when the name has no slash) with the given
// arguments, optionally in another working directory and with exactly the
// given environment (the parent's when absent). Both return the child's
// standard input as an OutputStream, its standard output and standard error
// as InputStreams, and its ProcessHandle, in that order. The Ext variants
// take ProcessOptions: where the child's standard error goes (a pipe of its
// own, the default; the parent's standard error; /dev/null; or the same pipe
// as its standard output), and whether it leads a new process group.
//
// The child gets its pipes as descriptors 0, 1 and 2 and no other
// descriptor of the parent. Writing to its standard input is unbuffered: each
// chunk reaches the pipe when written (an empty chunk is a flush, harmless).
// End of stream written to the standard input closes the pipe, so the child
// sees the end of its input; each read that meets the end of standard output
// or standard error closes that pipe. Dropping a stream closes its pipe too.
// When standard error is not a pipe of its own, the _stdErr stream is at its
// end at once. Writing to a child that has gone throws the EPIPE
// system_error; the parent never gets SIGPIPE. The streams neither wait for
// the child nor stop it: the ProcessHandle does (see ProcessHandle.hpp: a
// dropped handle lets the child run to its end and reaps it).
//
// Deadlock: a child blocks when a pipe to the parent is full (64 KiB on
// Linux) until the parent reads it. Reading only _stdOut of a child that
// writes much to its standard error hangs both; read the two from two
// threads, send standard error elsewhere (StdErrMode), or use runAndCollect.
//
// runAndCollect / runCommandAndCollect start the child, feed it the given
// input, collect everything it writes to standard output and standard error,
// wait for it and return both with its exit status. They poll the three
// pipes together, so they cannot deadlock however much either side writes.
// A child that exits (or closes its input) before taking all of its input is
// not an error: the rest of the input is dropped.
//
// A child that cannot be started (no such program, a directory that does not
// exist) throws std::system_error with the errno code and a message that
// names the program, and leaves no descriptor and no child behind. A command
// line that the shell cannot run is not such a failure: the shell starts and
// exits with status 127.
//
// Threads: each stream has its own mutex, so three threads may feed the
// child, read its output and read its errors at once.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Handle/FilePath.hpp>
#include <pellam/Internal/Stream.hpp>
#include <pellam/Process/ProcessHandle.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pellam::Process {

// A started child: its three pipes as streams, and its handle.
struct InteractiveProcess {
  OutputStream<ByteString> _stdIn;  // its standard input; end of stream closes the pipe
  InputStream<ByteString> _stdOut;  // its standard output
  InputStream<ByteString> _stdErr;  // its standard error (at its end at once unless a pipe)
  ProcessHandle _process;           // waits for it and signals it
};

// A child's whole environment: each variable's name and value, in order.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Where a child's standard error goes.
enum class StdErrMode {
  Pipe,      // a pipe of its own, read through _stdErr (the default)
  Inherit,   // the parent's standard error
  Discard,   // /dev/null
  ToStdOut,  // the pipe of its standard output, mixed in the order written
};

// How the Ext variants start a child; the defaults are those of the others.
struct ProcessOptions {
  std::optional<FilePath> _directory;       // the working directory (the parent's when absent)
  std::optional<Environment> _environment;  // exactly this environment (the parent's when absent)
  StdErrMode _stdErr = StdErrMode::Pipe;    // where its standard error goes
  // The child leads a new process group (its pid is the group id), so that
  // ProcessHandle::signalGroup reaches its own children too, and signals
  // sent by a terminal to the parent's group do not reach it.
  bool _newProcessGroup = false;
};

// /bin/sh -c command, started now; throws std::system_error if it cannot start.
InteractiveProcess runInteractiveCommand(const std::string& command);
InteractiveProcess runInteractiveCommandExt(const std::string& command,
                                            const ProcessOptions& options);

// program with arguments (not including argv[0]), started now; throws
// std::system_error if it cannot start.
InteractiveProcess runInteractiveProcess(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::optional<FilePath>& directory = std::nullopt,
    const std::optional<Environment>& environment = std::nullopt);
InteractiveProcess runInteractiveProcessExt(const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            const ProcessOptions& options);

// What a child wrote, with its exit status. With StdErrMode::ToStdOut both
// outputs are in _stdOut; with Inherit or Discard, _stdErr is empty.
struct ProcessOutput {
  ExitStatus _status;  // how it ended
  ByteString _stdOut;  // all it wrote to standard output
  ByteString _stdErr;  // all it wrote to standard error
};

// Runs program with arguments (or /bin/sh -c command), feeding it `input`
// and then the end of its input, and returns what it wrote once it has
// exited. Blocks until then. Throws std::system_error if the child cannot
// start or a pipe fails; the child is then left to run to its end. In a
// program that ignores SIGCHLD the child's status is lost (the kernel reaps
// it on exit): the output is still returned, with a status whose _known is
// false.
ProcessOutput runAndCollect(const std::string& program, const std::vector<std::string>& arguments,
                            const ByteString& input = ByteString(),
                            const ProcessOptions& options = {});
ProcessOutput runCommandAndCollect(const std::string& command,
                                   const ByteString& input = ByteString(),
                                   const ProcessOptions& options = {});

}  // namespace Pellam::Process

#pragma GCC visibility pop
