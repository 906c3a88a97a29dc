#include "CommandLine.hpp"

#include "Tool.hpp"

#include <algorithm>
#include <cctype>

namespace PellamTool {

namespace {

bool allDigits(const std::string& s, std::size_t from) {
  return s.size() > from && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The option of `command` or of an app above it with this short or long
// name, or nullptr.
const CLI::Option* findOption(const CLI::App& command, const std::string& shortName,
                              const std::string& longName) {
  for (const CLI::App* app = &command; app != nullptr; app = app->get_parent()) {
    for (const CLI::Option* opt : app->get_options()) {
      const auto& names = shortName.empty() ? opt->get_lnames() : opt->get_snames();
      const std::string& wanted = shortName.empty() ? longName : shortName;
      if (std::find(names.begin(), names.end(), wanted) != names.end()) return opt;
    }
  }
  return nullptr;
}

bool takesValue(const CLI::Option* opt) { return opt->get_items_expected_max() > 0; }

UsageError unknownOption(const CLI::App& command, const std::string& word, char c) {
  std::string what = "-" + std::string(1, c);
  if (what != word) what += " (in " + word + ")";
  return UsageError(command.get_name() + ": The following argument was not expected: " + what);
}

}  // namespace

std::vector<std::string> sortCommandWords(const std::vector<std::string>& words,
                                          const CLI::App& command, DigitOptions digits) {
  std::vector<std::string> options, operands;
  // An option's value goes with it: attached when it begins with '-', so
  // that CLI11 cannot take it for an option.
  auto withValue = [&](const std::string& name, const std::string& value, bool isLong) {
    if (!value.empty() && value[0] == '-') {
      options.push_back(name + (isLong ? "=" : "") + value);
    } else {
      options.push_back(name);
      options.push_back(value);
    }
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      operands.insert(operands.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      words.end());
      break;
    }
    if (w.size() < 2 || w[0] != '-') {  // "-" is standard input, an operand
      operands.push_back(w);
      continue;
    }
    if (w[1] == '-') {
      std::size_t eq = w.find('=');
      const CLI::Option* opt = findOption(command, "", w.substr(2, eq - 2));
      if (opt != nullptr && takesValue(opt) && eq == std::string::npos && i + 1 < words.size()) {
        withValue(w, words[++i], true);
      } else {
        options.push_back(w);  // an unknown one is CLI11's to report
      }
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(w[1])) && digits != DigitOptions::Flags) {
      if (!allDigits(w, 1)) {
        std::size_t bad = w.find_first_not_of("0123456789", 1);
        throw unknownOption(command, w, w[bad]);
      }
      if (digits == DigitOptions::Lines) {
        options.push_back("-n");
        options.push_back(w.substr(1));
      } else {
        options.push_back("--level=" + w.substr(1));
      }
      continue;
    }
    // A cluster of short options: flags, and at most one option with a
    // value, which takes the rest of the word or else the next word.
    for (std::size_t j = 1; j < w.size(); ++j) {
      const std::string name(1, w[j]);
      const CLI::Option* opt = findOption(command, name, "");
      if (opt == nullptr) throw unknownOption(command, w, w[j]);
      if (!takesValue(opt)) {
        options.push_back("-" + name);
        continue;
      }
      if (j + 1 < w.size()) {
        withValue("-" + name, w.substr(j + 1), false);
      } else if (i + 1 < words.size()) {
        withValue("-" + name, words[++i], false);
      } else {
        options.push_back("-" + name);  // CLI11 says that it needs a value
      }
      break;
    }
  }
  if (!operands.empty()) {
    options.push_back("--");
    options.insert(options.end(), operands.begin(), operands.end());
  }
  return options;
}

}  // namespace PellamTool
