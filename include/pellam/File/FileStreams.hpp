// Scoped byte streams over files.
//
// Each operation opens the file (binary, close-on-exec), gives the caller's
// function a stream over it, and closes the file on every way out: when the
// function returns (the result is returned after the close) and when it
// throws (the exception is rethrown after the close; an error of the close
// itself is then dropped in its favour). The stream is valid only while the
// function runs: any use of it afterwards throws the Closed handle error.
//
//   withFileAsInput(path, f)                 chunks of at most 32752 bytes
//   withFileAsInputStartingAt(offset, path, f)   the same from byte `offset`
//                                            (no seek at all for offset 0, so
//                                            a pipe or FIFO path works)
//   withFileAsOutput(path, f)                truncates or creates; unbuffered,
//                                            so each chunk is one write
//   withFileAsOutputExt(path, mode, buffering, f)   any open and buffering
//                                            mode; the buffering is set before
//                                            f sees the stream
//
// On the output side an empty chunk and the end of stream flush; f need not
// write the end of stream, the close writes out whatever is buffered.
// Opening failures throw std::system_error with the errno code; f does not run.
//
// Threads: the stream is for one thread at a time, as any handle stream.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Handle/FilePath.hpp>
#include <pellam/Handle/Handle.hpp>
#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Pellam::File {

namespace detail {

inline void closeQuietly(Handle& h) noexcept {
  try {
    h.close();
  } catch (...) {
  }
}

// Runs body(), then closes h; if body throws, closes h and rethrows.
template <class Body>
decltype(auto) runThenClose(Handle& h, Body&& body) {
  using R = std::invoke_result_t<Body&>;
  if constexpr (std::is_void_v<R>) {
    try {
      body();
    } catch (...) {
      closeQuietly(h);
      throw;
    }
    h.close();
  } else {
    R result = [&]() -> R {
      try {
        return body();
      } catch (...) {
        closeQuietly(h);
        throw;
      }
    }();
    h.close();
    return result;
  }
}

}  // namespace detail

// f(stream of the file from byte `offset`), returned after the file is
// closed; a seek past the end gives an empty stream, a failed seek throws.
template <class F>
requires std::is_invocable_v<F&, InputStream<ByteString>>
decltype(auto) withFileAsInputStartingAt(std::int64_t offset, const FilePath& path, F&& f) {
  Handle h = Handle::openFile(path, IOMode::Read);
  return detail::runThenClose(h, [&]() -> decltype(auto) {
    if (offset != 0) h.seek(offset);
    return f(HandleStreams::handleToInputStream(h));
  });
}

// The same as withFileAsInputStartingAt (kept for callers written against it).
template <class F>
requires std::is_invocable_v<F&, InputStream<ByteString>>
decltype(auto) unsafeWithFileAsInputStartingAt(std::int64_t offset, const FilePath& path, F&& f) {
  return withFileAsInputStartingAt(offset, path, std::forward<F>(f));
}

// f(stream of the whole file), returned after the file is closed.
template <class F>
requires std::is_invocable_v<F&, InputStream<ByteString>>
decltype(auto) withFileAsInput(const FilePath& path, F&& f) {
  return withFileAsInputStartingAt(0, path, std::forward<F>(f));
}

// f(sink into the file opened with `mode` and `buffering`), returned after
// the buffered bytes are written out and the file is closed.
template <class F>
requires std::is_invocable_v<F&, OutputStream<ByteString>>
decltype(auto) withFileAsOutputExt(const FilePath& path, IOMode mode, BufferMode buffering, F&& f) {
  Handle h = Handle::openFile(path, mode);
  return detail::runThenClose(h, [&]() -> decltype(auto) {
    h.setBuffering(buffering);
    return f(HandleStreams::handleToOutputStream(h));
  });
}

// f(unbuffered sink into the file, truncated or created), returned after the
// file is closed.
template <class F>
requires std::is_invocable_v<F&, OutputStream<ByteString>>
decltype(auto) withFileAsOutput(const FilePath& path, F&& f) {
  return withFileAsOutputExt(path, IOMode::Write, BufferMode::none(), std::forward<F>(f));
}

}  // namespace Pellam::File

#pragma GCC visibility pop
