// pellam cat [FILE...]: every input, in order, to standard output.
#include "Tool.hpp"

namespace PellamTool {

// Binds the FILE arguments to a list and returns the subcommand with an action that copies the
// inputs, one after another, into the tool's single output.
Subcommand addCat(CLI::App& app) {
  CLI::App* sub =
      app.add_subcommand("cat", "Copy each FILE (or standard input) to standard output, in order");
  // Shared with the returned action, which runs after this function has returned: the parser fills
  // this vector through the reference given to add_option, so a plain local would dangle.
  auto files = std::make_shared<std::vector<std::string>>();
  sub->add_option("FILE", *files, "Files to read; '-' or none: standard input");
  sub->footer(
      "An input that cannot be read is reported (pellam: FILE: reason) and the others\n"
      "are still copied. A failure of standard output ends the run at once.\n"
      "Exit status: 0 on success; 1 if an input could not be read or standard output\n"
      "failed (pellam: write error: ...); 2 for a wrong command line.\n");
  return {sub, [files](Tool& tool) {
            bool ok =
                tool.forEachInput(*files, [&](InputStream<ByteString> in, const std::string&) {
                  Pellam::supply(in, tool.out());
                });
            return ok ? 0 : 1;
          }};
}

}  // namespace PellamTool
