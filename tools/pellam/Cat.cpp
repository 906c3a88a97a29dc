// pellam cat [FILE...]: every input, in order, to standard output.
#include "Tool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace PellamTool {

namespace {

bool isPipeDescriptor(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The most one splice asks for: far more than a pipe holds, so that each
// call moves whatever the input pipe has and the output pipe takes.
constexpr std::size_t kSpliceRequest = std::size_t{1} << 30;

// From the pipe `from` to standard output, a pipe too, until the input
// ends: splice(2) hands the pipe's pages over without copying them, and it
// returns as soon as some bytes are there, so they go on as they come (a
// read and write of a block would hold them until the block is full).
// True when the input ended; false when splice cannot move these bytes (a
// non-blocking end, a kind of pipe the kernel does not splice): what moved
// has gone out, and the caller copies the rest with the stream, which
// reports any failure as a failure of that input or of the output. A reader
// that has gone ends the run, as a failed write to the output does.
bool spliceToOutput(int from) {
  SigPipeBlocked quiet;
  for (;;) {
    ssize_t n = ::splice(from, nullptr, STDOUT_FILENO, nullptr, kSpliceRequest, SPLICE_F_MOVE);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EPIPE) throw OutputError(std::make_error_code(std::errc::broken_pipe));
    return false;
  }
}

}  // namespace

Subcommand addCat(CLI::App& app) {
  CLI::App* sub =
      app.add_subcommand("cat", "Copy each FILE (or standard input) to standard output, in order");
  auto files = std::make_shared<std::vector<std::string>>();
  sub->add_option("FILE", *files, "Files to read; '-' or none: standard input");
  sub->footer(
      "An input that cannot be read is reported (pellam: FILE: reason) and the others\n"
      "are still copied. A failure of standard output ends the run at once.\n"
      "Exit status: 0 on success; 1 if an input could not be read or standard output\n"
      "failed (pellam: write error: ...); 2 for a wrong command line.\n");
  return {sub, [files](Tool& tool) {
            const bool toPipe = isPipeDescriptor(STDOUT_FILENO);
            bool ok =
                tool.forEachInput(*files, [&](InputStream<ByteString> in, const std::string&) {
                  int fd = tool.plainInputDescriptor();
                  if (toPipe && fd >= 0 && isPipeDescriptor(fd)) {
                    // What earlier inputs left in the output's buffer goes first.
                    Pellam::write(ByteString(), tool.out());
                    if (spliceToOutput(fd)) return;
                  }
                  Pellam::supply(in, tool.out());
                });
            return ok ? 0 : 1;
          }};
}

}  // namespace PellamTool
