// Test fixtures for code that touches the operating system: counts of this
// process's open descriptors and threads, a scratch directory removed
// afterwards, and a check that no child process is left unreaped.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace PellamTest {

inline int openDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

inline int rawThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Waits (about five seconds at most) until `done` holds, checking every
// millisecond or so; returns whether it held.
template <class Condition>
bool waitBriefly(Condition done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

inline int threadCount() {
  // Sanitizer runtimes start a helper thread of their own with the first
  // thread the program starts; start one here so that it is already counted.
  // A joined thread can stay listed in /proc/self/task for a moment after
  // join returns, so the warm-up waits until its own thread has left the
  // list: otherwise the first count would include it.
  static const bool warmedUp = [] {
    std::atomic<bool> release{false};
    std::thread warmUp([&] {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    int whileRunning = rawThreadCount();
    release = true;
    warmUp.join();
    waitBriefly([&] { return rawThreadCount() < whileRunning; });
    return true;
  }();
  (void)warmedUp;
  return rawThreadCount();
}

// The thread count once it has dropped to at most `expected`, or after about
// five seconds: a thread that has been joined or has returned may take a
// moment to leave /proc/self/task. Callers compare with at most, not exactly:
// a thread of an earlier test may still have been leaving when `expected`
// was counted.
inline int settledThreadCount(int expected) {
  int n = threadCount();
  waitBriefly([&] { return (n = threadCount()) <= expected; });
  return n;
}

// True when this process has no child, running or zombie.
inline bool noChildren() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// noChildren(), given about five seconds for children whose handles were
// dropped to end and be reaped by the library.
inline bool noChildrenSoon() { return waitBriefly(noChildren); }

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
  // Children first: reaping a child whose handle was dropped is the last
  // thing the library's reaper thread does before it closes its
  // descriptors and ends.
  void TearDown() override {
    EXPECT_TRUE(noChildrenSoon()) << "child process left unreaped";
    EXPECT_LE(settledThreadCount(threadsBefore_), threadsBefore_) << "thread left running";
    EXPECT_LE(openDescriptorCount(), descriptorsBefore_) << "descriptor leaked";
  }

 private:
  int descriptorsBefore_ = 0;
  int threadsBefore_ = 0;
};

}  // namespace PellamTest
