// The seam between the program and the emulated PC: every service the program
// calls, and the one call that runs it.
//
// The program sees the adapter through the BIOS mode set, the three
// colour-table ports and the frame buffer, and the run-time through its file,
// keyboard, console and termination calls. It is a Routine (machine/routine.h)
// that the machine holds; whoever runs the machine (a host's loop, a test, the
// recorder) hands it machine time with Run and gets back what happened: the
// time is spent, the program waits for a key, or it ended with its exit code.
// Keys go in before a Run (Press), the adapter is read after it (Adapter),
// and what the machine hands out as it runs goes to its Output.
//
// Time passes in two places only: in the key wait, and at each key test,
// which closes one cycling step of the machine we emulate. Nothing here
// blocks, sleeps or reads a clock: the time is what Run hands in.
#pragma once

#include <chrono>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/drive.h"
#include "machine/keyboard.h"
#include "machine/output.h"
#include "machine/routine.h"
#include "machine/vga.h"

namespace vulqa {

// A file variable of the run-time: the name bound to it, the open handle and
// the record size every count is in.
struct FileVar {
  std::string name;
  int handle = -1;
  std::uint16_t record_size = 128;
};

class Machine {
 public:
  // Machine time, handed in by whoever runs the machine.
  using Duration = std::chrono::nanoseconds;

  // The machine time between two key tests of the cycling: one step's copy,
  // wrap and pause on a mid-1990s PC, about 8,300 steps a second.
  static constexpr Duration kKeyTestInterval = std::chrono::microseconds(120);

  // What a Run came to.
  struct Result {
    enum class State {
      kSpent,     // the time handed in is used up: the program waits in a key test
      kNeedsKey,  // the program waits in the key wait and the keyboard buffer is empty
      kEnded,     // the program ended; exit_status is its exit code (its low 8 bits)
    };
    State state = State::kSpent;
    int exit_status = 0;
    bool Ended() const { return state == State::kEnded; }
    bool NeedsKey() const { return state == State::kNeedsKey; }
  };

  // The run-time's start-up: files on `drive` (which outlives the machine),
  // variables zeroed, StartAttribute taken from the cell under the cursor.
  // Output goes to `output` (none: nowhere); it may be set later, before the
  // first Run.
  explicit Machine(Drive& drive, Output* output = nullptr);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  void SetOutput(Output* output) { output_ = output; }

  // --- running it ---
  // The program to run (its outermost routine, not yet started). A machine
  // runs one program at a time; a new one may follow once the last returned
  // (a start while one runs is a programming fault: common/fault.h).
  void Start(Routine program);
  // Runs the program for `budget` more of machine time, from where the last
  // Run stopped: key tests until the first one at or past the end of the
  // budget, or until the program waits for a key with none in the buffer
  // (the time of the budget passes in the wait), or ends; a program standing
  // in a key test that is still at or past the new end stays there, so no
  // step runs before its time however small the budgets. A zero budget still
  // lets the program take the keys just pressed: a key test waiting for them
  // looks, the key wait takes one. The program's frame is destroyed when it
  // ends; every later Run says kEnded again. A program that returns instead
  // of calling Terminate ends with exit code 0, as in DOS.
  Result Run(Duration budget);
  // A key into the keyboard buffer, between Runs. The break key sets the
  // break flag and leaves a zero word, as the PC's break handler does.
  void Press(KeyEvent event) { keyboard_.Push(event); }
  // Whether keys wait at a source that keeps them until they are read (a
  // terminal's input queue): the key test counts them, the key wait needs
  // them pressed.
  void KeysAtSource(bool waiting) { keys_at_source_ = waiting; }
  bool KeyWaitingNow() const { return pending_scan_code_ != 0 || !keyboard_.Empty() || keys_at_source_; }

  // --- the adapter and the BIOS video service ---
  void SetVideoMode(std::uint8_t mode);
  void OutPort(std::uint16_t port, std::uint8_t value) { vga_.Out(port, value); }
  std::uint8_t InPort(std::uint16_t port) { return vga_.In(port); }
  std::span<std::uint8_t, FrameBufferSize> FrameBuffer() { return vga_.FrameBufferForWriting(); }

  // --- what the program awaits ---
  // A service that may end the program: ready when it did not, else the
  // program stops here for good and the Run that ran it says kEnded.
  struct [[nodiscard]] MayEnd {
    Machine& machine;
    bool await_ready() const noexcept { return !machine.ended_; }
    void await_suspend(coro::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
  };
  // The key test: one cycling step of machine time, then whether a key is
  // waiting (without taking it; no break check). Ready at once while the
  // budget of the Run lasts, so that a step costs no suspension.
  struct [[nodiscard]] KeyTest {
    Machine& machine;
    bool await_ready() const noexcept {
      machine.machine_time_ += kKeyTestInterval;
      return machine.machine_time_ < machine.deadline_ || machine.KeyWaitingNow();
    }
    void await_suspend(coro::coroutine_handle<> waiting) const noexcept {
      machine.waiting_ = waiting;
      machine.in_key_test_ = true;
    }
    bool await_resume() const noexcept { return machine.KeyWaitingNow(); }
  };
  // The key wait: the character of the next key (an extended key gives 0,
  // then its scan code), then the break check.
  struct [[nodiscard]] KeyWait {
    Machine& machine;
    bool await_ready() const noexcept { return machine.TakeKey(); }
    void await_suspend(coro::coroutine_handle<> waiting) const noexcept {
      if (!machine.ended_) {
        machine.waiting_ = waiting;
        machine.needs_key_ = true;
      }
    }
    std::uint8_t await_resume() const noexcept { return machine.key_taken_; }
  };

  // --- the run-time: files ---
  void BindFile(FileVar& file, std::string_view name);
  void OpenExisting(FileVar& file, std::uint16_t record_size);
  // A read that the drive reports interrupted by the break key ends the
  // program with ^C, as DOS's break check on its calls does.
  MayEnd ReadBlock(FileVar& file, std::span<std::uint8_t> buffer, std::uint16_t count);
  void CloseFile(FileVar& file);
  // Stops the program with the error report if the last file call failed.
  // Each call site has a failing place of its own in the report: its line,
  // taken by the builtin that gcc and clang both have, since not every
  // standard library we build with has <source_location>.
  MayEnd CheckIo(unsigned line = __builtin_LINE());

  // --- the run-time: keyboard, console, end ---
  KeyWait WaitKey() { return KeyWait{*this}; }
  KeyTest KeyWaiting() { return KeyTest{*this}; }
  void EnterTextMode(std::uint8_t mode);
  MayEnd WriteLine(std::string_view text);
  MayEnd Terminate(std::uint16_t code);

  // --- the state behind the services, for hosts, tests and tools ---
  const Vga& Adapter() const { return vga_; }
  Keyboard& Keys() { return keyboard_; }
  std::uint8_t StartAttribute() const { return start_attribute_; }
  std::uint8_t PendingScanCode() const { return pending_scan_code_; }
  std::uint16_t PendingIoCode() const { return pending_io_code_; }
  // The machine time of the program: where its last key test or key wait stands.
  Duration MachineTime() const { return machine_time_; }
  // The machine time all Runs so far have handed in.
  Duration Deadline() const { return deadline_; }
  bool Ended() const { return ended_; }
  // The report CheckIo writes for `code` failing at source line `line`.
  static std::string ErrorReport(std::uint16_t code, unsigned line);

 private:
  void Console(std::string_view text);
  // Takes the next key for the key wait into key_taken_: false when there is
  // none, or when the break check ended the program.
  bool TakeKey();
  // False when the break key was seen and the program ended with ^C.
  bool BreakCheck();
  void End(std::uint16_t code);

  Vga vga_;
  Drive& drive_;
  Output* output_;
  Keyboard keyboard_;
  std::vector<int> open_handles_;
  Routine program_;
  coro::coroutine_handle<> waiting_{};  // the routine the program waits in
  Duration machine_time_{};
  Duration deadline_{};
  bool needs_key_ = false;
  bool in_key_test_ = false;  // the program waits in a key test at machine_time_
  bool keys_at_source_ = false;
  bool ended_ = false;
  int exit_status_ = 0;
  std::uint8_t key_taken_ = 0;
  std::uint8_t start_attribute_ = 0x07;
  std::uint8_t text_attribute_ = 0x07;
  std::uint8_t pending_scan_code_ = 0;
  std::uint16_t pending_io_code_ = 0;
};

}  // namespace vulqa
