#include <pellam/Combinators/EndHooks.hpp>
#include <pellam/Handle/Handle.hpp>
#include <pellam/Handle/HandleStreams.hpp>
#include <pellam/Internal/Locking.hpp>
#include <pellam/Process/ProcessStreams.hpp>

#include "Spawn.hpp"

#include <optional>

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
  Handle out =
      Handle::adoptDescriptor(child.stdoutRead.release(), IOMode::Read, std::move(outName));
  std::optional<Handle> err;
  if (child.stderrRead.get() >= 0) {
    err = Handle::adoptDescriptor(child.stderrRead.release(), IOMode::Read, std::move(errName));
  }

  auto closer = [](Handle h) { return [h]() mutable { h.close(); }; };
  auto stdinStream = Internal::lockingOutputStream(
      Combinators::atEndOfOutput(closer(in), HandleStreams::handleToOutputStream(in)));
  auto stdoutStream = Internal::lockingInputStream(
      Combinators::atEndOfInput(closer(out), HandleStreams::handleToInputStream(out)));
  // Without a pipe of its own, standard error reads as an empty stream.
  auto stderrStream =
      err ? Internal::lockingInputStream(
                Combinators::atEndOfInput(closer(*err), HandleStreams::handleToInputStream(*err)))
          : Internal::makeInputStream<ByteString>([] { return std::optional<ByteString>(); });
  return InteractiveProcess{std::move(stdinStream), std::move(stdoutStream),
                            std::move(stderrStream), std::move(child.process)};
}

}  // namespace

InteractiveProcess runInteractiveCommand(const std::string& command) {
  return runInteractiveCommandExt(command, ProcessOptions{});
}

InteractiveProcess runInteractiveCommandExt(const std::string& command,
                                            const ProcessOptions& options) {
  return streamsOver(detail::spawnChild("/bin/sh", {"sh", "-c", command}, false, options), "sh -c");
}

InteractiveProcess runInteractiveProcess(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         const std::optional<FilePath>& directory,
                                         const std::optional<Environment>& environment) {
  ProcessOptions options;
  options._directory = directory;
  options._environment = environment;
  return runInteractiveProcessExt(program, arguments, options);
}

InteractiveProcess runInteractiveProcessExt(const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            const ProcessOptions& options) {
  return streamsOver(detail::spawnChild(program, detail::argvOf(program, arguments), true, options),
                     program);
}

}  // namespace Pellam::Process
