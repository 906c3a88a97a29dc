// TerminalDevice: the optional terminal part of a Device.
//
// A device on a terminal returns it from Device::terminal(); no other device
// has it. The settings change the terminal itself, so they outlive the
// device and are seen by every other user of the same terminal.
//
// Threads: the settings are the terminal's, not the device's: a caller that
// changes them from two threads gets the later one.
#pragma once
#pragma GCC visibility push(default)

namespace Pellam {

class TerminalDevice {
 public:
  // Whether typed characters are echoed.
  virtual void setEcho(bool on) = 0;
  virtual bool getEcho() = 0;
  // Raw mode: input is passed on byte by byte, with no line editing and no
  // signals from control characters; off restores both.
  virtual void setRaw(bool on) = 0;

 protected:
  ~TerminalDevice() = default;  // owned as a Device, never through this part
};

}  // namespace Pellam

#pragma GCC visibility pop
