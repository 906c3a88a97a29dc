#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <pellam/Handle/DescriptorDevice.hpp>
#include <pellam/Handle/HandleError.hpp>
#include <vector>

#include "../Support/SigPipeGuard.hpp"

namespace Pellam {

namespace {

// Single transfers are capped so that a count always fits in ssize_t and
// Linux's own per-call limit (about 2 GiB) is never exceeded.
constexpr std::int64_t maxTransfer = std::int64_t{1} << 30;

// Writes of at least this many bytes to a regular file reserve their blocks
// first (see reserveFor).
constexpr std::int64_t reserveFrom = 64 << 10;

}  // namespace

DescriptorDevice::DescriptorDevice(int fd, std::string name, Ownership ownership)
    : fd_(fd),
      name_(std::move(name)),
      ownership_(ownership),
      type_(DeviceType::Stream),
      socket_(false) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      type_ = DeviceType::RegularFile;
      reserves_ = true;
      const int flags = ::fcntl(fd, F_GETFL);
      appends_ = flags >= 0 && (flags & O_APPEND) != 0;
    } else if (S_ISDIR(st.st_mode)) {
      type_ = DeviceType::Directory;
    } else if (S_ISBLK(st.st_mode)) {
      type_ = DeviceType::RawDevice;
    }
    socket_ = S_ISSOCK(st.st_mode);
    if (S_ISFIFO(st.st_mode)) {
      const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
      if (capacity >= 4096) blockSize_ = std::min<std::int64_t>(capacity, defaultBlockSize);
    }
  }
}

namespace {
// Written with a plain write(2): never a reader that can go away.
bool isStorage(DeviceType type) {
  return type == DeviceType::RegularFile || type == DeviceType::RawDevice;
}
}  // namespace

// A destructor cannot report a failed close, so the result is dropped here; callers who need it
// call close first, which leaves fd_ at -1 and nothing to do here.
DescriptorDevice::~DescriptorDevice() {
  if (fd_ >= 0 && ownership_ == Ownership::Owned) ::close(fd_);
}

// A negative fd_ is the mark of a closed device.
int DescriptorDevice::liveDescriptor(const char* operation) const {
  if (fd_ < 0) throwHandleError(HandleError::Closed, name_ + ": " + operation);
  return fd_;
}

void DescriptorDevice::fail(int err, const char* operation) const {
  throwErrno(err, name_ + ": " + operation);
}

// Waits without a timeout. Poll also returns on a hangup or error, which needs no check here
// because the caller's repeated transfer meets it and reports it.
void DescriptorDevice::waitUntil(short events, const char* operation) const {
  pollfd p{fd_, events, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) fail(errno, operation);
  }
}

// Device control

bool DescriptorDevice::ready(bool forWriting, int timeoutMilliseconds) {
  pollfd p{liveDescriptor("ready"), static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  for (;;) {
    int k = ::poll(&p, 1, timeoutMilliseconds);
    if (k >= 0) return k > 0;
    if (errno != EINTR) fail(errno, "ready");
  }
}

void DescriptorDevice::close() {
  int fd = fd_;
  // Cleared before the system call, so the device counts as closed even if an error is thrown, and
  // a second close does nothing. A borrowed descriptor is only let go of and stays open for its
  // owner.
  fd_ = -1;
  if (fd < 0 || ownership_ == Ownership::Borrowed) return;
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (::close(fd) != 0 && errno != EINTR) fail(errno, "close");
}

bool DescriptorDevice::isSeekable() {
  liveDescriptor("isSeekable");
  return isStorage(type_);
}

void DescriptorDevice::seek(SeekMode mode, std::int64_t position) {
  int whence = mode == SeekMode::Absolute   ? SEEK_SET
               : mode == SeekMode::Relative ? SEEK_CUR
                                            : SEEK_END;
  if (::lseek(liveDescriptor("seek"), static_cast<off_t>(position), whence) < 0)
    fail(errno, "seek");
}

std::int64_t DescriptorDevice::tell() {
  // Moving by 0 from the current position changes nothing and returns the offset.
  off_t at = ::lseek(liveDescriptor("tell"), 0, SEEK_CUR);
  if (at < 0) fail(errno, "tell");
  return at;
}

std::int64_t DescriptorDevice::getSize() {
  struct stat st {};
  if (::fstat(liveDescriptor("getSize"), &st) != 0) fail(errno, "getSize");
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) unsupported("getSize");
  return st.st_size;
}

bool DescriptorDevice::isTerminal() { return fd_ >= 0 && ::isatty(fd_) == 1; }

DeviceType DescriptorDevice::devType() {
  liveDescriptor("devType");
  return type_;
}

void DescriptorDevice::setEcho(bool on) {
  // The current settings are read first so that only the echo bit changes.
  termios t{};
  if (::tcgetattr(liveDescriptor("setEcho"), &t) != 0) fail(errno, "setEcho");
  if (on)
    t.c_lflag |= ECHO;
  else
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSANOW applies the change at once and keeps input already typed but not yet read.
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) fail(errno, "setEcho");
}

bool DescriptorDevice::getEcho() {
  termios t{};
  if (::tcgetattr(liveDescriptor("getEcho"), &t) != 0) fail(errno, "getEcho");
  return (t.c_lflag & ECHO) != 0;
}

void DescriptorDevice::setRaw(bool on) {
  termios t{};
  if (::tcgetattr(liveDescriptor("setRaw"), &t) != 0) fail(errno, "setRaw");
  // Without these flags, input arrives without waiting for a whole line, and keys such as Ctrl-C
  // come as bytes instead of raising signals. Echo is separate and stays as setEcho left it.
  // Turning raw off sets all three, whatever the terminal had before.
  constexpr tcflag_t cooked = ICANON | ISIG | IEXTEN;
  if (on)
    t.c_lflag &= ~cooked;
  else
    t.c_lflag |= cooked;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) fail(errno, "setRaw");
}

// Transfer

std::int64_t DescriptorDevice::read(char* p, std::int64_t n) {
  int fd = liveDescriptor("read");
  n = std::min(n, maxTransfer);
  for (;;) {
    ssize_t k = ::read(fd, p, static_cast<std::size_t>(n));
    if (k >= 0) return k;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      waitUntil(POLLIN, "read");
    else if (errno != EINTR)
      fail(errno, "read");
  }
}

long DescriptorDevice::writeOnce(const char* p, std::int64_t n) const {
  auto count = static_cast<std::size_t>(std::min(n, maxTransfer));
  if (socket_) return ::send(fd_, p, count, MSG_NOSIGNAL);
  if (isStorage(type_)) return ::write(fd_, p, count);
  detail::SigPipeGuard guard;
  ssize_t k = ::write(fd_, p, count);
  if (k < 0 && errno == EPIPE) guard.consume();
  return k;
}

long DescriptorDevice::writeVectorOnce(const iovec* iov, int count) const {
  if (socket_) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(iov);
    message.msg_iovlen = static_cast<std::size_t>(count);
    return ::sendmsg(fd_, &message, MSG_NOSIGNAL);
  }
  if (isStorage(type_)) return ::writev(fd_, iov, count);
  detail::SigPipeGuard guard;
  ssize_t k = ::writev(fd_, iov, count);
  if (k < 0 && errno == EPIPE) guard.consume();
  return k;
}

// A large write to a regular file first reserves the blocks it is about to
// fill, without changing the file's size (FALLOC_FL_KEEP_SIZE): one call
// allocates the whole range, where the write alone reserves space page by
// page. On ext4 that makes a large write about twice as fast, and the file
// quicker to truncate later. Nothing is visible: the write fills exactly the
// range, so no block is left past the end unless the write itself fails
// (or another writer moves the end of an appended file meanwhile). A
// file system that cannot reserve says so once and is not asked again; any
// other refusal (no space) is left for the write to report.
void DescriptorDevice::reserveFor(std::int64_t n) {
  if (!reserves_ || n < reserveFrom) return;
  // An appending write goes to the end whatever the position says.
  struct stat st {};
  const off_t at = !appends_ ? ::lseek(fd_, 0, SEEK_CUR) : ::fstat(fd_, &st) == 0 ? st.st_size : -1;
  if (at < 0) {
    reserves_ = false;
    return;
  }
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(n)) != 0 && errno != ENOSPC &&
      errno != EINTR)
    reserves_ = false;
}

void DescriptorDevice::write(const char* p, std::int64_t n) {
  liveDescriptor("write");
  reserveFor(n);
  while (n > 0) {
    long k = writeOnce(p, n);
    if (k >= 0) {
      p += k;
      n -= k;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitUntil(POLLOUT, "write");
    } else if (errno != EINTR) {
      fail(errno, "write");
    }
  }
}

void DescriptorDevice::writeGathered(std::span<const ByteString> pieces) {
  liveDescriptor("write");
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  std::int64_t total = 0;
  for (const ByteString& piece : pieces) {
    if (piece.empty()) continue;
    iov.push_back({const_cast<char*>(piece.data()), static_cast<std::size_t>(piece.size())});
    total += piece.size();
  }
  reserveFor(total);
  // A partial write advances through the vector: `first` is the first piece
  // not fully written, already trimmed by what went out of it.
  std::size_t first = 0;
  while (first < iov.size()) {
    int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    long k = writeVectorOnce(iov.data() + first, count);
    if (k < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        waitUntil(POLLOUT, "write");
      else if (errno != EINTR)
        fail(errno, "write");
      continue;
    }
    auto written = static_cast<std::size_t>(k);
    while (first < iov.size() && written >= iov[first].iov_len) {
      written -= iov[first].iov_len;
      ++first;
    }
    if (written > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + written;
      iov[first].iov_len -= written;
    }
  }
}

}  // namespace Pellam
