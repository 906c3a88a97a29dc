// UTF-8 text: the Text facility and streams of Text over byte streams.
#pragma once

#include <pellam/Text/Text.hpp>
#include <pellam/Text/TextStreams.hpp>
#include <pellam/Text/Utf8Error.hpp>
