// Making and joining builders. Appending keeps the pieces (see
// detail/Pieces.hpp) few and, for small builders, inside the builder itself:
// - inline bytes that fit after a number's suffix join it (foldIntoSuffix),
//   so `decimal(i) + character('\n')` is one piece;
// - while the pieces are inline, two runs of inline bytes that fit
//   kInlineBytes together become one;
// - up to kInlinePieces ownerless pieces stay inline; more pieces, or any
//   piece with an owner, live in a PieceList shared copy on write between
//   copies of the builder (ownList copies a shared list before changing it).
// Appending a builder with a list appends its owners after ours, so the
// owner index of each of its pieces moves up by the number we had.
#include <pellam/Builder/Builder.hpp>

#include <algorithm>
#include <bit>

namespace Pellam {

using detail::Piece;
using detail::PieceKind;
using detail::PieceList;

// ---- construction -----------------------------------------------------------

Builder Builder::owning(Piece piece, std::shared_ptr<const void> owner) {
  Builder b;
  b.list_ = std::make_shared<PieceList>();
  piece._extra = 0;
  b.list_->_pieces.push_back(piece);
  b.list_->_owners.push_back(std::move(owner));
  return b;
}

Builder Builder::string(std::string_view bytes) {
  if (bytes.size() <= detail::kInlineBytes) return inlineBytes(bytes.data(), bytes.size());
  return copyByteString(ByteString(bytes));
}

Builder Builder::byteString(const ByteString& bytes) {
  return bytes.size() <= kCopyThreshold ? copyByteString(bytes) : insertByteString(bytes);
}

Builder Builder::copyByteString(const ByteString& bytes) {
  if (bytes.size() <= static_cast<std::int64_t>(detail::kInlineBytes)) {
    return inlineBytes(bytes.data(), static_cast<std::size_t>(bytes.size()));
  }
  auto held = std::make_shared<const ByteString>(bytes);
  Piece p{};
  p._kind = PieceKind::CopyBytes;
  p._span = {held->data(), held->size()};
  return owning(p, std::move(held));
}

Builder Builder::insertByteString(const ByteString& bytes) {
  auto held = std::make_shared<const ByteString>(bytes);
  Piece p{};
  p._kind = PieceKind::InsertBytes;
  p._span = {held->data(), held->size()};
  return owning(p, std::move(held));
}

Builder Builder::floating(double value) noexcept {
  return single(
      detail::makePiece({PieceKind::Double, 0, 0, 0, 0}, std::bit_cast<std::uint64_t>(value)));
}

Builder Builder::floating(float value) noexcept {
  Piece p = detail::makePiece({PieceKind::Float, 0, 0, 0, 0}, 0);
  p._float = value;
  return single(p);
}

Builder Builder::floating(double value, std::chars_format format, int precision) noexcept {
  const auto digits = static_cast<std::uint32_t>(std::clamp(precision, 0, 100));
  return single(
      detail::makePiece({PieceKind::Double, 0, static_cast<std::uint8_t>(format), 0, digits},
                        std::bit_cast<std::uint64_t>(value)));
}

Builder Builder::flush() {
  Builder b;
  b.inline_[0] = Piece{};
  b.inline_[0]._kind = PieceKind::Flush;
  b.count_ = 1;
  return b;
}

Builder Builder::fromStep(BuildStep step) {
  Piece p{};
  p._kind = PieceKind::Step;
  return owning(p, std::make_shared<const BuildStep>(std::move(step)));
}

// ---- composition ------------------------------------------------------------

PieceList& Builder::ownList() {
  if (!list_) {
    list_ = std::make_shared<PieceList>();
    list_->_pieces.assign(inline_, inline_ + count_);
    count_ = 0;
  } else if (list_.use_count() > 1) {
    list_ = std::make_shared<PieceList>(*list_);
  }
  return *list_;
}

void Builder::appendInline(const Piece& p) {
  Piece* last = count_ > 0 ? &inline_[count_ - 1] : nullptr;
  if (last && detail::foldIntoSuffix(*last, p)) return;
  if (last && last->_kind == PieceKind::InlineBytes && p._kind == PieceKind::InlineBytes &&
      last->_length + p._length <= detail::kInlineBytes) {
    std::memcpy(last->_bytes + last->_length, p._bytes, p._length);
    last->_length = static_cast<std::uint8_t>(last->_length + p._length);
    return;
  }
  if (count_ < kInlinePieces) {
    inline_[count_++] = p;
    return;
  }
  PieceList& list = ownList();
  list._pieces.push_back(p);
}

Builder& Builder::append(const Builder& other) {
  if (this == &other) return *this += Builder(other);  // a copy: += changes other
  if (other.pieceCount() == 0) return *this;
  if (pieceCount() == 0) return *this = other;
  if (!other.list_) {
    for (std::uint32_t i = 0; i < other.count_; ++i) {
      if (list_) {
        ownList()._pieces.push_back(other.inline_[i]);
      } else {
        appendInline(other.inline_[i]);
      }
    }
    return *this;
  }
  PieceList& list = ownList();
  const auto ownerBase = static_cast<std::uint32_t>(list._owners.size());
  for (Piece p : other.list_->_pieces) {
    if (p._kind == PieceKind::CopyBytes || p._kind == PieceKind::InsertBytes ||
        p._kind == PieceKind::Step) {
      p._extra += ownerBase;
    }
    list._pieces.push_back(p);
  }
  list._owners.insert(list._owners.end(), other.list_->_owners.begin(), other.list_->_owners.end());
  return *this;
}

Builder Builder::concat(std::span<const Builder> builders) {
  Builder result;
  for (const Builder& b : builders) result += b;
  return result;
}

}  // namespace Pellam
