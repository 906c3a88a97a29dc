// Tracing wrappers: a stream that behaves exactly like the one it wraps and
// reports every operation on it, as one line of bytes, to a debug sink.
//
// Lines (N the name, R the render function, no separator or escaping added):
//   a value x read or written:   N ": got chunk: " R(x) "\n"
//   end of stream read/written:  N ": got EOF\n"
//   a value x pushed back:       N ": pushback: " R(x) "\n"
// Each line reaches the sink as one present ByteString; the sink is never
// sent end of stream. Every read is traced, repeated reads at the end too. A
// traced output stream has its own closed flag: it traces and passes on end
// of stream once, and later writes are neither traced nor passed on.
//
// Order of effects: a read reads the wrapped stream first and traces after;
// a push-back or a write traces first and forwards after. A failing sink
// loses no value of an input stream: the value a read got goes back into the
// wrapped stream, and a value pushed back still goes in, before the sink's
// exception reaches the caller (who reads it again after the failure).
//
// Ownership and threads: a traced stream holds its render function, name,
// sink and wrapped stream, and adds no locking. Streams used from different
// threads that share one sink need a sink made safe for that (for example
// lockingOutputStream); each line then arrives whole.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Debug/Condense.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Pellam::Debug {

namespace detail {

inline constexpr std::string_view kGot = ": got ";
inline constexpr std::string_view kPushback = ": pushback: ";
inline constexpr std::string_view kChunk = "chunk: ";
inline constexpr std::string_view kEof = "EOF";
inline constexpr std::string_view kNewline = "\n";

// The pieces concatenated into one fresh ByteString.
inline ByteString traceLine(std::initializer_list<std::string_view> pieces) {
  std::int64_t total = 0;
  for (std::string_view p : pieces) total += static_cast<std::int64_t>(p.size());
  return ByteString::create(total, [&](char* out, std::int64_t) {
    for (std::string_view p : pieces) {
      if (p.empty()) continue;  // an empty ByteString has no data pointer
      std::memcpy(out, p.data(), p.size());
      out += p.size();
    }
  });
}

template <class T, class Render>
ByteString resultLine(const Render& render, const ByteString& name, const std::optional<T>& v) {
  if (!v) return traceLine({name.view(), kGot, kEof, kNewline});
  ByteString shown = render(*v);
  return traceLine({name.view(), kGot, kChunk, shown.view(), kNewline});
}

template <class T, class Render>
ByteString pushbackLine(const Render& render, const ByteString& name, const T& x) {
  ByteString shown = render(x);
  return traceLine({name.view(), kPushback, shown.view(), kNewline});
}

}  // namespace detail

// `in` itself, each operation traced to sink; exceptions of in, render and
// sink reach the caller.
template <class T, class Render>
requires std::is_invocable_r_v<ByteString, const Render&, const T&> InputStream<T> debugInput(
    Render render, ByteString name, OutputStream<ByteString> sink, InputStream<T> in) {
  struct Traced {
    Render render;
    ByteString name;
    OutputStream<ByteString> sink;
    InputStream<T> in;
  };
  auto traced = std::make_shared<Traced>(
      Traced{std::move(render), std::move(name), std::move(sink), std::move(in)});
  return InputStream<T>(
      Pellam::detail::SharedTag{},
      [traced] {
        std::optional<T> v = traced->in._read();
        try {
          traced->sink._write(detail::resultLine<T>(traced->render, traced->name, v));
        } catch (...) {
          if (v) traced->in._unRead(std::move(*v));  // read again by the next read
          throw;
        }
        return v;
      },
      [traced](T x) {
        try {
          traced->sink._write(detail::pushbackLine<T>(traced->render, traced->name, x));
        } catch (...) {
          traced->in._unRead(std::move(x));
          throw;
        }
        traced->in._unRead(std::move(x));
      });
}

// `out` itself, each write traced to sink before it is passed on.
template <class T, class Render>
requires std::is_invocable_r_v<ByteString, const Render&, const T&> OutputStream<T> debugOutput(
    Render render, ByteString name, OutputStream<ByteString> sink, OutputStream<T> out) {
  struct Traced {
    Render render;
    ByteString name;
    OutputStream<ByteString> sink;
    OutputStream<T> out;
    bool closed = false;
  };
  auto traced = std::make_shared<Traced>(
      Traced{std::move(render), std::move(name), std::move(sink), std::move(out)});
  return OutputStream<T>(Pellam::detail::SharedTag{}, [traced](std::optional<T> v) {
    if (traced->closed) return;
    // Closed before tracing, so a sink that throws on the end still leaves
    // the stream closed.
    if (!v) traced->closed = true;
    traced->sink._write(detail::resultLine<T>(traced->render, traced->name, v));
    traced->out._write(std::move(v));
  });
}

// Byte-chunk streams, each chunk rendered by condense.
InputStream<ByteString> debugInputBS(ByteString name, OutputStream<ByteString> sink,
                                     InputStream<ByteString> in);

// The output twin of debugInputBS: each chunk written is rendered by condense.
OutputStream<ByteString> debugOutputBS(ByteString name, OutputStream<ByteString> sink,
                                       OutputStream<ByteString> out);

}  // namespace Pellam::Debug

#pragma GCC visibility pop
