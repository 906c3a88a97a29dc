// runAndCollect: one poll(2) loop over the child's three pipes, all made
// non-blocking on the parent's side, so that neither a full input pipe nor a
// full output or error pipe can stop the others from moving: the loop feeds
// the input while there is room, and drains each output as soon as it has
// bytes. It ends when the input is all taken (or refused) and both outputs
// have reached their end; only then does it wait for the child (whose status
// may be lost, never the output). Each output is collected straight into a
// string that the returned ByteString then owns, so nothing is copied at the end.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <pellam/Handle/HandleError.hpp>
#include <pellam/Process/ProcessStreams.hpp>

#include "../Support/SigPipeGuard.hpp"
#include "Spawn.hpp"

namespace Pellam::Process {

namespace {

constexpr std::size_t kReadSize = 64 << 10;

void makeNonBlocking(const detail::UniqueFd& fd) {
  if (fd.get() < 0) return;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throwErrno(errno, "runAndCollect: fcntl");
  }
}

// Everything read from one pipe.
class Collector {
 public:
  explicit Collector(detail::UniqueFd fd)
      : fd_(std::move(fd)), bytes_(std::make_shared<std::string>()) {}

  bool open() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }

  // Reads what the pipe has; at its end, closes it.
  void readSome(const std::string& name) {
    std::string& s = *bytes_;
    for (;;) {
      std::size_t had = s.size();
      if (s.capacity() - had < kReadSize) s.reserve(std::max(2 * s.capacity(), had + kReadSize));
      s.resize(s.capacity());
      ssize_t n = ::read(fd_.get(), s.data() + had, s.size() - had);
      s.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0) continue;
      if (n == 0) {
        fd_.reset();
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      throwErrno(errno, "runAndCollect: " + name + ": read");
    }
  }

  ByteString take() {
    std::shared_ptr<std::string> owner = std::move(bytes_);
    const char* data = owner->data();
    auto size = static_cast<std::int64_t>(owner->size());
    return ByteString(std::shared_ptr<const void>(std::move(owner)), data, size);
  }

 private:
  detail::UniqueFd fd_;
  std::shared_ptr<std::string> bytes_;
};

// Writes what the input pipe takes; at the end of the input, or when the
// child no longer reads (EPIPE), closes it.
class Feeder {
 public:
  Feeder(detail::UniqueFd fd, const ByteString& input) : fd_(std::move(fd)), rest_(input) {
    if (rest_.empty()) fd_.reset();
  }

  bool open() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }

  void writeSome(const std::string& name) {
    Pellam::detail::SigPipeGuard noSigPipe;
    while (!rest_.empty()) {
      ssize_t n = ::write(fd_.get(), rest_.data(),
                          static_cast<std::size_t>(std::min<std::int64_t>(rest_.size(), 1 << 20)));
      if (n > 0) {
        rest_ = rest_.drop(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EPIPE) break;  // the child has stopped reading: the rest is dropped
      throwErrno(n < 0 ? errno : EIO, "runAndCollect: " + name + ": write");
    }
    fd_.reset();
  }

 private:
  detail::UniqueFd fd_;
  ByteString rest_;
};

ProcessOutput collect(detail::SpawnedChild child, const ByteString& input,
                      const std::string& name) {
  makeNonBlocking(child.stdinWrite);
  makeNonBlocking(child.stdoutRead);
  makeNonBlocking(child.stderrRead);
  Feeder in(std::move(child.stdinWrite), input);
  Collector out(std::move(child.stdoutRead));
  Collector err(std::move(child.stderrRead));

  while (in.open() || out.open() || err.open()) {
    pollfd fds[3];
    nfds_t count = 0;
    auto watch = [&](int fd, short events) {
      if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
    };
    watch(in.fd(), POLLOUT);
    watch(out.fd(), POLLIN);
    watch(err.fd(), POLLIN);
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "runAndCollect: " + name + ": poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.fd()) {
        in.writeSome(name);
      } else if (fds[i].fd == out.fd()) {
        out.readSome(name);
      } else if (fds[i].fd == err.fd()) {
        err.readSome(name);
      }
    }
  }
  ExitStatus status;
  try {
    status = child.process.wait();
  } catch (const std::system_error& e) {
    // Reaped behind our back (the kernel does, while SIGCHLD is ignored):
    // the status is lost, what the child wrote is not.
    if (e.code() != std::errc::no_child_process) throw;
    status = ExitStatus{0, 0, false};
  }
  return ProcessOutput{status, out.take(), err.take()};
}

}  // namespace

ProcessOutput runAndCollect(const std::string& program, const std::vector<std::string>& arguments,
                            const ByteString& input, const ProcessOptions& options) {
  return collect(detail::spawnChild(program, detail::argvOf(program, arguments), true, options),
                 input, program);
}

ProcessOutput runCommandAndCollect(const std::string& command, const ByteString& input,
                                   const ProcessOptions& options) {
  return collect(detail::spawnChild("/bin/sh", {"sh", "-c", command}, false, options), input,
                 "sh -c");
}

}  // namespace Pellam::Process
