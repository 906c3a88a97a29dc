// The handle layer: buffering and locking over a Device.
//
// State kept per handle, and the lock that guards it:
//   readMutex:  the bytes read ahead from the device, not yet handed out;
//   writeMutex: the write side. For a device that gathersWrites(), `pending`
//               is the sequence of pieces not yet written: large chunks held
//               by reference (ByteString is immutable) and segments of the
//               write buffer into which small chunks were copied. For other
//               devices the write buffer holds the pending bytes and is
//               handed to the device's write() when full or flushed; `held`
//               keeps, after them, what a failed write out left of the
//               chunks not yet copied in.
//   both:       `closed` and `buffering` change only with both locks held, so
//               either lock suffices to read them.
// The handle reads into, and buffers writes in, blocks of the device's
// blockSize() from a pool of its own (Buffer.hpp), so that the blocks that
// zero-copy slices let go of are reused. The pool keeps up to
// kIdleBlocks of them idle: a reader that holds many slices at once (a
// parallel decoder keeps the input of every unit in flight) lets go of
// them in bursts, and a block freed there would be fresh memory, a page
// fault a page, on the next read.
//
// When the device throws. A write that throws has taken its bytes; what
// the device was offered in the call that threw is gone (it is never offered
// again, so nothing goes out twice), and every byte not yet offered stays
// pending, in order, and goes out first on the next write or flush (close
// offers all of it once). Nothing written is lost, nothing is sent twice:
//   copy path:     a chunk is copied into the buffer block by block; when
//                  writing out a full block throws, the rest of the chunk is
//                  held (a zero-copy slice of it);
//   gathered path: a chunk is taken (copied, or kept by reference) before
//                  anything pending is written out, and a chunk that did not
//                  fit is kept by reference when writing out throws;
//   unbuffered:    a chunk written while bytes are pending joins them, so a
//                  failure leaves it pending instead of dropping it.
//
// Locks are always taken read first, then write. On a seekable handle open
// for reading and writing, both directions move one file position, so every
// operation takes both locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <pellam/Handle/Handle.hpp>
#include <stdexcept>
#include <vector>

#include "../Support/NeverDestroyed.hpp"
#include "../Support/UniqueFd.hpp"

namespace Pellam {

namespace {

// Chunks at least this long are written by reference instead of being
// copied into the write buffer.
constexpr std::int64_t gatherByReference = 4096;

constexpr std::size_t kIdleBlocks = 32;

bool canRead(IOMode m) { return m == IOMode::Read || m == IOMode::ReadWrite; }
bool canWrite(IOMode m) { return m != IOMode::Read; }

}  // namespace

struct Handle::State {
  State(std::shared_ptr<Device> d, std::string n, IOMode m, BufferMode b)
      : name(std::move(n)),
        mode(m),
        device(std::move(d)),
        pool(device->blockSize(), kIdleBlocks),
        buffering(b) {
    gathers = device->gathersWrites();
    bool seekable = false;
    try {
      seekable = device->isSeekable();
    } catch (const std::system_error&) {
    }
    sharedPosition = seekable && canRead(mode) && canWrite(mode);
  }

  ~State() {
    if (closed) return;
    try {
      offerAllPending();
    } catch (...) {
    }
    try {
      device->close();
    } catch (...) {
    }
  }

  std::string name;
  IOMode mode;
  std::shared_ptr<Device> device;
  BufferPool pool;  // read blocks and the write buffer
  bool gathers = false;
  bool sharedPosition = false;

  std::mutex readMutex;
  std::mutex writeMutex;
  bool closed = false;
  BufferMode buffering;

  ByteString readAhead;  // filled by the device, not yet handed out

  Buffer writeBuffer;
  std::vector<ByteString> pending;  // a gathering device's pieces
  std::int64_t pendingBytes = 0;
  bool lastPieceIsBufferSegment = false;
  std::vector<ByteString> held;  // copy path: not yet copied in, after the buffer

  struct Locks {
    std::unique_lock<std::mutex> read;
    std::unique_lock<std::mutex> write;
  };
  Locks lockForReading() {
    Locks l;
    l.read = std::unique_lock(readMutex);
    if (sharedPosition) l.write = std::unique_lock(writeMutex);
    return l;
  }
  Locks lockForWriting() {
    Locks l;
    if (sharedPosition) l.read = std::unique_lock(readMutex);
    l.write = std::unique_lock(writeMutex);
    return l;
  }
  Locks lockBoth() { return Locks{std::unique_lock(readMutex), std::unique_lock(writeMutex)}; }

  void checkOpen(const char* operation) const {
    if (closed) throwHandleError(HandleError::Closed, name + ": " + operation);
  }

  // The threshold at which buffered bytes are written out.
  std::int64_t blockLimit() {
    ensureWriteBuffer();
    std::int64_t own = writeBuffer._size;
    if (buffering._kind == BufferKind::Block && buffering._size) {
      return gathers ? *buffering._size : std::min(*buffering._size, own);
    }
    return own;
  }

  void ensureWriteBuffer() {
    if (!writeBuffer._storage) writeBuffer = pool.newBuffer(BufferState::WriteBuffer);
  }

  bool hasPending() const {
    if (gathers) return !pending.empty();
    return !held.empty() || (writeBuffer._storage && !writeBuffer.isEmpty());
  }

  // Writes out every pending byte, in order. Each byte is offered to the
  // device once: what a call that throws was offered is dropped from the
  // pending bytes, and what comes after it stays pending.
  void flushPending() {
    if (gathers) {
      if (pending.empty()) return;
      std::vector<ByteString> pieces;
      pieces.swap(pending);
      pendingBytes = 0;
      lastPieceIsBufferSegment = false;
      writeBuffer._l = writeBuffer._r = 0;  // nobody touches it until writeGathered returns
      device->writeGathered(pieces);
      return;
    }
    writeOutBuffer();
    while (!held.empty()) {
      ByteString piece = std::move(held.front());
      held.erase(held.begin());
      device->write(piece.data(), piece.size());
    }
  }

  // At close: offers every pending byte, going on past failures, and throws
  // the first one.
  void offerAllPending() {
    std::exception_ptr failure;
    while (hasPending()) {
      try {
        flushPending();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  }

  // The copy path's buffer to the device; the buffer is empty afterwards,
  // whether or not the device threw.
  void writeOutBuffer() {
    if (!writeBuffer._storage || writeBuffer.isEmpty()) return;
    const char* from = writeBuffer.data() + writeBuffer._l;
    std::int64_t count = writeBuffer.available();
    writeBuffer._l = writeBuffer._r = 0;  // the bytes stay put until write returns
    device->write(from, count);
  }

  // Keeps `bytes`, not yet offered, after everything pending.
  void hold(const ByteString& bytes) {
    if (bytes.empty()) return;
    if (gathers) {
      pending.push_back(bytes);
      pendingBytes += bytes.size();
      lastPieceIsBufferSegment = false;
    } else {
      held.push_back(bytes);
    }
  }

  // Pending bytes out, then `bytes`, without buffering.
  void writeUnbuffered(const ByteString& bytes) {
    if (!hasPending()) {
      device->write(bytes.data(), bytes.size());
      return;
    }
    hold(bytes);
    flushPending();
  }

  // Before writing at a shared position: give back bytes read ahead.
  void dropReadAhead() {
    if (readAhead.empty()) return;
    std::int64_t ahead = readAhead.size();
    readAhead = ByteString();
    device->seek(SeekMode::Relative, -ahead);
  }

  // One fill of a fresh buffer from the device. A well-filled block is
  // handed out as zero-copy slices; the bytes of a small fill (a pipe or a
  // socket trickling) are copied out instead, so that a consumer keeping
  // small chunks does not pin a whole block per chunk (at most 4x the bytes
  // kept), and the block goes straight back to its pool.
  void fillReadAhead() {
    std::shared_ptr<char> block = pool.acquire();
    const char* at = block.get();
    std::int64_t k = device->read(block.get(), pool.blockSize());
    if (k <= 0) return;
    if (k >= pool.blockSize() / 4) {
      readAhead = ByteString(std::move(block), at, k);
    } else {
      readAhead = ByteString(std::string_view(at, static_cast<std::size_t>(k)));
    }
  }

  void gatherWrite(const ByteString& bytes) {
    std::int64_t n = bytes.size();
    if (n >= gatherByReference) {
      pending.push_back(bytes);
      lastPieceIsBufferSegment = false;
    } else {
      ensureWriteBuffer();
      if (writeBuffer.room() < n) {
        try {
          flushPending();
        } catch (...) {
          hold(bytes);
          throw;
        }
      }
      char* at = writeBuffer.data() + writeBuffer._r;
      std::memcpy(at, bytes.data(), static_cast<std::size_t>(n));
      writeBuffer._r += n;
      if (lastPieceIsBufferSegment) {
        ByteString& last = pending.back();
        last = ByteString(ByteStorage(), last.data(), last.size() + n);
      } else {
        pending.push_back(ByteString(ByteStorage(), at, n));
        lastPieceIsBufferSegment = true;
      }
    }
    pendingBytes += n;
  }

  void copyWrite(const ByteString& bytes) {
    if (!held.empty()) {
      // What an earlier failure left goes out first.
      try {
        flushPending();
      } catch (...) {
        hold(bytes);
        throw;
      }
    }
    ensureWriteBuffer();
    const std::int64_t n = bytes.size();
    const std::int64_t limit = blockLimit();
    std::int64_t copied = 0;
    while (copied < n) {
      std::int64_t k = std::min(n - copied, limit - writeBuffer._r);
      std::memcpy(writeBuffer.data() + writeBuffer._r, bytes.data() + copied,
                  static_cast<std::size_t>(k));
      writeBuffer._r += k;
      copied += k;
      if (writeBuffer._r >= limit) {
        try {
          writeOutBuffer();
        } catch (...) {
          hold(bytes.drop(copied));
          throw;
        }
      }
    }
  }
};

// Construction

namespace {

// The device owns the descriptor once it exists; until then `fd` does, so a
// failure to make the device closes it.
std::shared_ptr<Device> ownedDescriptorDevice(detail::UniqueFd fd, const std::string& name) {
  auto device =
      std::make_shared<DescriptorDevice>(fd.get(), name, DescriptorDevice::Ownership::Owned);
  fd.release();
  return device;
}

}  // namespace

Handle Handle::openFile(const FilePath& path, IOMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case IOMode::Read:
      flags |= O_RDONLY;
      break;
    case IOMode::Write:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case IOMode::Append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case IOMode::ReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  std::string name = path.string();
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwErrno(errno, name + ": openFile");
  detail::UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) throwErrno(EISDIR, name + ": openFile");
  std::shared_ptr<Device> device = ownedDescriptorDevice(std::move(owned), name);
  return make(std::move(device), std::move(name), mode, BufferMode::block());
}

Handle Handle::adoptDescriptor(int fd, IOMode mode, std::string name) {
  std::shared_ptr<Device> device = ownedDescriptorDevice(detail::UniqueFd(fd), name);
  BufferMode buffering = ::isatty(fd) == 1 ? BufferMode::line() : BufferMode::block();
  return make(std::move(device), std::move(name), mode, buffering);
}

Handle Handle::duplex(std::shared_ptr<Device> device, std::string name) {
  return make(std::move(device), std::move(name), IOMode::ReadWrite, BufferMode::block());
}

Handle Handle::make(std::shared_ptr<Device> device, std::string name, IOMode mode,
                    BufferMode buffering) {
  return Handle(std::make_shared<State>(std::move(device), std::move(name), mode, buffering));
}

namespace {

std::shared_ptr<Device> borrowedDescriptor(int fd, const char* name) {
  return std::make_shared<DescriptorDevice>(fd, name, DescriptorDevice::Ownership::Borrowed);
}

}  // namespace

// The standard handles are never destroyed: other code may still use them
// from static destructors.

Handle Handle::standardInput() {
  static const detail::NeverDestroyed<Handle> h(
      make(borrowedDescriptor(0, "<stdin>"), "<stdin>", IOMode::Read, BufferMode::block()));
  return *h;
}

Handle Handle::standardOutput() {
  static const detail::NeverDestroyed<Handle> h([] {
    Handle made = make(borrowedDescriptor(1, "<stdout>"), "<stdout>", IOMode::Write,
                       ::isatty(1) == 1 ? BufferMode::line() : BufferMode::block());
    std::atexit([] {
      try {
        standardOutput().flush();
      } catch (...) {
      }
    });
    return made;
  }());
  return *h;
}

Handle Handle::standardError() {
  static const detail::NeverDestroyed<Handle> h(
      make(borrowedDescriptor(2, "<stderr>"), "<stderr>", IOMode::Write, BufferMode::none()));
  return *h;
}

// Queries

const std::string& Handle::name() const { return state_->name; }
IOMode Handle::mode() const { return state_->mode; }
std::shared_ptr<Device> Handle::device() const { return state_->device; }

bool Handle::isOpen() const {
  std::lock_guard lock(state_->writeMutex);
  return !state_->closed;
}

BufferMode Handle::buffering() const {
  std::lock_guard lock(state_->writeMutex);
  return state_->buffering;
}

// Control

void Handle::close() {
  State& s = *state_;
  auto locks = s.lockBoth();
  if (s.closed) return;
  s.closed = true;
  std::exception_ptr failure;
  try {
    s.offerAllPending();
  } catch (...) {
    failure = std::current_exception();
  }
  s.readAhead = ByteString();
  s.writeBuffer = Buffer{};
  s.pending.clear();
  s.held.clear();
  try {
    s.device->close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void Handle::flush() {
  State& s = *state_;
  auto locks = s.lockForWriting();
  s.checkOpen("flush");
  s.flushPending();
}

void Handle::seek(std::int64_t offset) {
  State& s = *state_;
  auto locks = s.lockBoth();
  s.checkOpen("seek");
  s.flushPending();
  s.readAhead = ByteString();
  s.device->seek(SeekMode::Absolute, offset);
}

std::int64_t Handle::tell() {
  State& s = *state_;
  auto locks = s.lockBoth();
  s.checkOpen("tell");
  s.flushPending();
  return s.device->tell() - s.readAhead.size();
}

std::int64_t Handle::fileSize() {
  State& s = *state_;
  auto locks = s.lockBoth();
  s.checkOpen("fileSize");
  s.flushPending();
  return s.device->getSize();
}

void Handle::setBuffering(BufferMode mode) {
  if (mode._kind == BufferKind::Block && mode._size && *mode._size < 1) {
    throw std::invalid_argument("setBuffering: bad block size: " + std::to_string(*mode._size));
  }
  State& s = *state_;
  auto locks = s.lockBoth();
  s.checkOpen("setBuffering");
  if (mode == s.buffering) return;
  s.flushPending();
  s.buffering = mode;
}

// Transfer

ByteString Handle::readSome(std::int64_t maxBytes) {
  if (maxBytes < 0) throw std::invalid_argument("readSome: bad size: " + std::to_string(maxBytes));
  State& s = *state_;
  auto locks = s.lockForReading();
  s.checkOpen("readSome");
  if (!canRead(s.mode))
    throwHandleError(HandleError::Unsupported, s.name + ": not open for reading");
  if (maxBytes == 0) return ByteString();
  if (s.sharedPosition) s.flushPending();

  if (s.readAhead.empty()) {
    if (s.buffering._kind == BufferKind::None) {
      // Unbuffered: ask the device for no more than the caller wants, so
      // nothing is taken from a descriptor that another reader shares.
      auto storage = ByteString::allocate(maxBytes);
      std::int64_t k = s.device->read(storage.get(), maxBytes);
      char* p = storage.get();
      return k == 0 ? ByteString() : ByteString(std::move(storage), p, k);
    }
    s.fillReadAhead();
    if (s.readAhead.empty()) return ByteString();
  }
  ByteString chunk = s.readAhead.take(maxBytes);
  s.readAhead = s.readAhead.drop(maxBytes);
  return chunk;
}

void Handle::write(const ByteString& bytes) {
  State& s = *state_;
  auto locks = s.lockForWriting();
  s.checkOpen("write");
  if (!canWrite(s.mode))
    throwHandleError(HandleError::Unsupported, s.name + ": not open for writing");
  if (s.sharedPosition) s.dropReadAhead();
  if (bytes.empty()) return;

  switch (s.buffering._kind) {
    case BufferKind::None:
      s.writeUnbuffered(bytes);
      return;
    case BufferKind::Line:
    case BufferKind::Block: {
      bool lineEnds = s.buffering._kind == BufferKind::Line &&
                      std::memchr(bytes.data(), '\n', static_cast<std::size_t>(bytes.size()));
      if (s.gathers) {
        s.gatherWrite(bytes);
        if (lineEnds || s.pendingBytes >= s.blockLimit()) s.flushPending();
      } else {
        s.copyWrite(bytes);
        if (lineEnds) s.flushPending();
      }
      return;
    }
  }
}

}  // namespace Pellam
