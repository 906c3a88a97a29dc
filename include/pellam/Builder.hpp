// The builder facility and the streams that render builders into byte chunks.
#pragma once

#include <pellam/Builder/Builder.hpp>
#include <pellam/Builder/BuilderStreams.hpp>
