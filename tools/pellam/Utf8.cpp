// pellam utf8 --check | --repair [FILE...]: report the first byte that is not
// UTF-8 (exit 1), or copy the input with every ill-formed sequence replaced
// by U+FFFD.
#include "Tool.hpp"

namespace PellamTool {

Subcommand addUtf8(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("utf8", "Check or repair the UTF-8 of each FILE");
  struct Options {
    bool check = false;
    bool repair = false;
    std::vector<std::string> files;
  };
  // Shared with the returned run function, because the flags are filled in by parsing after this
  // function has returned.
  auto o = std::make_shared<Options>();
  auto* check =
      sub->add_flag("--check", o->check, "Report the first invalid byte offset and exit 1");
  auto* repair = sub->add_flag("--repair", o->repair, "Replace invalid sequences with U+FFFD");
  // Giving both flags fails while the command line is parsed; giving neither is caught only when
  // the command runs.
  check->excludes(repair);
  sub->add_option("FILE", o->files, "Files to read; '-' or none: standard input");
  sub->footer(
      "One of --check and --repair is required. --check prints nothing for valid\n"
      "input and 'pellam: FILE: invalid UTF-8 at byte offset N' (N counted from 0)\n"
      "for the first bad byte of each FILE. --repair copies the input, replacing each\n"
      "maximal ill-formed subpart with U+FFFD (EF BF BD).\n"
      "Exit status: 0 if every input is valid (--check) or was read (--repair); 1 if\n"
      "an input is not valid UTF-8 (--check), could not be read, or standard output\n"
      "failed (pellam: write error: ...); 2 for a wrong command line.\n");
  return {sub, [o](Tool& tool) {
            if (!o->check && !o->repair) throw UsageError("utf8: give --check or --repair");
            if (o->check) tool.allowInputAsOutput();  // writes nothing
            bool allValid = true;
            bool ok = tool.forEachInput(
                o->files, [&](InputStream<ByteString> in, const std::string& name) {
                  if (o->repair) {
                    // The decoder substitutes for bad sequences instead of throwing, so invalid
                    // input does not affect the exit status here. connect passes the end of input
                    // on to its sink; ignoreEof keeps that from ending standard output, which the
                    // next FILE still needs and Tool::finish() ends later.
                    Pellam::connect(Pellam::decodeUtf8With(Pellam::lenientDecode, in),
                                    Pellam::encodeUtf8(Pellam::ignoreEof(tool.out())));
                    return;
                  }
                  // The decoder names the offset of the bad bytes in the stream.
                  try {
                    // The decoded text is thrown away: reading to the end only serves to make the
                    // strict decoder throw at the first bad sequence. That ends this input, so
                    // each FILE gets at most one such message.
                    Pellam::skipToEof(Pellam::decodeUtf8(in));
                  } catch (const Pellam::Utf8DecodeException& e) {
                    // Caught here, the error never reaches forEachInput, which then counts the
                    // input as good and goes on to the next; allValid carries the result instead.
                    // Other exceptions, such as a failed read, pass through and make forEachInput
                    // return false.
                    allValid = false;
                    tool.reportInputError(
                        name, "invalid UTF-8 at byte offset " + std::to_string(e.error()._offset));
                  }
                });
            if (!ok || !allValid) return 1;
            return 0;
          }};
}

}  // namespace PellamTool
