// Pellam's headers are C++20 (concepts, coroutines, std::span): a consumer
// compiles them as C++20 or later, and picks the standard itself. Under an
// older one they stop here, with this message, instead of at the first
// concept they meet.
#pragma once

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "Pellam's headers need C++20 or later: compile with -std=c++20 (or a later standard)"
#endif
