// pellam cat [FILE...]: every input, in order, to standard output.
#include "Tool.hpp"

namespace PellamTool {

Subcommand addCat(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("cat", "Concatenate FILEs (or standard input) to standard output");
  auto files = std::make_shared<std::vector<std::string>>();
  sub->add_option("FILE", *files, "Files to read; '-' or none: standard input");
  return {sub, [files](Tool& tool) {
            bool ok = tool.forEachInput(*files, [&](InputStream<ByteString> in, const std::string&) {
              Pellam::supply(in, tool.out());
            });
            return ok ? 0 : 1;
          }};
}

}  // namespace PellamTool
