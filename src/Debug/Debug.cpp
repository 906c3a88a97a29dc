#include <pellam/Debug/Debug.hpp>

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Debug/Condense.hpp>
#include <pellam/Internal/Stream.hpp>

#include <utility>

namespace Pellam::Debug {

InputStream<ByteString> debugInputBS(ByteString name, OutputStream<ByteString> sink,
                                     InputStream<ByteString> in) {
  return debugInput<ByteString>(&condense, std::move(name), std::move(sink), std::move(in));
}

OutputStream<ByteString> debugOutputBS(ByteString name, OutputStream<ByteString> sink,
                                       OutputStream<ByteString> out) {
  return debugOutput<ByteString>(&condense, std::move(name), std::move(sink), std::move(out));
}

}  // namespace Pellam::Debug
