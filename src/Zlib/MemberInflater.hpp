// The decoder behind gunzip with threads (MemberInflater.cpp): members that
// record their size inflated on worker threads, everything else by the
// one-thread inflater of `backend`. Private to the library.
#pragma once

#include <memory>

#include "InflaterBackend.hpp"

namespace Pellam::Zlib::detail {

std::unique_ptr<Codec::detail::Decoder> makeMemberInflater(
    int threads, InflateBackend backend = kDefaultInflateBackend, GzipEnds ends = GzipEnds::strict);

}  // namespace Pellam::Zlib::detail
