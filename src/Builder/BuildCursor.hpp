// A position inside a builder being rendered. The builder streams drive
// rendering through a cursor so that a builder spanning several buffers is
// resumed in place, without materialising "the rest" as a new builder
// (that happens only for user-written steps, which report their rest).
//
// State: the builder being rendered (_source), the piece that comes next
// (_piece) and how many of its bytes are already written (_offset, above 0
// only for a piece cut at the end of a buffer). Each fill(next, end) walks
// the pieces from there:
//
//   the piece fits             it is written, the cursor moves to the next
//                              piece (_offset 0) and goes on
//   bytes or a number that     as much as fits is written, _offset grows by
//   does not fit               that, and fill returns BufferFull (minimum 1)
//   Flush, InsertBytes         the cursor moves past it and fill returns
//                              InsertByteString (an empty chunk for a flush)
//   a step that is done        the cursor moves to the next piece, goes on
//   a step that reports a      the step's rest followed by the pieces after
//   rest                       it become the cursor's own builder (_owned),
//                              _piece 0, and fill returns the step's signal
//   past the last piece        fill returns Done; the builder is used up
//
// A number cut across buffers is rendered again on the next fill (into
// scratch) and copied on from _offset, so its text is never stored. rest()
// turns the position into a builder of its own: the cut piece shortened (a
// cut number becomes the bytes of its remaining text), then the pieces after
// it, sharing the source's owners.
#pragma once

#include <pellam/Builder/Builder.hpp>

#include <pellam/Builder/detail/DecimalText.hpp>

#include <charconv>
#include <cstring>

namespace Pellam::detail {

struct BuildCursor {
  struct Result {
    BuildSignal::Kind _kind;
    char* _next;
    std::int64_t _minSize;
    ByteString _bytes;
  };

  // Renders `builder`, which must outlive the cursor (the cursor copies it
  // only when a user step reports a rest of its own).
  explicit BuildCursor(const Builder& builder) : _source(&builder) {}
  BuildCursor(const BuildCursor&) = delete;
  BuildCursor& operator=(const BuildCursor&) = delete;

  // Renders from the cursor into [next, end). On Done the builder is used
  // up; otherwise the cursor stands at what is left.
  Result fill(char* next, char* end);

  // What is left, as a builder of its own.
  Builder rest() const;
  Result fillNumberSlowly(const Piece& p, char* next, char* end);

  const Builder* _source;
  Builder _owned;  // _source points here once a step has reported its rest
  std::size_t _piece = 0;
  std::int64_t _offset = 0;  // bytes of the current piece already written
};

}  // namespace Pellam::detail
