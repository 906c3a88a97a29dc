// pellam cat with pipes on both sides moves the input pipe's bytes straight
// into the output pipe; every other pairing, and every operand around such
// an input, is copied as before. The data is many times a pipe's buffer, of
// every byte value, and of a length that is no multiple of a page.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "ToolRunner.hpp"

namespace {

using PellamToolTest::Outcome;
using PellamToolTest::Scratch;
using PellamToolTest::slurp;

std::string bigInput() {
  std::string s;
  s.reserve((3 << 20) + 12345);
  std::uint32_t x = 12345;
  while (s.size() < (3u << 20) + 12345) {
    x = x * 1103515245u + 12345u;
    s += static_cast<char>(x >> 23);
  }
  return s;
}

const std::string& big() {
  static const std::string data = bigInput();
  return data;
}

const std::string kSmall = "small file\n";

struct PipeCase {
  const char* name;
  // Run in a scratch directory holding `in` (big()) and `small` (kSmall);
  // writes pellam's exit status to the file `status`.
  const char* command;
  std::string out;
  int status;
  const char* err;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.command; }

class CatBetweenPipes : public ::testing::TestWithParam<PipeCase> {};

TEST_P(CatBetweenPipes, PassesEveryByteInOrder) {
  Scratch scratch;
  scratch.file("in", big());
  scratch.file("small", kSmall);
  Outcome r = scratch.run(GetParam().command);
  EXPECT_TRUE(r.out == GetParam().out)
      << "output of " << r.out.size() << " bytes, expected " << GetParam().out.size();
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(slurp(scratch.path("status")), std::to_string(GetParam().status) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Operands, CatBetweenPipes,
    ::testing::Values(
        PipeCase{"stdin", "cat in | { $PELLAM cat; echo $? > status; } | cat", big(), 0, ""},
        PipeCase{"dash", "cat in | { $PELLAM cat -; echo $? > status; } | cat", big(), 0, ""},
        PipeCase{"files_around_stdin",
                 "cat in | { $PELLAM cat small - small; echo $? > status; } | cat",
                 kSmall + big() + kSmall, 0, ""},
        // The second '-' finds the end at once.
        PipeCase{"stdin_twice", "cat in | { $PELLAM cat - small -; echo $? > status; } | cat",
                 big() + kSmall, 0, ""},
        PipeCase{"named_fifo",
                 "mkfifo p && { cat in > p & } && { $PELLAM cat small p; echo $? > status; } | cat",
                 kSmall + big(), 0, ""},
        PipeCase{"failed_operand_between",
                 "cat in | { $PELLAM cat missing - small; echo $? > status; } | cat",
                 big() + kSmall, 1, "pellam: missing: No such file or directory\n"},
        // The meter and the trace see every chunk: those inputs go the
        // ordinary way.
        PipeCase{"progress_meter",
                 "cat in | { $PELLAM --progress cat 2>/dev/null; echo $? > status; } | cat", big(),
                 0, ""},
        PipeCase{"traced",
                 "cat in | { $PELLAM --trace cat 2>trace; echo $? > status; } | cat; "
                 "grep -q '^-: got chunk' trace || echo the input was not traced",
                 big(), 0, ""},
        PipeCase{"pipe_to_file", "cat in | { $PELLAM cat > out; echo $? > status; }; cat out",
                 big(), 0, ""},
        PipeCase{"file_to_pipe", "{ $PELLAM cat small in; echo $? > status; } | cat",
                 kSmall + big(), 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes go on as they come, not once a block has filled or the input has
// ended: the producer waits for an answer to its first line before it
// writes the second, and the answer is only given once the consumer has read
// that line. Holding the line back would leave all three waiting until the
// time bound ends them.
TEST(CatPipes, PassesBytesOnAsTheyCome) {
  Scratch scratch;
  Outcome r = scratch.run(
      "mkfifo answer && "
      "{ echo ping; read reply < answer; echo \"$reply\"; } | $PELLAM cat | "
      "{ read line; echo \"got $line\"; echo pong > answer; cat; }",
      30);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "got ping\npong\n");
}

// Both pipes non-blocking (a parent's doing, which the child inherits): the
// copy waits for the pipes instead of failing, and loses nothing.
TEST(CatPipes, NonBlockingPipesLoseNothing) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  for (int fd : {in[0], in[1], out[0], out[1]}) {
    ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execl(PELLAM_TOOL_PATH, "pellam", "cat", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A failed assertion below leaves no child and no descriptor behind; a
  // child that died early makes the writes fail with EPIPE, not kill the test.
  struct Cleanup {
    pid_t pid;
    int writeEnd, readEnd;
    struct sigaction savedPipe {};
    ~Cleanup() {
      if (writeEnd >= 0) ::close(writeEnd);
      if (readEnd >= 0) ::close(readEnd);
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      ::sigaction(SIGPIPE, &savedPipe, nullptr);
    }
  } cleanup{child, in[1], out[0]};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &cleanup.savedPipe);
  ::close(in[0]);
  ::close(out[1]);
  const std::string& data = big();
  std::string got;
  std::size_t sent = 0;
  bool outputEnded = false;
  char buffer[65536];
  while (!outputEnded) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {sent < data.size() ? in[1] : -1, POLLOUT, 0}};
    int ready = ::poll(fds, 2, 60000);  // only against a hang
    if (ready < 0 && errno == EINTR) continue;
    ASSERT_GT(ready, 0) << "no progress for a minute: " << got.size() << " bytes out";
    if (fds[1].revents != 0) {
      ssize_t k = ::write(in[1], data.data() + sent, data.size() - sent);
      ASSERT_TRUE(k > 0 || errno == EAGAIN || errno == EINTR) << std::strerror(errno);
      if (k > 0) sent += static_cast<std::size_t>(k);
      if (sent == data.size()) {
        ::close(in[1]);
        cleanup.writeEnd = -1;
      }
    }
    if (fds[0].revents != 0) {
      ssize_t k = ::read(out[0], buffer, sizeof buffer);
      if (k > 0) got.append(buffer, static_cast<std::size_t>(k));
      if (k == 0) outputEnded = true;
      ASSERT_TRUE(k >= 0 || errno == EAGAIN || errno == EINTR) << std::strerror(errno);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  cleanup.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(sent, data.size());
  EXPECT_TRUE(got == data) << got.size() << " bytes out of " << data.size();
}

}  // namespace
