// Incremental parsing: the parser facility, and running parsers over byte
// streams (namespace Pellam::Parse). Parsers are immutable and shareable
// across threads; a run, and a stream made from a parser, is for one thread
// at a time.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Internal/Standard.hpp>  // first: a clear message under an older standard

#include <pellam/Internal/Parse/ParseFromStream.hpp>
#include <pellam/Parse/ParseException.hpp>
#include <pellam/Parse/Parser.hpp>

#pragma GCC visibility pop
