#include <poll.h>

#include <exception>
#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Handle/Handle.hpp>
#include <pellam/Program/RunMain.hpp>
#include <string_view>
#include <system_error>

namespace Pellam::Program {

namespace {

// True when descriptor 1 no longer has a reader. An EPIPE alone does not say
// which pipe broke: a program that feeds a child whose input closed early
// meets EPIPE too, and that is a failure to report, not the end of its
// output. poll reports POLLERR on a pipe whose read end is gone (POLLHUP on
// a socket whose peer has shut down).
bool standardOutputGone() {
  pollfd p{1, POLLOUT, 0};
  int n = ::poll(&p, 1, 0);
  return n == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

bool isClosedStandardOutput(const std::system_error& e) {
  return e.code() == std::errc::broken_pipe && standardOutputGone();
}

// What every way out does first: the good output goes out before the status
// or the message.
void flushStandardOutput() { Handle::standardOutput().flush(); }

// The status for an exception escaping the body or the final flush:
// printed unless it is the closed standard output.
int statusFor(const std::string& program, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& e) {
    if (isClosedStandardOutput(e)) return 0;
    printProgramError(program, e.what());
  } catch (const std::exception& e) {
    printProgramError(program, e.what());
  } catch (...) {
    printProgramError(program, "unknown exception");
  }
  return 1;
}

}  // namespace

std::string programName(int argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return "program";
  std::string_view path(argv[0]);
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void printProgramError(const std::string& program, const std::string& message) {
  try {
    Handle err = Handle::standardError();
    err.write(ByteString(program + ": " + message + "\n"));
    err.flush();
  } catch (...) {  // nowhere left to report it; the status still says it failed
  }
}

namespace detail {

int runMainImpl(const std::string& program, const Internal::Function<int()>& body) {
  int status = 0;
  std::exception_ptr failure;
  try {
    status = body();
  } catch (...) {
    failure = std::current_exception();
  }
  // Flush even after a failure: the lines before a corrupt record are good.
  try {
    flushStandardOutput();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) return statusFor(program, failure);
  return status;
}

}  // namespace detail

}  // namespace Pellam::Program
