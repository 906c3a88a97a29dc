// Rendering: the cursor that walks a builder's pieces into buffers (its
// states are described in BuildCursor.hpp), and the two ways of running a
// builder without a stream, run() and toByteString().
//
// Numbers are rendered straight into the buffer when the free room holds
// the longest text of their kind and a whole suffix word (fastRoom); the
// room past the text is scratch, so the suffix is stored as one word and the
// position moves only by its length. Otherwise the text is rendered into
// scratch and copied from the cursor's offset, as much as fits.
#include <pellam/Builder/Builder.hpp>

#include "BuildCursor.hpp"

#include <string>
#include <system_error>
#include <vector>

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
      // Base 10 by a writer of its own; the scratch room holds its stores.
      if (p._format == 10 && last - first >= detail::kDecimalRoom)
        return detail::writeDecimal(first, p._signed);
      r = std::to_chars(first, last, p._signed, p._format);
      break;
    case PieceKind::Unsigned:
      if (p._format == 10 && last - first >= detail::kDecimalRoom)
        return detail::writeDecimal(first, p._unsigned);
      r = std::to_chars(first, last, p._unsigned, p._format);
      break;
    case PieceKind::Double:
      r = p._format == 0
              ? std::to_chars(first, last, p._double)
              : std::to_chars(first, last, p._double, static_cast<std::chars_format>(p._format),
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
  std::memcpy(end, detail::suffixOf(p), p._length);
  return end + p._length;
}

// Room for the number's text and a whole suffix word.
std::ptrdiff_t fastRoom(const Piece& p) {
  constexpr auto suffix = static_cast<std::ptrdiff_t>(detail::kSuffixBytes);
  if (p._kind == PieceKind::Signed || p._kind == PieceKind::Unsigned)
    return kMaxIntegerText + suffix;
  if (p._kind == PieceKind::Double && p._format != 0)
    return static_cast<std::ptrdiff_t>(kScratchSize);
  return kMaxShortestFloatText + suffix;
}

}  // namespace

// ---- running a builder --------------------------------------------------------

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
          std::memcpy(next, detail::suffixOf(p),
                      detail::kSuffixBytes);  // the room past it is scratch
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
      result = Builder::string(
          std::string_view(scratch + _offset, static_cast<std::size_t>(size - _offset)));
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
