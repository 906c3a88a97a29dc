// UniqueFd: a descriptor owned by one scope, closed when the scope ends
// unless released. The library's one way of not leaking a descriptor on an
// exception path: own it first, hand it over with release() once whatever
// takes it (a device, a pipe record) exists.
//
// Threads: a plain value for one thread at a time.
#pragma once

#include <unistd.h>

#include <utility>

namespace Pellam::detail {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace Pellam::detail
