// pellam: Unix-style jobs (cat, head, wc, grep, gzip, gunzip, utf8, merge)
// built from Pellam's streams. Messages and exit statuses follow the tools
// they stand in for; a closed standard output ends the job quietly.
#include "Tool.hpp"

#include <system_error>

int main(int argc, char** argv) {
  using namespace PellamTool;
  CLI::App app{"pellam: stream jobs built from the Pellam library"};
  app.name("pellam");
  app.require_subcommand(1);
  app.fallthrough();  // global options may follow the subcommand
  GlobalOptions options;
  app.add_flag("--trace", options.trace, "Trace every stream operation to standard error");
  app.add_flag_callback("--progress", [&] { options.progress = true; },
                        "Show progress on standard error (default: on a terminal, for large inputs)");
  app.add_flag_callback("--no-progress", [&] { options.progress = false; }, "Never show progress");

  std::vector<Subcommand> subcommands = {addCat(app),    addHead(app), addWc(app),    addGrep(app),
                                         addGzip(app),   addGunzip(app), addUtf8(app), addMerge(app),
                                         addShowcase(app)};
  subcommands.push_back(addCompress(app));
  subcommands.push_back(addDecompress(app));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  Tool tool(options);
  try {
    for (const Subcommand& s : subcommands) {
      if (!s.app->parsed()) continue;
      int status = s.run(tool);
      tool.finish();
      return status;
    }
    return 2;
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::broken_pipe) return 0;  // the reader has gone: nothing to say
    printError("pellam: " + describe(e));
  } catch (const CLI::Error& e) {
    printError("pellam: " + std::string(e.what()));
    return 2;
  } catch (const std::exception& e) {
    printError("pellam: " + describe(e));
  }
  return 1;
}
