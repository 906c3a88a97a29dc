// Starting a child with pipes to its standard descriptors.
#pragma once

#include <pellam/Process/ProcessHandle.hpp>
#include <pellam/Process/ProcessStreams.hpp>

#include "UniqueFd.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Pellam::Process::detail {

struct SpawnedChild {
  UniqueFd stdinWrite;
  UniqueFd stdoutRead;
  UniqueFd stderrRead;
  ProcessHandle process;
};

// argv[0] is the program name as the child sees it; `path` is what is
// executed (looked up in PATH when searchPath and it has no slash).
SpawnedChild spawnChild(const std::string& path, const std::vector<std::string>& argv, bool searchPath,
                        const std::optional<std::filesystem::path>& directory,
                        const std::optional<Environment>& environment);

}  // namespace Pellam::Process::detail
