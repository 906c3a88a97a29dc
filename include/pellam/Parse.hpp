// Incremental parsing: the parser facility, and running parsers over byte
// streams.
#pragma once

#include <pellam/Internal/Parse/ParseFromStream.hpp>
#include <pellam/Parse/ParseException.hpp>
#include <pellam/Parse/Parser.hpp>
