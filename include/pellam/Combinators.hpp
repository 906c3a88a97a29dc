// Generic stream combinators: folds and end-of-stream hooks, input-side maps,
// filters, limits and zips, and output-side maps, filters, separators and
// limits (namespace Pellam::Combinators). A new stream holds the stream it
// wraps and is for one thread at a time; the fetch actions of the folding
// streams and the two halves of unzip are the exceptions.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Combinators/EndHooks.hpp>
#include <pellam/Combinators/FoldingStreams.hpp>
#include <pellam/Combinators/Folds.hpp>
#include <pellam/Combinators/InputTransformers.hpp>
#include <pellam/Combinators/OutputTransformers.hpp>
#include <pellam/Combinators/Zip.hpp>

#pragma GCC visibility pop
