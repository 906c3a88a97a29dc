#include <pellam/Builder/Builder.hpp>

#include "BuildCursor.hpp"

#include <algorithm>
#include <bit>
#include <string>
#include <system_error>

namespace Pellam {

using detail::Piece;
using detail::PieceKind;
using detail::PieceList;

namespace {

// Longest text of each number kind, so that the fast path can render
// straight into the buffer when this much room is free.
constexpr std::ptrdiff_t kMaxIntegerText = 24;  // 20 for a decimal int64 with its sign
constexpr std::ptrdiff_t kMaxShortestFloatText = 32;
// Fixed notation of the largest double with the largest precision, and a
// suffix.
constexpr std::size_t kScratchSize = 512;

char* renderNumber(const Piece& p, char* first, char* last) {
  std::to_chars_result r{};
  switch (p._kind) {
    case PieceKind::Signed:
      // Base 10 by its own overload: the generic one dispatches on the base.
      r = p._format == 10 ? std::to_chars(first, last, p._signed)
                          : std::to_chars(first, last, p._signed, p._format);
      break;
    case PieceKind::Unsigned:
      r = p._format == 10 ? std::to_chars(first, last, p._unsigned)
                          : std::to_chars(first, last, p._unsigned, p._format);
      break;
    case PieceKind::Double:
      r = p._format == 0 ? std::to_chars(first, last, p._double)
                         : std::to_chars(first, last, p._double,
                                         static_cast<std::chars_format>(p._format),
                                         static_cast<int>(p._extra));
      break;
    case PieceKind::Float:
      r = std::to_chars(first, last, p._float);
      break;
    default:
      return first;
  }
  // The scratch buffer is sized for the longest text, so this cannot fail.
  return r.ec == std::errc() ? r.ptr : first;
}

// The number's text followed by its suffix; [first, last) has room for it.
char* renderNumberText(const Piece& p, char* first, char* last) {
  char* end = renderNumber(p, first, last);
  std::memcpy(end, p._bytes + 8, p._length);
  return end + p._length;
}

// Room for the number's text and a whole suffix word.
std::ptrdiff_t fastRoom(const Piece& p) {
  constexpr auto suffix = static_cast<std::ptrdiff_t>(detail::kSuffixBytes);
  if (p._kind == PieceKind::Signed || p._kind == PieceKind::Unsigned) return kMaxIntegerText + suffix;
  if (p._kind == PieceKind::Double && p._format != 0) return static_cast<std::ptrdiff_t>(kScratchSize);
  return kMaxShortestFloatText + suffix;
}

}  // namespace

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
  return single(detail::makePiece({PieceKind::Double, 0, 0, 0, 0}, std::bit_cast<std::uint64_t>(value)));
}

Builder Builder::floating(float value) noexcept {
  Piece p = detail::makePiece({PieceKind::Float, 0, 0, 0, 0}, 0);
  p._float = value;
  return single(p);
}

Builder Builder::floating(double value, std::chars_format format, int precision) noexcept {
  const auto digits = static_cast<std::uint32_t>(std::clamp(precision, 0, 100));
  return single(detail::makePiece(
      {PieceKind::Double, 0, static_cast<std::uint8_t>(format), 0, digits},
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
  if (this == &other) {
    Builder copy = other;
    return *this += copy;
  }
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
  list._owners.insert(list._owners.end(), other.list_->_owners.begin(),
                      other.list_->_owners.end());
  return *this;
}

Builder Builder::concat(std::span<const Builder> builders) {
  Builder result;
  for (const Builder& b : builders) result += b;
  return result;
}

// ---- rendering --------------------------------------------------------------

BuildSignal Builder::run(char* begin, char* end) const {
  detail::BuildCursor cursor(*this);
  detail::BuildCursor::Result r = cursor.fill(begin, end);
  if (r._kind == BuildSignal::Kind::Done) return BuildSignal::done(r._next);
  return BuildSignal{r._kind, r._next, r._minSize, std::move(r._bytes), cursor.rest()};
}

ByteString Builder::toByteString() const {
  std::string out;
  std::vector<char> room(4096);
  detail::BuildCursor cursor(*this);
  for (;;) {
    detail::BuildCursor::Result r = cursor.fill(room.data(), room.data() + room.size());
    out.append(room.data(), static_cast<std::size_t>(r._next - room.data()));
    switch (r._kind) {
      case BuildSignal::Kind::Done:
        return ByteString(out);
      case BuildSignal::Kind::BufferFull:
        if (r._minSize > static_cast<std::int64_t>(room.size())) {
          room.resize(static_cast<std::size_t>(r._minSize));
        }
        break;
      case BuildSignal::Kind::InsertByteString:
        out.append(r._bytes.view());
        break;
    }
  }
}

BuilderBuffer BuilderBuffer::allocate(std::int64_t size) {
  size = std::max<std::int64_t>(size, 1);
  BuilderBuffer b;
  b._storage = std::shared_ptr<char[]>(new char[static_cast<std::size_t>(size)]);
  b._start = b._next = b._storage.get();
  b._end = b._start + size;
  return b;
}

BufferAllocStrategy freshBufferStrategy(std::int64_t size) {
  size = std::max<std::int64_t>(size, 1);
  // Every buffer is new, the first included: a chunk passed on is never
  // followed by bytes written into the rest of its block, so the next chunk
  // can be a whole buffer again (a flush costs one allocation, not an extra
  // short chunk).
  auto fresh = [size](std::int64_t minSize) { return BuilderBuffer::allocate(std::max(size, minSize)); };
  return BufferAllocStrategy{[fresh] { return fresh(1); },
                             [fresh](std::int64_t minSize, const BuilderBuffer&) { return fresh(minSize); }};
}

BufferAllocStrategy reuseBufferStrategy(std::function<BuilderBuffer()> firstBuffer) {
  return BufferAllocStrategy{
      std::move(firstBuffer), [](std::int64_t minSize, const BuilderBuffer& current) {
        if (current._storage && current.capacity() >= minSize) {
          BuilderBuffer again = current;
          again._start = again._next = again._storage.get();
          return again;
        }
        return BuilderBuffer::allocate(std::max(minSize, current.capacity()));
      }};
}

// ---- the cursor -------------------------------------------------------------

namespace detail {

BuildCursor::Result BuildCursor::fill(char* next, char* end) {
  const std::size_t n = _source->pieceCount();
  const Piece* pieces = _source->pieces();
  while (_piece < n) {
    const Piece& p = pieces[_piece];
    const char* bytes = nullptr;
    std::int64_t size = 0;
    switch (p._kind) {
      case PieceKind::InlineBytes:
        if (_offset == 0 && end - next >= static_cast<std::ptrdiff_t>(detail::kInlineBytes)) {
          // A fixed-size copy (the free room past the piece is scratch).
          std::memcpy(next, p._bytes, detail::kInlineBytes);
          next += p._length;
          ++_piece;
          continue;
        }
        bytes = p._bytes;
        size = p._length;
        break;
      case PieceKind::CopyBytes:
        bytes = p._span._data;
        size = p._span._size;
        break;
      case PieceKind::Flush:
        ++_piece;
        return {BuildSignal::Kind::InsertByteString, next, 0, ByteString()};
      case PieceKind::InsertBytes:
        ++_piece;
        return {BuildSignal::Kind::InsertByteString, next, 0,
                ByteString(_source->owner(p), p._span._data, p._span._size)};
      case PieceKind::Step: {
        const auto& step = *static_cast<const BuildStep*>(_source->owner(p).get());
        BuildSignal s = step(next, end);
        if (s._kind == BuildSignal::Kind::Done) {
          next = s._next;
          ++_piece;
          continue;
        }
        // The step's own rest comes before our remaining pieces.
        ++_piece;
        _offset = 0;
        Builder remaining = std::move(s._rest);
        remaining += rest();
        _owned = std::move(remaining);
        _source = &_owned;
        _piece = 0;
        return {s._kind, s._next, s._minSize, std::move(s._bytes)};
      }
      default:  // numbers
        if (_offset == 0 && end - next >= fastRoom(p)) {
          next = renderNumber(p, next, end);
          std::memcpy(next, p._bytes + 8, detail::kSuffixBytes);  // the room past it is scratch
          next += p._length;
          ++_piece;
          continue;
        }
        return fillNumberSlowly(p, next, end);
    }
    const std::int64_t left = size - _offset;
    const std::int64_t room = end - next;
    if (left <= room) {
      std::memcpy(next, bytes + _offset, static_cast<std::size_t>(left));
      next += left;
      ++_piece;
      _offset = 0;
      continue;
    }
    std::memcpy(next, bytes + _offset, static_cast<std::size_t>(room));
    _offset += room;
    return {BuildSignal::Kind::BufferFull, end, 1, ByteString()};
  }
  return {BuildSignal::Kind::Done, next, 0, ByteString()};
}

// A number that may not fit: rendered aside, and copied from where the last
// buffer left off.
BuildCursor::Result BuildCursor::fillNumberSlowly(const Piece& p, char* next, char* end) {
  char scratch[kScratchSize];
  const std::int64_t size = renderNumberText(p, scratch, scratch + kScratchSize) - scratch;
  const std::int64_t left = size - _offset;
  const std::int64_t room = end - next;
  if (left <= room) {
    std::memcpy(next, scratch + _offset, static_cast<std::size_t>(left));
    ++_piece;
    _offset = 0;
    return fill(next + left, end);
  }
  std::memcpy(next, scratch + _offset, static_cast<std::size_t>(room));
  _offset += room;
  return {BuildSignal::Kind::BufferFull, end, 1, ByteString()};
}

Builder BuildCursor::rest() const {
  const std::size_t n = _source->pieceCount();
  const Piece* pieces = _source->pieces();
  Builder result;
  if (_piece >= n) return result;
  Piece first = pieces[_piece];
  if (_offset > 0) {
    if (first._kind == PieceKind::InlineBytes) {
      std::memmove(first._bytes, first._bytes + _offset,
                   static_cast<std::size_t>(first._length - _offset));
      first._length = static_cast<std::uint8_t>(first._length - _offset);
    } else if (first._kind == PieceKind::CopyBytes) {
      first._span._data += _offset;
      first._span._size -= _offset;
    } else if (detail::isNumberKind(first._kind)) {
      // A number cut across buffers: its remaining digits become bytes.
      char scratch[kScratchSize];
      const std::int64_t size = renderNumberText(first, scratch, scratch + kScratchSize) - scratch;
      result = Builder::string(std::string_view(scratch + _offset,
                                                static_cast<std::size_t>(size - _offset)));
      first._kind = PieceKind::InlineBytes;
      first._length = 0;
    }
  }
  if (!_source->list_) {
    if (!(first._kind == PieceKind::InlineBytes && first._length == 0)) result.appendInline(first);
    for (std::size_t i = _piece + 1; i < n; ++i) result.appendInline(pieces[i]);
    return result;
  }
  Builder tail;
  tail.list_ = std::make_shared<PieceList>();
  tail.list_->_owners = _source->list_->_owners;
  if (!(first._kind == PieceKind::InlineBytes && first._length == 0)) {
    tail.list_->_pieces.push_back(first);
  }
  tail.list_->_pieces.insert(tail.list_->_pieces.end(), pieces + _piece + 1, pieces + n);
  result += tail;
  return result;
}

}  // namespace detail
}  // namespace Pellam
