// A position inside a builder being rendered: which piece comes next and how
// many of its bytes have already been written. The builder streams drive
// rendering through a cursor so that a builder spanning several buffers is
// resumed in place, without materialising "the rest" as a new builder
// (that happens only for user-written steps, which report their rest).
#pragma once

#include <pellam/Builder/Builder.hpp>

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
