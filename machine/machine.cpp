#include "machine/machine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "machine/dos_errors.h"

namespace vulqa {

namespace {
constexpr std::size_t kLongestFileName = 79;
}

Machine::Machine(const HostOpener& open_host, Clock& clock, Drive& drive, Options options)
    : host_(open_host(vga_)), clock_(clock), drive_(drive), break_signal_(options.break_signal) {
  // The PC comes up in colour text; a picture or unknown mode left by an
  // earlier program would be replaced by mode 3 here.
  if (const std::uint8_t mode = vga_.Mode(); mode > 3 && mode != 7) vga_.SetMode(ColourTextMode);
  const TextScreen& text = vga_.Text();
  start_attribute_ = text.At(text.CursorColumn(), text.CursorRow()).attribute & 0x7F;
  text_attribute_ = start_attribute_;
  machine_time_ = clock_.Now();
}

Machine::~Machine() {
  // Like DOS at the end of a program, close what is still open.
  for (int handle : open_handles_) drive_.Close(handle);
}

void Machine::SetVideoMode(std::uint8_t mode) {
  vga_.SetMode(mode & 0x7F);
  host_.ModeSet(mode & 0x7F);
  host_.Refresh();
}

// --- files ---

void Machine::BindFile(FileVar& file, std::string_view name) {
  file.name.assign(name.substr(0, kLongestFileName));
  file.handle = -1;
  file.record_size = 128;
}

void Machine::OpenExisting(FileVar& file, std::uint16_t record_size) {
  if (file.handle >= 0) CloseFile(file);
  pending_io_code_ = 0;
  file.record_size = record_size;
  if (file.name.empty()) {
    pending_io_code_ = dos::kFileNotFound;
    return;
  }
  const Drive::Opened opened = drive_.Open(file.name);
  if (opened.error != 0) {
    pending_io_code_ = opened.error;
    return;
  }
  const int handle = opened.handle;
  file.handle = handle;
  open_handles_.push_back(handle);
}

void Machine::ReadBlock(FileVar& file, std::span<std::uint8_t> buffer, std::uint16_t count) {
  pending_io_code_ = 0;
  if (file.handle < 0) {
    pending_io_code_ = dos::kFileNotOpen;
    return;
  }
  const std::size_t wanted = std::size_t{count} * file.record_size;
  if (wanted > buffer.size()) throw std::length_error("ReadBlock: buffer smaller than the count asked for");
  std::size_t got = 0;
  while (got < wanted) {
    const Drive::Read read = drive_.ReadSome(file.handle, buffer.subspan(got, wanted - got));
    if (read.interrupted) {
      // The break key during a read that waits (a pipe whose writer is
      // slow): DOS's break check on its calls ends the program with ^C.
      BreakCheck();
      continue;
    }
    if (read.error != 0) {
      pending_io_code_ = read.error;
      return;
    }
    if (read.count == 0) break;
    got += read.count;
  }
  if (got < wanted) pending_io_code_ = dos::kReadPastEnd;
}

void Machine::CloseFile(FileVar& file) {
  pending_io_code_ = 0;
  if (file.handle < 0) {
    pending_io_code_ = dos::kFileNotOpen;
    return;
  }
  const int handle = std::exchange(file.handle, -1);
  open_handles_.erase(std::remove(open_handles_.begin(), open_handles_.end(), handle), open_handles_.end());
  pending_io_code_ = drive_.Close(handle);
}

std::string Machine::ErrorReport(std::uint16_t code, unsigned line) {
  // The failing place is where the check stands in the program: a fixed code
  // segment and an offset that follows the call site down the source.
  const unsigned offset = (line * 0x10u) & 0xFFFFu;
  char report[64];
  std::snprintf(report, sizeof report, "Runtime error %03u at 0000:%04X.\r\n", unsigned{code}, offset);
  return report;
}

void Machine::CheckIo(unsigned line) {
  const std::uint16_t code = std::exchange(pending_io_code_, 0);
  if (code == 0) return;
  // Written through DOS console output: no break check on this path.
  Console(ErrorReport(code, line));
  Terminate(code);
}

// --- keyboard ---

void Machine::TakeBreakSignal() {
  if (break_signal_ != nullptr && break_signal_->load(std::memory_order_relaxed) && break_signal_->exchange(false)) {
    keyboard_.Push(KeyEvent::Break());
  }
}

std::uint8_t Machine::WaitKey() {
  std::uint8_t character = 0;
  if (pending_scan_code_ != 0) {
    character = std::exchange(pending_scan_code_, 0);
  } else {
    TakeBreakSignal();
    while (keyboard_.Empty()) {
      host_.ReadKeys(keyboard_);
      TakeBreakSignal();
    }
    const KeyWord word = keyboard_.Pop();
    if (word == 0) {
      character = 3;  // the break key's zero word reads as Ctrl-C
    } else if (KeyCharacter(word) == 0) {
      pending_scan_code_ = KeyScanCode(word);
    } else {
      character = KeyCharacter(word);
    }
  }
  // The machine stood still while it waited; its time goes on from now.
  machine_time_ = clock_.Now();
  BreakCheck();
  return character;
}

void Machine::Pace() {
  const Clock::Duration now = clock_.Now();
  const Clock::Duration slice = clock_.IsVirtual() ? Clock::Duration::zero() : kPaceSlice;
  if (machine_time_ > now + slice) {
    host_.Idle(machine_time_);
  } else if (now > machine_time_ + kMaxLag) {
    machine_time_ = now;
  }
  host_.Refresh();
}

bool Machine::KeyWaiting() {
  machine_time_ += kKeyTestInterval;
  Pace();
  TakeBreakSignal();
  if (pending_scan_code_ != 0 || !keyboard_.Empty()) return true;
  return host_.PollKeys(keyboard_) || !keyboard_.Empty();
}

// --- console and end ---

void Machine::Console(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    vga_.PutChar(static_cast<std::uint8_t>(c), text_attribute_);
    if (c != '\r') plain.push_back(c);
  }
  host_.ConsoleText(plain);
  host_.Refresh();
}

void Machine::BreakCheck() {
  TakeBreakSignal();
  if (!keyboard_.BreakSeen()) return;
  keyboard_.ClearBreak();
  keyboard_.Clear();
  host_.DiscardKeys();
  Console("^C\r\n");
  Terminate(255);
}

void Machine::EnterTextMode(std::uint8_t mode) {
  SetVideoMode(mode);
  text_attribute_ = start_attribute_;
}

void Machine::WriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Console(line);
  BreakCheck();
}

void Machine::Terminate(std::uint16_t code) {
  host_.Finish();
  throw ProgramEnd{code};
}

}  // namespace vulqa
