// A child process as three byte streams: feed `sort` some lines on its
// standard input, end that stream (which closes the pipe, so sort sees the
// end of its input), read the sorted lines back, and wait for the exit.
#include <iostream>
#include <pellam/pellam.hpp>
#include <vector>

int main() {
  using Pellam::ByteString;

  Pellam::InteractiveProcess sort = Pellam::runInteractiveProcess("sort", {});

  Pellam::OutputStream<ByteString> toSort = Pellam::unlines(sort._stdIn);
  for (const char* fruit : {"pear", "apple", "fig", "cherry", "banana"})
    Pellam::write(ByteString(fruit), toSort);
  Pellam::write(std::nullopt, toSort);  // closes sort's standard input

  std::vector<ByteString> sorted = Pellam::toList(Pellam::lines(sort._stdOut));
  // sort ends its output with a line feed, after which lines gives one last,
  // empty piece.
  if (!sorted.empty() && sorted.back().empty()) sorted.pop_back();
  std::vector<ByteString> errors = Pellam::toList(sort._stdErr);
  Pellam::ExitStatus status = sort._process.wait();

  for (const ByteString& line : sorted) std::cout << line << '\n';
  std::cout << "sort exited with code " << status._code << ", " << errors.size()
            << " chunks on standard error\n";

  bool inOrder = sorted.size() == 5 && sorted.front() == ByteString("apple") &&
                 sorted.back() == ByteString("pear");
  return status.success() && inOrder ? 0 : 1;
}
