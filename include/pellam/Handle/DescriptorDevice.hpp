// DescriptorDevice: a device over a POSIX file descriptor (file, pipe,
// socket, terminal, the standard descriptors).
//
// Every descriptor lets the system try to seek (a pipe answers ESPIPE), and
// the terminal settings work while the descriptor is open on a terminal
// (elsewhere the system answers ENOTTY). ready() asks poll(2).
//
// Reads are one read(2) each, retried on EINTR (and after poll(2) when the
// descriptor is non-blocking), so a read returns as soon as some bytes are
// there. Writes transfer every byte; gathered writes go out as one writev(2)
// where they can. A handle reads into 128 KiB blocks for a descriptor, and
// into blocks of the pipe's capacity (64 KiB unless changed) for a pipe.
//
// Writing never raises SIGPIPE and never changes the process's signal
// dispositions: sockets are written with MSG_NOSIGNAL; for pipes and other
// non-regular files the writing thread blocks SIGPIPE around the write and,
// if the write failed with EPIPE, takes the signal it raised off its pending
// set. The reader having gone is then an ordinary EPIPE system_error.
//
// Errors: failures of the system calls throw std::system_error with their
// errno code, any use after close() the Closed handle error.
//
// Ownership: an Owned device closes its descriptor on close() or when
// destroyed; a Borrowed one (the standard descriptors) never closes it.
// Threads: as any device (Device.hpp).
#pragma once
#pragma GCC visibility push(default)

#include <cstdint>
#include <pellam/Handle/Device.hpp>
#include <string>

struct iovec;

namespace Pellam {

// A device over one POSIX file descriptor (see the top of this file).
class DescriptorDevice final : public Device {
 public:
  // Owned: the device closes the descriptor; Borrowed: it never does.
  enum class Ownership { Owned, Borrowed };
  // The block size of a descriptor that is not a pipe: 128 KiB (see
  // blockSize()).
  static constexpr std::int64_t defaultBlockSize = 128 * 1024;

  // `name` is used in error messages (a path, "<stdout>", "pipe").
  DescriptorDevice(int fd, std::string name, Ownership ownership);
  ~DescriptorDevice() override;
  DescriptorDevice(const DescriptorDevice&) = delete;
  DescriptorDevice& operator=(const DescriptorDevice&) = delete;

  // -1 once closed.
  int descriptor() const noexcept { return fd_; }

  // Device control
  bool ready(bool forWriting, int timeoutMilliseconds) override;
  void close() override;
  bool isTerminal() override;  // open on a terminal (false once closed)
  bool isSeekable() override;  // a regular file or a block device
  void seek(SeekMode mode, std::int64_t position) override;
  std::int64_t tell() override;
  std::int64_t getSize() override;
  void setEcho(bool on) override;
  bool getEcho() override;
  void setRaw(bool on) override;
  DeviceType devType() override;

  // Raw transfer
  std::int64_t read(char* p, std::int64_t n) override;
  void write(const char* p, std::int64_t n) override;
  void writeGathered(std::span<const ByteString> pieces) override;

  // defaultBlockSize, or for a pipe its capacity: a write of more than a pipe
  // holds would wait for the reader to empty it twice instead of letting the
  // writer go on making the next block meanwhile.
  std::int64_t blockSize() const noexcept override { return blockSize_; }
  bool gathersWrites() const noexcept override { return true; }
  std::string describe() const override { return name_; }

 private:
  int liveDescriptor(const char* operation) const;
  [[noreturn]] void fail(int err, const char* operation) const;
  void waitUntil(short events, const char* operation) const;
  // One write(2)/send(2)/writev(2) attempt: bytes written, or -1 with errno set.
  long writeOnce(const char* p, std::int64_t n) const;
  long writeVectorOnce(const ::iovec* iov, int count) const;
  // Before a write of n bytes to a regular file: reserves their blocks.
  void reserveFor(std::int64_t n);

  int fd_;
  std::string name_;
  Ownership ownership_;
  DeviceType type_;        // as fstat(2) saw it when the device was made
  bool socket_;            // written with send(2), which can refuse SIGPIPE itself
  bool reserves_ = false;  // a regular file whose file system reserves blocks ahead
  bool appends_ = false;   // opened with O_APPEND: every write goes to the end
  std::int64_t blockSize_ = defaultBlockSize;
};

}  // namespace Pellam

#pragma GCC visibility pop
