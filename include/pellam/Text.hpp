// UTF-8 text: the Text facility and streams of Text over byte streams
// (namespace Pellam::TextStreams). Text values are immutable and shareable
// across threads; the streams are for one thread at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Text/Text.hpp>
#include <pellam/Text/TextStreams.hpp>
#include <pellam/Text/Utf8Error.hpp>

#pragma GCC visibility pop
