#include <pellam/ByteString/ByteString.hpp>

#include <algorithm>
#include <mutex>
#include <ostream>
#include <stdexcept>

namespace Pellam {

ByteString::ByteString(std::string_view bytes) {
  if (bytes.empty()) return;
  *this = create(static_cast<std::int64_t>(bytes.size()),
                 [&](char* p, std::int64_t) { std::memcpy(p, bytes.data(), bytes.size()); });
}

ByteString ByteString::fromLatin1(std::u32string_view text) {
  // The whole text is checked before anything is allocated, so the narrowing below loses nothing:
  // U+00E9 becomes byte 0xE9, while U+0100 throws.
  for (char32_t c : text) {
    if (c > 0xFF) throw std::invalid_argument("ByteString::fromLatin1: character above U+00FF");
  }
  return create(static_cast<std::int64_t>(text.size()), [&](char* p, std::int64_t) {
    for (char32_t c : text) *p++ = static_cast<char>(static_cast<unsigned char>(c));
  });
}

std::u32string ByteString::toLatin1() const {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(size_));
  for (std::int64_t i = 0; i < size_; ++i) out.push_back((*this)[i]);
  return out;
}

ByteString ByteString::copy() const { return ByteString(view()); }

ByteString ByteString::append(const ByteString& a, const ByteString& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return create(a.size_ + b.size_, [&](char* p, std::int64_t) {
    std::memcpy(p, a.data_, static_cast<std::size_t>(a.size_));
    std::memcpy(p + a.size_, b.data_, static_cast<std::size_t>(b.size_));
  });
}

ByteString ByteString::concat(std::span<const ByteString> pieces) {
  std::int64_t total = 0;
  const ByteString* only = nullptr;
  int nonEmpty = 0;
  for (const ByteString& piece : pieces) {
    total += piece.size_;
    if (!piece.empty()) {
      only = &piece;
      ++nonEmpty;
    }
  }
  if (nonEmpty == 0) return ByteString();
  if (nonEmpty == 1) return *only;  // a single piece is shared, not copied
  return create(total, [&](char* p, std::int64_t) {
    for (const ByteString& piece : pieces) {
      if (piece.empty()) continue;
      std::memcpy(p, piece.data_, static_cast<std::size_t>(piece.size_));
      p += piece.size_;
    }
  });
}

std::ostream& operator<<(std::ostream& os, const ByteString& s) { return os << s.view(); }

// LazyByteString

// One link of the memoised chunk list: produced at most once, under its own lock.
struct LazyByteString::Cell {
  Cell() = default;
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;
  // Unlinks the rest of the list iteratively: a long list that is dropped
  // at once would otherwise be destroyed by recursion, one frame per chunk.
  ~Cell();

  std::once_flag once;
  std::shared_ptr<Producer> producer;  // shared by every cell of one list
  std::shared_ptr<Node> node;          // empty: the list ends here
  const std::shared_ptr<Node>& force();
};

LazyByteString::Cell::~Cell() {
  // Unlinks the list in a loop, since letting each Node destroy its own rest would recurse once
  // per chunk and could exhaust the stack on a long list.
  std::shared_ptr<Node> next = std::move(node);
  // Only a node nobody else holds may be taken apart here; a shared one is
  // left to its other owners.
  while (next && next.use_count() == 1) {
    std::shared_ptr<Cell> rest = std::move(next->rest);
    next.reset();
    if (!rest || rest.use_count() != 1) break;
    next = std::move(rest->node);
  }
}

// Fills the cell once; if the producer throws, call_once stays open and the next force tries
// again. A node that is still null afterwards marks the end. The next cell is reachable only
// through the new node, so the shared producer is called for one cell at a time.
const std::shared_ptr<LazyByteString::Node>& LazyByteString::Cell::force() {
  std::call_once(once, [this] {
    if (!producer) return;
    std::optional<ByteString> chunk;
    do {
      chunk = (*producer)();
    } while (chunk && chunk->empty());
    if (!chunk) return;
    auto rest = std::make_shared<Cell>();
    rest->producer = producer;
    node = std::make_shared<Node>(Node{std::move(*chunk), std::move(rest)});
  });
  return node;
}

LazyByteString::LazyByteString(std::vector<ByteString> chunks) {
  auto list = std::make_shared<std::vector<ByteString>>(std::move(chunks));
  *this = fromProducer([list, next = std::size_t{0}]() mutable -> std::optional<ByteString> {
    if (next == list->size()) return std::nullopt;
    return (*list)[next++];
  });
}

LazyByteString LazyByteString::fromProducer(Producer next) {
  auto head = std::make_shared<Cell>();
  head->producer = std::make_shared<Producer>(std::move(next));
  return LazyByteString(std::move(head));
}

LazyByteString::Iterator::Iterator(std::shared_ptr<Cell> cell) {
  if (cell) node_ = cell->force();
}

LazyByteString::Iterator& LazyByteString::Iterator::operator++() {
  // Must not run on an end iterator, whose node_ is null.
  node_ = node_->rest->force();
  return *this;
}

LazyByteString::Iterator LazyByteString::begin() const { return Iterator(head_); }
LazyByteString::Iterator LazyByteString::end() const { return Iterator(); }

std::vector<ByteString> LazyByteString::toChunks() const {
  std::vector<ByteString> chunks;
  for (const ByteString& chunk : *this) chunks.push_back(chunk);
  return chunks;
}

ByteString LazyByteString::toStrict() const {
  std::vector<ByteString> chunks = toChunks();
  return ByteString::concat(chunks);
}

// Forces the whole list, so it does not return for a producer that never ends.
std::int64_t LazyByteString::size() const {
  std::int64_t total = 0;
  for (const ByteString& chunk : *this) total += chunk.size();
  return total;
}

}  // namespace Pellam
