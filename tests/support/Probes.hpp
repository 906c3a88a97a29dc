// Test probes: a source and a sink that record how they are used, under the
// names the combinator tests know them by. They are FaultySource and
// FaultySink (FaultInjection.hpp): a raw source over a list of values with a
// push-back stack that keeps answering std::nullopt (and counting) after the
// list is used up and can be told to throw on a given read, and a sink that
// records every write it receives, absent ones included, and can be told to
// throw on a given value or on the end of stream. What they throw is
// ProbeFailure, the same exception as InjectedFault.
//
// Recorder is a byte sink whose log is plain strings, "<eos>" for each end.
#pragma once

#include "support/FaultInjection.hpp"

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Stream.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PellamTest {

using ProbeFailure = InjectedFault;

template <class T>
using ProbeSource = FaultySource<T>;

template <class T>
using ProbeSink = FaultySink<T>;

// The values of a sink log, with std::nullopt for each end of stream.
template <class... T>
std::vector<std::optional<int>> logOf(T... xs) {
  return {std::optional<int>(xs)...};
}

// Every write as a string, end of stream as "<eos>".
struct Recorder {
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  Pellam::OutputStream<Pellam::ByteString> stream() const {
    return Pellam::OutputStream<Pellam::ByteString>(
        [log = log](std::optional<Pellam::ByteString> v) {
          log->push_back(v ? v->toString() : "<eos>");
        });
  }
};

}  // namespace PellamTest
