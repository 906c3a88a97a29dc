// Runs the pellam tool (or a reference Unix tool) through /bin/sh with
// files made by the test, and captures its standard output, standard error
// and exit status. Every run has a time bound: a command that hangs is
// killed (its whole process group) and reported as timed out, so a hang
// fails the test instead of blocking the run.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/SystemFixtures.hpp"

namespace PellamToolTest {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal; kTimedOut when the bound was hit
};

// timeout(1)'s status for a command it had to stop.
constexpr int kTimedOut = 124;

inline std::string slurp(const std::filesystem::path& p) { return PellamTest::readFile(p); }

// A scratch directory (support/ScratchDirectory.hpp), removed with everything
// in it at the end of the test, and the tool run inside it.
class Scratch {
 public:
  std::string file(const std::string& name, const std::string& content) const {
    std::filesystem::path p = dir_ / name;
    PellamTest::writeFile(p, content);
    return p.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs `command` with sh; the tool is $PELLAM, the scratch dir the cwd.
  // After `seconds` the command's process group gets SIGTERM, and SIGKILL
  // five seconds later.
  Outcome run(const std::string& command, int seconds = 120) const {
    std::string out = path(".out"), err = path(".err"), script = path(".cmd");
    std::ofstream(script, std::ios::binary) << "export PELLAM='" PELLAM_TOOL_PATH "' LC_ALL=C\n"
                                            << command << "\n";
    std::string full = "cd '" + dir_.path().string() + "' && timeout -k 5 " +
                       std::to_string(seconds) + " sh '" + script + "' >'" + out + "' 2>'" + err +
                       "'";
    int raw = std::system(full.c_str());
    Outcome r;
    r.out = slurp(out);
    r.err = slurp(err);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return r;
  }

 private:
  PellamTest::ScratchDirectory dir_;
};

}  // namespace PellamToolTest
