// The seam between the program and the emulated PC: every service the program
// calls, and nothing else. The program sees the adapter through the BIOS mode
// set, the three colour-table ports and the frame buffer, and the run-time
// through its file, keyboard, console and termination calls.
//
// Time passes in two places only: in the key wait, and at each key test, which
// closes one cycling step of the machine we emulate. There the machine paces
// itself against its clock and lets the host draw and collect input.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"
#include "machine/drive.h"
#include "machine/host_interface.h"
#include "machine/keyboard.h"
#include "machine/vga.h"

namespace vulqa {

// A file variable of the run-time: the name bound to it, the open handle and
// the record size every count is in.
struct FileVar {
  std::string name;
  int handle = -1;
  std::uint16_t record_size = 128;
};

// Thrown by Terminate and caught where the program was started (main, a test,
// the recorder); unwinding lets every host restore what it changed.
struct ProgramEnd {
  std::uint16_t code = 0;
  int ExitStatus() const { return code & 0xFF; }
};

class Machine {
 public:
  // The machine time between two key tests of the cycling: one step's copy,
  // wrap and pause on a mid-1990s PC, about 8,300 steps a second.
  static constexpr Clock::Duration kKeyTestInterval = std::chrono::microseconds(120);
  // The wall clock is allowed to fall this far behind the machine before it
  // sleeps, so that it sleeps in slices rather than after every step.
  static constexpr Clock::Duration kPaceSlice = std::chrono::milliseconds(4);
  // Behind the wall clock by more than this (a stalled host), the machine
  // forgets the lost time rather than racing to make it up.
  static constexpr Clock::Duration kMaxLag = std::chrono::milliseconds(50);

  struct Options {
    // Set from outside, at any time, when the break key comes as a signal
    // (Ctrl-C in the terminal): the machine takes it at its next service call.
    // None by default: then only the host's keys can break.
    std::atomic<bool>* break_signal = nullptr;
  };

  // Opens the host the machine runs on, handed the machine's own adapter to
  // show; the host it gives outlives the machine. It may throw: then there
  // is no machine.
  using HostOpener = std::function<Host&(const Vga& adapter)>;

  // The run-time's start-up: the host opened on the adapter, time from
  // `clock`, files on `drive` (both outlive the machine), variables zeroed,
  // StartAttribute taken from the cell under the cursor, the break signal (if
  // any) watched. The adapter is the machine's own, so that the program's
  // port calls reach it without a detour.
  Machine(const HostOpener& open_host, Clock& clock, Drive& drive, Options options);
  Machine(const HostOpener& open_host, Clock& clock, Drive& drive) : Machine(open_host, clock, drive, Options{}) {}
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- the adapter and the BIOS video service ---
  void SetVideoMode(std::uint8_t mode);
  void OutPort(std::uint16_t port, std::uint8_t value) { vga_.Out(port, value); }
  std::uint8_t InPort(std::uint16_t port) { return vga_.In(port); }
  std::span<std::uint8_t, FrameBufferSize> FrameBuffer() { return vga_.FrameBufferForWriting(); }

  // --- the run-time: files ---
  void BindFile(FileVar& file, std::string_view name);
  void OpenExisting(FileVar& file, std::uint16_t record_size);
  void ReadBlock(FileVar& file, std::span<std::uint8_t> buffer, std::uint16_t count);
  void CloseFile(FileVar& file);
  // Stops the program with the error report if the last file call failed.
  // Each call site has a failing place of its own in the report: its line,
  // taken by the builtin that gcc and clang both have, since not every
  // standard library we build with has <source_location>.
  void CheckIo(unsigned line = __builtin_LINE());

  // --- the run-time: keyboard, console, end ---
  std::uint8_t WaitKey();
  bool KeyWaiting();
  void EnterTextMode(std::uint8_t mode);
  void WriteLine(std::string_view text);
  [[noreturn]] void Terminate(std::uint16_t code);

  // --- the state behind the services, for hosts, tests and tools ---
  const Vga& Adapter() const { return vga_; }
  Keyboard& Keys() { return keyboard_; }
  std::uint8_t StartAttribute() const { return start_attribute_; }
  std::uint8_t PendingScanCode() const { return pending_scan_code_; }
  std::uint16_t PendingIoCode() const { return pending_io_code_; }
  Clock::Duration MachineTime() const { return machine_time_; }
  // The report CheckIo writes for `code` failing at source line `line`.
  static std::string ErrorReport(std::uint16_t code, unsigned line);

 private:
  void Console(std::string_view text);
  void BreakCheck();
  void TakeBreakSignal();
  void Pace();

  Vga vga_;
  Host& host_;
  Clock& clock_;
  Drive& drive_;
  Keyboard keyboard_;
  std::atomic<bool>* break_signal_;
  std::vector<int> open_handles_;
  Clock::Duration machine_time_{};
  std::uint8_t start_attribute_ = 0x07;
  std::uint8_t text_attribute_ = 0x07;
  std::uint8_t pending_scan_code_ = 0;
  std::uint16_t pending_io_code_ = 0;
};

}  // namespace vulqa
