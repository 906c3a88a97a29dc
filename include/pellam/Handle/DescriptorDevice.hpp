// DescriptorDevice: a device over a POSIX file descriptor (file, pipe,
// socket, terminal, the standard descriptors).
//
// Reads are one read(2) each, retried on EINTR (and after poll(2) when the
// descriptor is non-blocking), so a read returns as soon as some bytes are
// there. Writes transfer every byte. Read buffers are 128 KiB blocks from a
// pool; the handle hands them out as zero-copy slices and the pool reuses a
// block once every slice of it is gone.
//
// Writing never raises SIGPIPE and never changes the process's signal
// dispositions: sockets are written with MSG_NOSIGNAL; for pipes and other
// non-regular files the writing thread blocks SIGPIPE around the write and,
// if the write failed with EPIPE, takes the signal it raised off its pending
// set. The reader having gone is then an ordinary EPIPE system_error.
//
// Ownership: an Owned device closes its descriptor on close() or when
// destroyed; a Borrowed one (the standard descriptors) never closes it.
// Threads: as any device, serialised per direction by its handle.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Handle/Device.hpp>

#include <cstdint>
#include <string>

struct iovec;

namespace Pellam {

class DescriptorDevice final : public Device {
 public:
  enum class Ownership { Owned, Borrowed };
  static constexpr std::int64_t blockSize = 128 * 1024;

  // `name` is used in error messages (a path, "<stdout>", "pipe").
  DescriptorDevice(int fd, std::string name, Ownership ownership);
  ~DescriptorDevice() override;
  DescriptorDevice(const DescriptorDevice&) = delete;
  DescriptorDevice& operator=(const DescriptorDevice&) = delete;

  // -1 once closed.
  int descriptor() const noexcept { return fd_; }

  // The overrides keep Device's contracts; failures of the system calls
  // throw std::system_error with their errno code, any use after close()
  // the Closed handle error, dup2 onto a device of another kind Unsupported.
  bool ready(bool forWriting, int timeoutMilliseconds) override;
  void close() override;
  bool isTerminal() override;
  bool isSeekable() override;
  void seek(SeekMode mode, std::int64_t position) override;
  std::int64_t tell() override;
  std::int64_t getSize() override;
  void setSize(std::int64_t size) override;
  void setEcho(bool on) override;
  bool getEcho() override;
  void setRaw(bool on) override;
  DeviceType devType() override;
  std::shared_ptr<Device> dup() override;
  void dup2(Device& target) override;

  std::int64_t read(char* p, std::int64_t n) override;
  std::optional<std::int64_t> readNonBlocking(char* p, std::int64_t n) override;
  void write(const char* p, std::int64_t n) override;
  std::optional<std::int64_t> writeNonBlocking(const char* p, std::int64_t n) override;

  Buffer newBuffer(BufferState state) override;
  std::pair<std::int64_t, Buffer> fillReadBuffer(Buffer b) override;
  std::pair<std::optional<std::int64_t>, Buffer> fillReadBuffer0(Buffer b) override;
  Buffer emptyWriteBuffer(Buffer b) override;
  Buffer flushWriteBuffer(Buffer b) override;
  std::pair<std::int64_t, Buffer> flushWriteBuffer0(Buffer b) override;

  bool gathersWrites() const override { return true; }
  void writeGathered(std::span<const ByteString> pieces) override;

  std::string describe() const override { return name_; }

 private:
  enum class Kind { RegularFile, Directory, Pipe, Socket, CharacterDevice, BlockDevice, Other };

  int liveDescriptor(const char* operation) const;
  [[noreturn]] void fail(int err, const char* operation) const;
  void waitUntil(short events, const char* operation) const;
  // One write(2)/send(2)/writev(2) attempt: bytes written, or -1 with errno set.
  long writeOnce(const char* p, std::int64_t n) const;
  long writeVectorOnce(const ::iovec* iov, int count) const;

  int fd_;
  std::string name_;
  Ownership ownership_;
  Kind kind_;
  BufferPool pool_;
};

}  // namespace Pellam

#pragma GCC visibility pop
