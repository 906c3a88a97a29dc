// pellam merge -- CMD1 ARGS... ';' CMD2 ARGS... : runs the commands at once
// and copies their output lines to standard output as they arrive (their
// error lines likewise to standard error). Exits with the status of the first
// command, in the order given, that did not succeed (128 + N for a command
// killed by signal N), or 0.
#include "Tool.hpp"

#include <thread>

namespace PellamTool {

namespace {

// A command's line longer than this stops the merge with an error instead
// of being held in memory without bound.
constexpr std::int64_t kMaxLine = 16 << 20;

std::vector<std::vector<std::string>> splitCommands(const std::vector<std::string>& words) {
  std::vector<std::vector<std::string>> commands(1);
  for (const std::string& w : words) {
    if (w == ";") {
      commands.emplace_back();
    } else {
      commands.back().push_back(w);
    }
  }
  std::erase_if(commands, [](const std::vector<std::string>& c) { return c.empty(); });
  return commands;
}

// Copies merged lines to a sink, one line (with its line feed) per write, so
// lines from different commands never mix within a line.
void copyLines(const InputStream<ByteString>& merged, const OutputStream<ByteString>& out) {
  Pellam::supply(merged, Pellam::unlines(Pellam::ignoreEof(out)));
}

}  // namespace

Subcommand addMerge(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("merge", "Run commands at once and interleave their output lines");
  auto words = std::make_shared<std::vector<std::string>>();
  sub->add_option("COMMANDS", *words, "Commands separated by ';' (quote it), after --")->required();
  sub->footer("Example: pellam merge -- ping -c 3 localhost ';' ls -l");
  return {sub, [words](Tool& tool) {
            std::vector<std::vector<std::string>> commands = splitCommands(*words);
            if (commands.empty()) throw CLI::ValidationError("merge", "no command given");
            std::vector<Pellam::InteractiveProcess> processes;
            std::vector<InputStream<ByteString>> outs;
            std::vector<InputStream<ByteString>> errs;
            for (const std::vector<std::string>& command : commands) {
              std::vector<std::string> args(command.begin() + 1, command.end());
              Pellam::InteractiveProcess p = Pellam::runInteractiveProcess(command.front(), args);
              Pellam::write(std::nullopt, p._stdIn);  // the commands read nothing from us
              outs.push_back(textLines(Pellam::linesBounded(kMaxLine, p._stdOut)));
              errs.push_back(textLines(Pellam::linesBounded(kMaxLine, p._stdErr)));
              processes.push_back(std::move(p));
            }
            // Standard error is drained beside standard output so that no
            // command blocks on a full error pipe.
            InputStream<ByteString> mergedErrors = Pellam::concurrentMerge(errs);
            std::exception_ptr errorsFailed;
            std::thread errorCopier([&] {
              try {
                copyLines(mergedErrors, Pellam::stdErr());
              } catch (...) {
                errorsFailed = std::current_exception();
              }
            });
            // On a failure (a closed standard output, say) the commands are
            // stopped first, so that their error pipes end and the copier
            // can be joined.
            struct Joiner {
              std::thread& t;
              std::vector<Pellam::InteractiveProcess>& processes;
              ~Joiner() {
                if (std::uncaught_exceptions() > 0) {
                  for (Pellam::InteractiveProcess& p : processes) p._process.terminate();
                }
                t.join();
              }
            } joiner{errorCopier, processes};
            copyLines(Pellam::concurrentMerge(outs), tool.out());
            int status = 0;
            for (Pellam::InteractiveProcess& p : processes) {
              Pellam::ExitStatus s = p._process.wait();
              if (status == 0 && !s.success()) status = s._signal != 0 ? 128 + s._signal : s._code;
            }
            return status;
          }};
}

}  // namespace PellamTool
