// Sources written as C++20 coroutines.
#pragma once

#include <pellam/Coroutine/SourceCoroutine.hpp>
