#include <pellam/Builder/BuilderStreams.hpp>

#include "BuildCursor.hpp"

#include <optional>

namespace Pellam::BuilderStreams {

namespace {

// The buffer in use lives in `current` between writes and is replaced only
// when a builder completes, so a failed write leaves it as it was.
struct BuilderStreamState {
  OutputStream<ByteString> out;
  BufferAllocStrategy strategy;
  std::optional<BuilderBuffer> current;  // empty until a builder has completed
  bool closed = false;

  BuilderStreamState(OutputStream<ByteString> o, BufferAllocStrategy s)
      : out(std::move(o)), strategy(std::move(s)) {}

  // The common case, a small builder that fits the current buffer, is
  // rendered here; everything else goes through writeSlowly, kept out of
  // line so that this path stays short.
  void write(const std::optional<Builder>& v) {
    if (v && !closed && current &&
        detail::BuildCursor::fillSmall(*v, current->_next, current->_end)) {
      return;
    }
    writeSlowly(v);
  }

  [[gnu::noinline]] void writeSlowly(const std::optional<Builder>& v) {
    if (closed) return;
    if (!v) {
      closed = true;
      BuilderBuffer last = current ? *current : strategy._firstBuffer();
      if (last.hasPending()) out._write(last.pending());
      out._write(std::nullopt);
      return;
    }
    render(*v);
  }

  void render(const Builder& builder) {
    detail::BuildCursor cursor(builder);
    // Until the builder needs another buffer it renders into the current
    // one in place; only its free-byte position is written back at the end.
    std::optional<BuilderBuffer> other;
    BuilderBuffer* buf;
    if (current) {
      buf = &*current;
    } else {
      other = strategy._firstBuffer();
      buf = &*other;
    }
    for (;;) {
      detail::BuildCursor::Result r = cursor.fill(buf->_next, buf->_end);
      switch (r._kind) {
        case BuildSignal::Kind::Done:
          if (other) {
            other->_next = r._next;
            current = std::move(other);
          } else {
            buf->_next = r._next;
          }
          return;
        case BuildSignal::Kind::BufferFull: {
          BuilderBuffer full = *buf;
          full._next = r._next;
          out._write(full.pending());
          other = strategy._nextBuffer(r._minSize, full);
          buf = &*other;
          break;
        }
        case BuildSignal::Kind::InsertByteString: {
          BuilderBuffer upTo = *buf;
          upTo._next = r._next;
          if (upTo.hasPending()) out._write(upTo.pending());
          out._write(std::move(r._bytes));
          other = strategy._nextBuffer(1, upTo);
          buf = &*other;
          break;
        }
      }
    }
  }
};

}  // namespace

OutputStream<Builder> builderStreamWith(BufferAllocStrategy strategy, OutputStream<ByteString> out) {
  auto state = std::make_shared<BuilderStreamState>(std::move(out), std::move(strategy));
  return OutputStream<Builder>(Pellam::detail::SharedTag{},
                               [state](std::optional<Builder> v) { state->write(v); });
}

OutputStream<Builder> builderStream(OutputStream<ByteString> out) {
  return builderStreamWith(freshBufferStrategy(defaultBufferSize), std::move(out));
}

OutputStream<Builder> unsafeBuilderStream(std::function<BuilderBuffer()> firstBuffer,
                                          OutputStream<ByteString> out) {
  return builderStreamWith(reuseBufferStrategy(std::move(firstBuffer)), std::move(out));
}

}  // namespace Pellam::BuilderStreams
