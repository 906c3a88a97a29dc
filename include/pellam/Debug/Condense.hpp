// condense: a short printable form of a byte chunk for trace lines.
//
// A chunk of fewer than 32 bytes is shown whole between double quotes; a
// longer one shows its first and last 14 bytes around " ... ", then its
// length: "<first 14> ... <last 14>" (<n> bytes). Bytes are copied as they
// are (no escaping). The result is fresh storage, sharing nothing with s.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>

namespace Pellam::Debug {

// The short form of s in fresh storage; only the allocation can throw.
ByteString condense(const ByteString& s);

}  // namespace Pellam::Debug

#pragma GCC visibility pop
