// A progress meter on standard error for an input stream: bytes done, rate
// and, when the size is known, percentage and time left; redrawn at most ten
// times a second and cleared at the end of the input.
#pragma once

#include <pellam/pellam.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace PellamTool {

Pellam::InputStream<Pellam::ByteString> withProgress(const std::string& name,
                                                     std::optional<std::int64_t> size,
                                                     Pellam::InputStream<Pellam::ByteString> in);

// 1536 -> "1.5 KiB"
std::string humanBytes(double bytes);

}  // namespace PellamTool
