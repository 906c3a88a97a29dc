// Starting a child with pipes to its standard descriptors.
#pragma once

#include <pellam/Process/ProcessHandle.hpp>
#include <pellam/Process/ProcessStreams.hpp>

#include "../Support/UniqueFd.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Pellam::Process::detail {

using Pellam::detail::UniqueFd;

struct SpawnedChild {
  UniqueFd stdinWrite;
  UniqueFd stdoutRead;
  UniqueFd stderrRead;  // empty unless the options ask for a pipe of its own
  ProcessHandle process;
};

// program followed by arguments: the argv of a child started by name.
std::vector<std::string> argvOf(const std::string& program,
                                const std::vector<std::string>& arguments);

// argv[0] is the program name as the child sees it; `path` is what is
// executed (looked up in PATH when searchPath and it has no slash).
SpawnedChild spawnChild(const std::string& path, const std::vector<std::string>& argv,
                        bool searchPath, const ProcessOptions& options);

}  // namespace Pellam::Process::detail
