/*
 * Wraps a byte stream so that reading it also drives a one-line meter on standard error.
 * withProgress hangs two callbacks on the stream: one adds each chunk's size to a shared Meter as
 * the reader pulls it, the other clears the line at the end of input. Nothing runs on a timer, so
 * the line moves only when a chunk arrives. Each redraw returns to the start of the line and
 * erases it before writing over it.
 */
#include "Progress.hpp"
#include "Tool.hpp"

#include <chrono>
#include <cstdio>
#include <memory>

namespace PellamTool {

namespace {

using Clock = std::chrono::steady_clock;

class Meter {
 public:
  Meter(std::string name, std::optional<std::int64_t> size)
      : name_(std::move(name)), size_(size), start_(Clock::now()), lastDraw_(start_) {}
  // Clears the line when the stream is dropped before its end, as after a failed read. After end()
  // drawn_ is false, so nothing is erased twice.
  ~Meter() {
    if (drawn_) Pellam::write(ByteString("\r\033[K"), Pellam::stdErr());
  }
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  void add(std::int64_t bytes) {
    done_ += bytes;
    Clock::time_point now = Clock::now();
    // The bytes are already counted, so a skipped redraw loses nothing. lastDraw_ starts at
    // start_, so an input read within 100 ms never shows a meter.
    if (now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    draw(now);
  }
  void end() {
    if (drawn_) Pellam::write(ByteString("\r\033[K"), Pellam::stdErr());
    drawn_ = false;
  }

 private:
  void draw(Clock::time_point now) {
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    std::string line = "\r\033[K" + name_ + ": " + humanBytes(static_cast<double>(done_)) + "  " +
                       humanBytes(rate) + "/s";
    // An empty or unknown size gets no tail, which also avoids dividing by zero. With 25 of 100
    // MiB done in 5 s, the rate is 5 MiB/s and the tail says 25.0% and 15s left. An input that
    // grows past its size shows over 100%, with the time held at 0.
    if (size_ && *size_ > 0) {
      char tail[64];
      double fraction = static_cast<double>(done_) / static_cast<double>(*size_);
      double left = rate > 0 ? static_cast<double>(*size_ - done_) / rate : 0;
      std::snprintf(tail, sizeof tail, "  %5.1f%%  %.0fs left", 100 * fraction,
                    left > 0 ? left : 0);
      line += tail;
    }
    Pellam::write(ByteString(line), Pellam::stdErr());
    drawn_ = true;
  }

  std::string name_;
  std::optional<std::int64_t> size_;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  std::int64_t done_ = 0;
  bool drawn_ = false;
};

}  // namespace

std::string humanBytes(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Stops at the last unit, so 2048 TiB stays "2048.0 TiB" instead of running off the table.
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

InputStream<ByteString> withProgress(const std::string& name, std::optional<std::int64_t> size,
                                     InputStream<ByteString> in) {
  auto meter = std::make_shared<Meter>(name, size);
  InputStream<ByteString> counted =
      Pellam::mapM_([meter](const ByteString& chunk) { meter->add(chunk.size()); }, std::move(in));
  return Pellam::atEndOfInput([meter] { meter->end(); }, std::move(counted));
}

}  // namespace PellamTool
