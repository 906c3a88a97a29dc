// Handle: a buffered, internally locked byte handle over a Device.
//
// A handle is what the library's file, process and handle streams read and
// write: a file opened in binary mode (no text decoding, no newline
// translation), a descriptor it adopts, one of the three standard handles, or
// a duplex handle over any Device (for instance a device over byte streams).
//
// Reading: readSome(n) returns 1 to n bytes, or an empty ByteString only at
// end of input. It returns as soon as some bytes are available; it never
// waits for n. A buffered handle reads large blocks from its device (128 KiB
// for descriptors, a pipe's capacity for a pipe) and returns zero-copy slices
// of a well-filled block (a slice keeps its block alive, so copy() a small
// piece that must outlive much more data); the bytes of a small read are
// copied out of the block.
//
// Writing: write(bytes) writes all bytes in order. With no buffering they go
// to the device before write returns; with line buffering the handle writes
// out when a newline has been written or the buffer is full; with block
// buffering when the buffer is full. Descriptor handles gather buffered
// chunks into one writev without copying large chunks. flush() writes out
// whatever is pending; close() does so too, then releases the device.
//
// Errors are std::system_error (see HandleError.hpp): errno codes from the
// operating system, HandleError::Closed for any use after close(), and
// HandleError::Unsupported for what the device or the open mode cannot do.
// Closing a closed handle does nothing.
//
// When the device fails, a write that throws has still taken its bytes: the
// caller does not write them again. Bytes the device was offered in the call
// that threw are dropped, never offered again (so a handle whose reader has
// gone does not fail on them again at every later flush and at close), and
// bytes not yet offered stay pending, in order, and go out first on the next
// write or flush; close() offers every one of them once. Nothing written is
// lost by the handle and nothing is sent twice.
//
// Ownership: Handle is a shared reference; copies are the same handle. When
// the last copy goes, an open handle is flushed and closed, errors ignored
// (call close() to see them). The standard handles live for the whole
// process, are flushed at exit, and closing them never closes descriptors
// 0, 1 and 2.
//
// Threads: every operation is safe to call from any thread. Reading and
// writing take separate locks, so one thread may block reading a duplex
// handle (a socket, a stream pair) while another writes it; on a seekable
// read-write handle both directions share one position and lock together.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Handle/Buffer.hpp>
#include <pellam/Handle/DescriptorDevice.hpp>
#include <pellam/Handle/Device.hpp>
#include <pellam/Handle/FilePath.hpp>
#include <pellam/Handle/HandleError.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Pellam {

// What a handle is opened for: reading, writing (a file is truncated or
// created), appending, or both reading and writing.
enum class IOMode { Read, Write, Append, ReadWrite };

// When written bytes go to the device: at once, at a newline or a full
// buffer, or at a full buffer.
enum class BufferKind { None, Line, Block };

// A handle's buffering: a kind, and for Block an optional size.
struct BufferMode {
  BufferKind _kind = BufferKind::Block;  // none, line or block buffering
  // Block buffering: bytes gathered before a write; the device's own block
  // size when absent. Ignored by the other kinds.
  std::optional<std::int64_t> _size;

  // No buffering, line buffering, block buffering of `size` bytes (the
  // device's own block size when absent).
  static BufferMode none() { return {BufferKind::None, std::nullopt}; }
  static BufferMode line() { return {BufferKind::Line, std::nullopt}; }
  static BufferMode block(std::optional<std::int64_t> size = std::nullopt) {
    return {BufferKind::Block, size};
  }
  // Equal when kind and size are.
  friend bool operator==(const BufferMode&, const BufferMode&) = default;
};

// A buffered, internally locked byte handle over a Device; copies are the
// same handle (see the top of this file).
class Handle {
 public:
  // Opens a file in binary mode; the descriptor is close-on-exec. Write
  // truncates or creates, Append and ReadWrite create if missing. A directory
  // is refused with EISDIR. Block buffering.
  static Handle openFile(const FilePath& path, IOMode mode);

  // Takes ownership of `fd` (closed when the handle is). Line buffering on a
  // terminal, block buffering otherwise.
  static Handle adoptDescriptor(int fd, IOMode mode, std::string name);

  // A handle over `device` named `name`, readable and writable as far as the
  // device allows. Block buffering.
  static Handle duplex(std::shared_ptr<Device> device, std::string name);

  // The process's standard handles, each one shared handle (descriptors 0, 1
  // and 2, never closed by the library). Standard output is line-buffered on
  // a terminal and block-buffered otherwise, standard error unbuffered.
  static Handle standardInput();
  static Handle standardOutput();
  static Handle standardError();

  // Fixed at opening; valid also after close().
  const std::string& name() const;
  IOMode mode() const;
  std::shared_ptr<Device> device() const;

  // Whether close() has not (isOpen) or has (isClosed) been called.
  bool isOpen() const;
  bool isClosed() const { return !isOpen(); }
  // Writes out pending bytes, then closes the device; throws the first error
  // of either, but the handle is closed in any case. Again: does nothing.
  void close();
  // Writes out pending bytes to the device.
  void flush();

  // Next read (and write) at absolute byte `offset`; drops read-ahead and
  // writes out pending bytes first.
  void seek(std::int64_t offset);
  // The position of the next byte read or written (read-ahead discounted).
  std::int64_t tell();
  // The device's size in bytes, after writing out pending bytes.
  std::int64_t fileSize();

  // Writes out pending bytes and switches mode; a block size below 1 throws
  // std::invalid_argument.
  void setBuffering(BufferMode mode);
  BufferMode buffering() const;

  // 1 to maxBytes bytes, or empty at end of input (maxBytes 0 gives empty);
  // a negative maxBytes throws std::invalid_argument, a write-only handle
  // the Unsupported error.
  ByteString readSome(std::int64_t maxBytes);
  // All of bytes, in order, buffered as the mode says; a read-only handle
  // throws the Unsupported error.
  void write(const ByteString& bytes);

  // Whether a and b are copies of the same handle.
  friend bool operator==(const Handle& a, const Handle& b) noexcept { return a.state_ == b.state_; }

  struct State;

 private:
  explicit Handle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static Handle make(std::shared_ptr<Device> device, std::string name, IOMode mode,
                     BufferMode buffering);
  std::shared_ptr<State> state_;
};

}  // namespace Pellam

#pragma GCC visibility pop
