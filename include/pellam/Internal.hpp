// The stream core: stream types, primitive operations, generators and consumers.
#pragma once

#include <pellam/Internal/Consumer.hpp>
#include <pellam/Internal/Generator.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Internal/Stream.hpp>
