#include <pellam/Combinators/EndHooks.hpp>
#include <pellam/Handle/Handle.hpp>
#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/Process/ProcessStreams.hpp>

#include "Spawn.hpp"

namespace Pellam::Process {

namespace {

// Each pipe handle is owned by its stream: closed when the stream reaches
// its end (and, being a Handle, when the last holder lets go).
InteractiveProcess streamsOver(detail::SpawnedChild child, const std::string& name) {
  // Names first: once a descriptor is released, the next thing to run must
  // be the call that adopts it (which closes it if it fails).
  std::string inName = name + " (stdin)";
  std::string outName = name + " (stdout)";
  std::string errName = name + " (stderr)";
  Handle in = Handle::adoptDescriptor(child.stdinWrite.release(), IOMode::Write, std::move(inName));
  in.setBuffering(BufferMode::none());
  Handle out = Handle::adoptDescriptor(child.stdoutRead.release(), IOMode::Read, std::move(outName));
  Handle err = Handle::adoptDescriptor(child.stderrRead.release(), IOMode::Read, std::move(errName));

  auto closer = [](Handle h) { return [h]() mutable { h.close(); }; };
  auto stdinStream = Internal::lockingOutputStream(
      Combinators::atEndOfOutput(closer(in), HandleStreams::handleToOutputStream(in)));
  auto stdoutStream = Internal::lockingInputStream(
      Combinators::atEndOfInput(closer(out), HandleStreams::handleToInputStream(out)));
  auto stderrStream = Internal::lockingInputStream(
      Combinators::atEndOfInput(closer(err), HandleStreams::handleToInputStream(err)));
  return InteractiveProcess{std::move(stdinStream), std::move(stdoutStream), std::move(stderrStream),
                            std::move(child.process)};
}

}  // namespace

InteractiveProcess runInteractiveCommand(const std::string& command) {
  return streamsOver(detail::spawnChild("/bin/sh", {"sh", "-c", command}, false, std::nullopt, std::nullopt),
                     "sh -c");
}

InteractiveProcess runInteractiveProcess(const std::string& program, const std::vector<std::string>& arguments,
                                         const std::optional<std::filesystem::path>& directory,
                                         const std::optional<Environment>& environment) {
  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return streamsOver(detail::spawnChild(program, argv, true, directory, environment), program);
}

}  // namespace Pellam::Process
