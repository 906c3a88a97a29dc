// Test fixtures for code that touches the operating system: counts of this
// process's open descriptors and threads, a scratch directory removed
// afterwards, and a check that no child process is left unreaped.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace PellamTest {

inline int openDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

inline int threadCount() {
  // Sanitizer runtimes start a helper thread of their own with the first
  // thread the program starts; start one here so that it is already counted.
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once it has dropped to at most `expected`, or after about
// a second: a thread that has been joined or has returned may take a moment
// to leave /proc/self/task.
inline int settledThreadCount(int expected) {
  int n = threadCount();
  for (int i = 0; i < 100 && n > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = threadCount();
  }
  return n;
}

// True when this process has no child, running or zombie.
inline bool noChildren() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("pellam-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deterministic bytes that are not all alike, so a misplaced block shows.
inline std::string patternBytes(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Fails the test if it leaves a descriptor open, a thread running or a
// child unreaped.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    descriptorsBefore_ = openDescriptorCount();
    threadsBefore_ = threadCount();
  }
  void TearDown() override {
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore_) << "descriptor leaked";
    EXPECT_EQ(settledThreadCount(threadsBefore_), threadsBefore_) << "thread left running";
    EXPECT_TRUE(noChildren()) << "child process left unreaped";
  }

 private:
  int descriptorsBefore_ = 0;
  int threadsBefore_ = 0;
};

}  // namespace PellamTest
