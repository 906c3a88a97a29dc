// How a subcommand's words are read before CLI11 sees them, so that the
// command line means what it means to the GNU tools: options and operands
// may be mixed, "--" ends the options (every word after it is an operand,
// "-x" and "--" included), a short option's value may begin with '-'
// (head -c -5, compress -p -1), and a word made of a dash and digits is the
// subcommand's number option, or a usage error where it has none, never a
// file name.
//
// CLI11 alone gets these wrong: it takes "-3" for an operand when no option
// is named "-3", reads "-10" as -1 followed by an operand "-0", and after
// "--" hands the rest back to the parent once FILE has one value. So the
// words are sorted here, with the options' names and arities taken from the
// CLI11 apps themselves: every option first, as written or split out of a
// cluster ("-9c" is "-9" "-c"), then "--", then the operands in order.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace PellamTool {

// What "-DIGITS" means to a subcommand.
enum class DigitOptions {
  Flags,  // only the digits it declares as flags (gzip -1 .. -9); any other is refused
  Lines,  // "-N" is "-n N" (head)
  Level,  // "-N" is the whole number N as the level (compress -19)
};

// The words after the subcommand's name, sorted as above. `command` is the
// subcommand, whose parent's options (the global ones) are known too. An
// option that neither knows is refused with UsageError naming the word as
// the user wrote it; so is a number option the subcommand does not have.
std::vector<std::string> sortCommandWords(const std::vector<std::string>& words,
                                          const CLI::App& command, DigitOptions digits);

}  // namespace PellamTool
