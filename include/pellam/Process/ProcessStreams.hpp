// Child processes as byte streams.
//
// runInteractiveCommand(command) runs a command line through /bin/sh -c;
// runInteractiveProcess(program, arguments, directory, environment) runs a
// program (looked up in the parent's PATH when the name has no slash) with the given
// arguments, optionally in another working directory and with exactly the
// given environment (the parent's when absent). Both return the child's
// standard input as an OutputStream, its standard output and standard error
// as InputStreams, and its ProcessHandle, in that order.
//
// The child gets three pipes as descriptors 0, 1 and 2 and no other
// descriptor of the parent. Writing to its standard input is unbuffered: each
// chunk reaches the pipe when written (an empty chunk is a flush, harmless).
// End of stream written to the standard input closes the pipe, so the child
// sees the end of its input; each read that meets the end of standard output
// or standard error closes that pipe. Dropping a stream closes its pipe too.
// Writing to a child that has gone throws the EPIPE system_error; the parent
// never gets SIGPIPE. The streams neither wait for the child nor stop it: the
// ProcessHandle does (see ProcessHandle.hpp for what dropping it does).
//
// A child that cannot be started (no such program, a directory that does not
// exist) throws std::system_error with the errno code, and leaves no
// descriptor and no child behind. A command line that the shell cannot run
// is not such a failure: the shell starts and exits with status 127.
//
// Threads: each stream has its own mutex, so three threads may feed the
// child, read its output and read its errors at once.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>
#include <pellam/Process/ProcessHandle.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pellam::Process {

struct InteractiveProcess {
  OutputStream<ByteString> _stdIn;
  InputStream<ByteString> _stdOut;
  InputStream<ByteString> _stdErr;
  ProcessHandle _process;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// /bin/sh -c command, started now; throws std::system_error if it cannot start.
InteractiveProcess runInteractiveCommand(const std::string& command);

// program with arguments (not including argv[0]), started now; throws
// std::system_error if it cannot start.
InteractiveProcess runInteractiveProcess(const std::string& program, const std::vector<std::string>& arguments,
                                         const std::optional<std::filesystem::path>& directory = std::nullopt,
                                         const std::optional<Environment>& environment = std::nullopt);

}  // namespace Pellam::Process

#pragma GCC visibility pop
