// The parser facility: Parser<T>, parse / feed, and the parsers and
// combinators to build real parsers from. See ParserCore.hpp for the model.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/Parse/ByteParsers.hpp>
#include <pellam/Parse/NumberParsers.hpp>
#include <pellam/Parse/ParserCombinators.hpp>
#include <pellam/Parse/ParserCore.hpp>

#pragma GCC visibility pop
