#include <pellam/Builder/BuilderStreams.hpp>

#include "BuildCursor.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace Pellam::BuilderStreams {

namespace {

// When `out` throws, the write that threw has taken its value, and so has
// this stream's write: a chunk offered to `out` is never offered again, and
// whatever of the builder had not been offered yet (the rest of its bytes,
// a byte string it inserts, a flush) waits in `backlog` and goes out first,
// in order, on the next write. End of stream is the same: if passing it on
// fails, the next write (whose value is ignored, as after any end) completes
// it, and while out's write of end of stream throws, each later write offers
// out end of stream again, so that a layer below that took the end can
// complete it (every stream of the library ignores an end after a complete
// one; a plain sink whose end threw sees it again). A builder whose own
// step throws has taken its value too, but what it rendered and had not
// passed on is dropped: there is no sound rest to keep.
//
// States, from the fields below:
//   open, ready()      a buffer is in hand and nothing is owed: the window
//                      is open on its free room, and a small builder that
//                      fits is rendered there by the writer itself, with no
//                      call into the stream
//   open, nextMin > 0  a chunk went out; the next render first asks the
//                      strategy for the buffer to continue in
//   open, backlog      a write failed; what it owed goes out before the
//                      next value
//   closed, endDue     end of stream was written but has not reached `out`
//                      (the backlog or the last chunk threw): the next write
//                      completes it
//   closed, endFailed  out's write of end of stream threw: each later write
//                      offers it again
//   closed             finished: writes are ignored
//
// Invariant: bytes of `current` before _start have been offered to `out`;
// [_start, _next) are pending. `current` and `nextMin` are committed at
// every chunk, so no failure can make a chunk go out twice.
//
// The window (the BuildWindow base) is open exactly when ready(), on
// [current->_next, current->_end); while it is open, its _next is the free
// position and current->_next lags behind. Every other path goes through
// writeSlowly, which takes the position back and closes the window on the
// way in (so that a write made from inside the sink goes the slow way too),
// and opens it again on the way out, thrown or not.
struct BuilderStreamState : detail::BuildWindow {
  OutputStream<ByteString> out;
  BufferAllocStrategy strategy;
  std::optional<BuilderBuffer> current;  // empty until the first buffer is obtained
  std::int64_t nextMin = 0;              // > 0: a chunk went out; continue in nextBuffer(nextMin)
  std::optional<Builder> backlog;        // taken by a failed write, not yet offered
  bool closed = false;
  bool endDue = false;     // end of stream was written and has not yet reached out
  bool endFailed = false;  // out threw on end of stream: it may have work left

  BuilderStreamState(OutputStream<ByteString> o, BufferAllocStrategy s)
      : out(std::move(o)), strategy(std::move(s)) {}

  // A small builder that fits the window is rendered there (a writer that
  // carries the window has tried that already); everything else goes
  // through writeSlowly, kept out of line so that this path stays short.
  // Null is end of stream; the builder is only read.
  void writeFrom(const Builder* v) {
    if (v && detail::SmallBuilders::render(*v, _next, _end)) return;
    writeSlowly(v);
  }

  bool ready() const noexcept { return !closed && current && nextMin == 0 && !backlog; }

  [[gnu::noinline]] void writeSlowly(const Builder* v) {
    if (_end) current->_next = _next;
    _next = _end = nullptr;
    struct Reopen {
      BuilderStreamState* self;
      ~Reopen() {
        if (self->ready()) {
          self->_next = self->current->_next;
          self->_end = self->current->_end;
        }
      }
    } reopen{this};
    writeSlowlyNow(v);
  }

  void writeSlowlyNow(const Builder* v) {
    if (closed) {
      if (endDue) {
        end();
      } else if (endFailed) {
        passEnd();  // lets out complete the end it took
      }
      return;
    }
    if (!v) {
      closed = endDue = true;
      end();
      return;
    }
    if (!backlog) {
      render(*v);
      return;
    }
    Builder all = std::move(*backlog);
    backlog.reset();
    all += *v;
    render(all);
  }

  // Passes on the backlog, the pending bytes and then end of stream.
  void end() {
    if (backlog) {
      Builder rest = std::move(*backlog);
      backlog.reset();
      render(rest);
    }
    if (!current) current = strategy._firstBuffer();
    if (current->hasPending()) offer(*current);
    endDue = false;
    passEnd();
  }

  void passEnd() {
    endFailed = true;
    out._write(std::nullopt);
    endFailed = false;
  }

  // The pending bytes, as one chunk; they count as passed on even if out throws.
  void offer(BuilderBuffer& buf) {
    ByteString chunk = buf.pending();
    buf._start = buf._next;
    out._write(std::move(chunk));
  }

  // The buffer to render into: the first one, or the one a passed-on chunk
  // asked for. On failure nothing changes.
  BuilderBuffer& buffer() {
    if (!current) {
      current = strategy._firstBuffer();
    } else if (nextMin > 0) {
      current = strategy._nextBuffer(nextMin, *current);
      nextMin = 0;
    }
    return *current;
  }

  void render(const Builder& builder) {
    detail::BuildCursor cursor(builder);
    // Anything but the builder's own failure keeps what is left of it.
    auto keepRest = [&](Builder before) {
      before += cursor.rest();
      backlog = std::move(before);
    };
    BuilderBuffer* buf;
    try {
      buf = &buffer();
    } catch (...) {
      backlog = builder;
      throw;
    }
    for (;;) {
      // Renders in place; only the free-byte position is written back.
      detail::BuildCursor::Result r = cursor.fill(buf->_next, buf->_end);
      buf->_next = r._next;
      try {
        switch (r._kind) {
          case BuildSignal::Kind::Done:
            return;
          case BuildSignal::Kind::BufferFull:
            nextMin = std::max<std::int64_t>(r._minSize, 1);
            offer(*buf);  // even when empty: the builder asked for more room
            break;
          case BuildSignal::Kind::InsertByteString:
            if (buf->hasPending()) {
              try {
                offer(*buf);
              } catch (...) {
                keepRest(Builder::insertByteString(r._bytes));
                throw;
              }
            }
            nextMin = 1;
            out._write(std::move(r._bytes));
            break;
        }
        buf = &buffer();
      } catch (...) {
        if (!backlog) keepRest(Builder());
        throw;
      }
    }
  }
};

}  // namespace

OutputStream<Builder> builderStreamWith(BufferAllocStrategy strategy,
                                        OutputStream<ByteString> out) {
  auto state = std::make_shared<BuilderStreamState>(std::move(out), std::move(strategy));
  return OutputStream<Builder>(Pellam::detail::SharedTag{},
                               Pellam::detail::WriteAction<Builder>::over(std::move(state)));
}

OutputStream<Builder> builderStream(OutputStream<ByteString> out) {
  return builderStreamWith(freshBufferStrategy(defaultBufferSize), std::move(out));
}

OutputStream<Builder> unsafeBuilderStream(Internal::Function<BuilderBuffer()> firstBuffer,
                                          OutputStream<ByteString> out) {
  return builderStreamWith(reuseBufferStrategy(std::move(firstBuffer)), std::move(out));
}

}  // namespace Pellam::BuilderStreams
