// The kinds of byte source a reader meets, each built over the same list of
// chunks, so that one test runs over all of them: readers that leave part of
// a chunk in their source must behave the same whichever kind it is.
//
// `keepsChunks` says whether the kind hands out the chunks exactly as listed
// (a handle stream cuts its own), so that a test can compare chunk lists
// rather than only the bytes.
#pragma once

#include "support/Probes.hpp"

#include <pellam/ByteString.hpp>

#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Handle/StreamHandles.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace PellamTest {

struct SourceKind {
  const char* name;
  bool keepsChunks;
  Pellam::InputStream<Pellam::ByteString> (*make)(const Chunks&);
};

inline void PrintTo(const SourceKind& kind, std::ostream* os) { *os << kind.name; }

// A test name made of the kind's name (GoogleTest takes letters, digits and _).
inline std::string sourceKindName(const ::testing::TestParamInfo<SourceKind>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

namespace detail {

// A stream built from two plain operations over a list and a push-back
// stack of its own (no lending, no sticky end).
inline Pellam::InputStream<Pellam::ByteString> plainOperations(const Chunks& chunks) {
  return FaultySource<Pellam::ByteString>(byteChunks(chunks)).stream();
}

inline Pellam::InputStream<Pellam::ByteString> madeByMakeInputStream(const Chunks& chunks) {
  return Pellam::Internal::makeInputStream(
      [list = byteChunks(chunks),
       next = std::size_t{0}]() mutable -> std::optional<Pellam::ByteString> {
        if (next == list.size()) return std::nullopt;
        return list[next++];
      });
}

inline Pellam::InputStream<Pellam::ByteString> concatenated(const Chunks& chunks) {
  const auto half = static_cast<std::ptrdiff_t>(chunks.size() / 2);
  return Pellam::Internal::concatInputStreams<Pellam::ByteString>(
      {chunkStream(Chunks(chunks.begin(), chunks.begin() + half)),
       chunkStream(Chunks(chunks.begin() + half, chunks.end()))});
}

inline Pellam::InputStream<Pellam::ByteString> handleStream(const Chunks& chunks) {
  using namespace Pellam::HandleStreams;
  return handleToInputStream(inputStreamToHandle(chunkStream(chunks)));
}

}  // namespace detail

inline const std::vector<SourceKind>& sourceKinds() {
  using Pellam::Internal::lockingInputStream;
  static const std::vector<SourceKind> kinds{
      {"fromList", true, [](const Chunks& c) { return chunkStream(c); }},
      {"makeInputStream", true, detail::madeByMakeInputStream},
      {"two plain operations", true, detail::plainOperations},
      {"locking wrapper", true, [](const Chunks& c) { return lockingInputStream(chunkStream(c)); }},
      {"locking wrapper over plain operations", true,
       [](const Chunks& c) { return lockingInputStream(detail::plainOperations(c)); }},
      {"locking wrapper over a locking wrapper", true,
       [](const Chunks& c) { return lockingInputStream(lockingInputStream(chunkStream(c))); }},
      {"concatInputStreams", true, detail::concatenated},
      {"handle stream", false, detail::handleStream},
      {"locking wrapper over a handle stream (as stdIn)", false,
       [](const Chunks& c) { return lockingInputStream(detail::handleStream(c)); }},
  };
  return kinds;
}

// What is left in s, as chunks, put back so that s is as it was (pushed
// back, so a sticky end has been reached if s has one; reads give the same).
inline std::vector<std::string> remaining(const Pellam::InputStream<Pellam::ByteString>& s) {
  std::vector<Pellam::ByteString> chunks;
  while (auto c = s._read()) chunks.push_back(std::move(*c));
  std::vector<std::string> out;
  for (const auto& c : chunks) out.push_back(c.toString());
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) s._unRead(std::move(*it));
  return out;
}

}  // namespace PellamTest
