// pellam: Unix-style jobs (cat, head, wc, grep, gzip, gunzip, utf8, merge,
// compress, decompress) built from Pellam's streams. Messages and exit statuses follow the tools
// they stand in for; a closed standard output ends the job quietly.
#include "Tool.hpp"

#include <pellam/Version.hpp>

#include <cstring>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace PellamTool;

// The subcommands, in the order --help lists them. A new one is one line here
// (and its add function declared in Tool.hpp).
constexpr Subcommand (*kSubcommands[])(CLI::App&) = {
    addCat,  addHead,  addWc,       addGrep,       addGzip,    addGunzip,
    addUtf8, addMerge, addCompress, addDecompress, addGzindex, addShowcase};

constexpr const char* kGlobalFooter =
    "Each COMMAND has its own --help. Exit status: that of the command (see its --help);\n"
    "2 for a command line that cannot be run. Messages go to standard error as\n"
    "'pellam: FILE: reason' for an input and 'pellam: write error: reason' for standard\n"
    "output; when standard output is a pipe whose reader has gone, the run ends\n"
    "quietly: status 0, or the command's error status if an input had failed.\n";

std::string commandList(const std::vector<Subcommand>& subcommands) {
  std::string list;
  for (const Subcommand& s : subcommands) list += (list.empty() ? "" : ", ") + s.app->get_name();
  return list;
}

// The first word that is not a global option names the command; CLI11's own
// message for a wrong one ("A subcommand is required") does not say which.
std::optional<std::string> unknownCommand(int argc, char** argv,
                                          const std::vector<Subcommand>& subcommands) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (std::strcmp(word, "--") == 0) return std::nullopt;
    if (word[0] == '-') continue;  // every global option is a flag: no value follows
    for (const Subcommand& s : subcommands) {
      if (s.app->get_name() == word) return std::nullopt;
    }
    return std::string(word);
  }
  return std::nullopt;
}

// "pellam: <message>" and where to read more: the command's own help when
// the command is known.
int usageError(const std::string& message, const CLI::App* command = nullptr) {
  printError("pellam: " + message);
  printError("Try 'pellam " + (command ? command->get_name() + " " : std::string()) +
             "--help' for more information.");
  return 2;
}

// The subcommand the command line names, if any.
const CLI::App* commandNamed(char** argv, int argc, const std::vector<Subcommand>& subcommands) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') continue;
    for (const Subcommand& s : subcommands) {
      if (s.app->get_name() == argv[i]) return s.app;
    }
    return nullptr;
  }
  return nullptr;
}

const CLI::App* chosenCommand(const CLI::App& app) {
  std::vector<CLI::App*> chosen = app.get_subcommands();
  return chosen.empty() ? nullptr : chosen.front();
}

// The words of the command line, the chosen subcommand's sorted as the GNU
// tools read them (CommandLine.hpp).
std::vector<std::string> commandWords(int argc, char** argv,
                                      const std::vector<Subcommand>& subcommands) {
  std::vector<std::string> words(argv, argv + argc);
  std::size_t i = 1;
  while (i < words.size() && words[i].size() > 1 && words[i][0] == '-' && words[i] != "--") ++i;
  if (i == words.size()) return words;
  for (const Subcommand& s : subcommands) {
    if (s.app->get_name() != words[i]) continue;
    std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    words.resize(i + 1);
    for (std::string& w : sortCommandWords(rest, *s.app, s.digits)) words.push_back(std::move(w));
    break;
  }
  return words;
}

// --help and --version: the text CLI11 makes, written to standard output as
// any output is, so that a failure to write it is told and makes the status
// the command's error status (pellam --version >/dev/full: "pellam: write
// error: No space left on device", 1), and a reader that has gone ends it
// quietly.
int printRequested(const CLI::App& app, const CLI::Error& request,
                   const std::vector<Subcommand>& subcommands) {
  std::ostringstream out, err;
  const int status = app.exit(request, out, err);
  int errorStatus = 1;
  for (const Subcommand& s : subcommands) {
    if (s.app == chosenCommand(app)) errorStatus = s.errorStatus;
  }
  try {
    OutputStream<ByteString> stdOut = Pellam::stdOut();
    Pellam::write(ByteString(out.str()), stdOut);
    Pellam::write(std::nullopt, stdOut);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::broken_pipe) return status;
    printError("pellam: write error: " + e.code().message());
    return errorStatus;
  }
  if (!err.str().empty()) printError(err.str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"pellam: stream jobs built from the Pellam library", "pellam"};
  app.require_subcommand(1);
  app.fallthrough();  // global options may follow the subcommand
  app.footer(kGlobalFooter);
  app.set_version_flag("--version", std::string("pellam " PELLAM_VERSION_STRING),
                       "Print the version and exit");
  GlobalOptions options;
  app.add_flag("--trace", options.trace, "Trace every stream operation to standard error");
  app.add_flag_callback(
      "--progress", [&] { options.progress = true; },
      "Show progress on standard error (default: on a terminal, for inputs of 64 MiB or more)");
  app.add_flag_callback(
      "--no-progress", [&] { options.progress = false; }, "Never show progress");

  std::vector<Subcommand> subcommands;
  for (auto add : kSubcommands) subcommands.push_back(add(app));

  if (std::optional<std::string> wrong = unknownCommand(argc, argv, subcommands)) {
    return usageError("'" + *wrong +
                      "' is not a pellam command; the commands are: " + commandList(subcommands));
  }
  std::vector<std::string> words;
  try {
    words = commandWords(argc, argv, subcommands);
  } catch (const UsageError& e) {
    return usageError(e.what(), commandNamed(argv, argc, subcommands));
  }
  std::vector<char*> wordPointers;
  for (std::string& w : words) wordPointers.push_back(w.data());
  try {
    app.parse(static_cast<int>(wordPointers.size()), wordPointers.data());
  } catch (const CLI::CallForHelp& e) {
    return printRequested(app, e, subcommands);
  } catch (const CLI::CallForAllHelp& e) {
    return printRequested(app, e, subcommands);
  } catch (const CLI::CallForVersion& e) {
    return printRequested(app, e, subcommands);
  } catch (const CLI::ParseError& e) {
    const CLI::App* command = chosenCommand(app);
    if (command != nullptr) return usageError(command->get_name() + ": " + e.what(), command);
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
      return usageError("no command given; the commands are: " + commandList(subcommands));
    }
    return usageError(e.what());
  }

  Tool tool(options);
  const Subcommand* chosen = nullptr;
  for (const Subcommand& s : subcommands) {
    if (s.app->parsed()) chosen = &s;
  }
  if (chosen == nullptr)
    return usageError("no command given; the commands are: " + commandList(subcommands));
  try {
    int status = chosen->run(tool);
    tool.finish();
    return status;
  } catch (const OutputError& e) {
    // A reader that has gone wanted no more: nothing to say about it, and
    // the status is that of the inputs read so far.
    if (e.brokenPipe()) return tool.inputFailed() ? chosen->errorStatus : tool.warned() ? 2 : 0;
    printError(std::string("pellam: ") + e.what());
  } catch (const UsageError& e) {
    return usageError(e.what(), chosen->app);
  } catch (const CLI::Error& e) {  // a subcommand's own check of its arguments
    return usageError(e.what(), chosen->app);
  } catch (const std::exception& e) {
    printError("pellam: " + describe(e));
  }
  return chosen->errorStatus;
}
