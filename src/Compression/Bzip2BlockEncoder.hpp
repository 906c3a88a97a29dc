// The library's own bzip2 block encoder, which the block-parallel encoder's
// workers run on each block. Private to the library.
//
// A block is coded in the standard way (Bzip2BlockDecoder.cpp describes the
// layout): the input run-length coded, the Burrows-Wheeler transform of the
// cyclic rotations of that, move-to-front with the zero runs in bijective
// base 2 (RUNA, RUNB), an end-of-block symbol, and the symbols in groups of
// 50 under two to six Huffman tables. The blocks are not libbz2's bit for
// bit (its tables and ties come out differently), but every decoder reads
// them to the same bytes.
//
// All functions here are thread-safe: each call has working memory of its
// own, or of its thread's own.
#pragma once

#include <cstdint>

#include "Bzip2Private.hpp"

namespace Pellam::Compression::detail {

// Sorts the n cyclic rotations of s (n >= 1) into sa, the start of each in
// order; `origin` is set to the row of rotation 0. Rotations that are equal
// may come in any order. Sorting suffixes gives that order but for the few
// suffixes that recur earlier in s; those are placed again by comparing
// rotations. Returns false, with sa unspecified, when that would take long
// (periodic or nearly periodic blocks): the caller codes such a block
// another way.
bool bzip2SortRotations(const unsigned char* s, std::int32_t n, std::int32_t* sa,
                        std::int32_t& origin);

// Compresses [data, data + n) into one block: the bits [from, to) of
// `stream` hold the block from its magic to its last bit. Requires n >= 1
// and n to fit one block at this level once run-length coded. Blocks whose
// rotations cannot be sorted quickly are coded by libbz2 (bzip2OneBlock).
// With keepMemory the calling thread keeps the working memory (about 12
// bytes for each byte of the block) for its next block until it ends: for
// workers that code block after block, not for a caller's own thread.
Bzip2Block bzip2EncodeBlock(const char* data, std::int64_t n, int blockSize,
                            bool keepMemory = false);

}  // namespace Pellam::Compression::detail
