#include "machine/machine.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/fault.h"
#include "machine/dos_errors.h"

namespace vulqa {

namespace {
constexpr std::size_t kLongestFileName = 79;
}

Machine::Machine(Drive& drive, Output* output) : drive_(drive), output_(output) {
  // The PC comes up in colour text; a picture or unknown mode left by an
  // earlier program would be replaced by mode 3 here.
  if (const std::uint8_t mode = vga_.Mode(); mode > 3 && mode != 7) vga_.SetMode(ColourTextMode);
  const TextScreen& text = vga_.Text();
  start_attribute_ = text.At(text.CursorColumn(), text.CursorRow()).attribute & 0x7F;
  text_attribute_ = start_attribute_;
}

Machine::~Machine() {
  program_.Reset();
  // Like DOS at the end of a program, close what is still open: files only
  // read from, whose close can lose nothing, so its code is not looked at.
  for (int handle : open_handles_) drive_.Close(handle);
}

// --- running it ---

void Machine::Start(Routine program) {
  // Each of our runs starts its program once, on a machine of its own (a
  // restart makes a new one): a second start is the caller's fault, never
  // the picture's or the user's.
  if (program_.Valid() && !program_.Done() && !ended_) ProgrammingFault("Start: a program is running already");
  program_ = std::move(program);
  waiting_ = program_.Frame();
  needs_key_ = false;
  in_key_test_ = false;
  ended_ = false;
  exit_status_ = 0;
}

Machine::Result Machine::Run(Duration budget) {
  const Duration start = deadline_;
  deadline_ += budget;
  if (!ended_ && program_.Valid() && !program_.Done()) {
    if (needs_key_) {
      if (!TakeKey()) {
        // Nothing to read: the time passes in the wait.
        if (!ended_) {
          machine_time_ = std::max(machine_time_, deadline_);
          return {Result::State::kNeedsKey};
        }
      } else {
        // The machine stood still while it waited; its time goes on from
        // where this stretch began, when the key was there.
        needs_key_ = false;
        machine_time_ = std::max(machine_time_, start);
      }
    }
    // A key test still at or past the end of this budget is where this run
    // ends too, unless a key came for it to see: resumed, the program would
    // run a step before its time, and a host that wakes more often than a
    // step takes would race the cycling ahead of the clock.
    if (in_key_test_ && machine_time_ >= deadline_ && !KeyWaitingNow()) return {Result::State::kSpent};
    in_key_test_ = false;
    if (!ended_) std::exchange(waiting_, {}).resume();
    if (needs_key_ && !ended_) {
      machine_time_ = std::max(machine_time_, deadline_);
      return {Result::State::kNeedsKey};
    }
  }
  if (!ended_ && program_.Valid() && !program_.Done()) return {Result::State::kSpent};
  if (!ended_) End(0);
  program_.Reset();
  waiting_ = {};
  return {Result::State::kEnded, exit_status_};
}

void Machine::End(std::uint16_t code) {
  ended_ = true;
  exit_status_ = code & 0xFF;
}

void Machine::SetVideoMode(std::uint8_t mode) {
  vga_.SetMode(mode & 0x7F);
  if (output_ != nullptr) output_->ModeSet(mode & 0x7F);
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

Machine::MayEnd Machine::ReadBlock(FileVar& file, std::span<std::uint8_t> buffer, std::uint16_t count) {
  pending_io_code_ = 0;
  if (file.handle < 0) {
    pending_io_code_ = dos::kFileNotOpen;
    return {*this};
  }
  const std::size_t wanted = std::size_t{count} * file.record_size;
  // The program's buffers, counts and record size are constants of its own
  // (the picture decides only how much of them is filled), so a buffer too
  // small is a fault in the program, never in the file.
  if (wanted > buffer.size()) ProgrammingFault("ReadBlock: buffer smaller than the count asked for");
  std::size_t got = 0;
  while (got < wanted) {
    const Drive::Read read = drive_.ReadSome(file.handle, buffer.subspan(got, wanted - got));
    if (read.interrupted) {
      // The break key during a read that waits (a pipe whose writer is
      // slow): DOS's break check on its calls ends the program with ^C.
      keyboard_.Push(KeyEvent::Break());
      BreakCheck();
      return {*this};
    }
    if (read.error != 0) {
      pending_io_code_ = read.error;
      return {*this};
    }
    if (read.count == 0) break;
    got += read.count;
  }
  if (got < wanted) pending_io_code_ = dos::kReadPastEnd;
  return {*this};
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

Machine::MayEnd Machine::CheckIo(unsigned line) {
  const std::uint16_t code = std::exchange(pending_io_code_, 0);
  if (code == 0) return {*this};
  // Written through DOS console output: no break check on this path.
  Console(ErrorReport(code, line));
  End(code);
  return {*this};
}

// --- keyboard ---

bool Machine::TakeKey() {
  if (pending_scan_code_ != 0) {
    key_taken_ = std::exchange(pending_scan_code_, 0);
  } else if (keyboard_.Empty()) {
    return false;
  } else {
    const KeyWord word = keyboard_.Pop();
    if (word == 0) {
      key_taken_ = 3;  // the break key's zero word reads as Ctrl-C
    } else if (KeyCharacter(word) == 0) {
      key_taken_ = 0;
      pending_scan_code_ = KeyScanCode(word);
    } else {
      key_taken_ = KeyCharacter(word);
    }
  }
  return BreakCheck();
}

// --- console and end ---

void Machine::Console(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    vga_.PutChar(static_cast<std::uint8_t>(c), text_attribute_);
    if (c != '\r') plain.push_back(c);
  }
  if (output_ != nullptr) output_->ConsoleText(plain);
}

bool Machine::BreakCheck() {
  if (!keyboard_.BreakSeen()) return true;
  keyboard_.ClearBreak();
  keyboard_.Clear();
  keys_at_source_ = false;
  if (output_ != nullptr) output_->DiscardKeys();
  Console("^C\r\n");
  End(255);
  return false;
}

void Machine::EnterTextMode(std::uint8_t mode) {
  SetVideoMode(mode);
  text_attribute_ = start_attribute_;
}

Machine::MayEnd Machine::WriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Console(line);
  BreakCheck();
  return {*this};
}

Machine::MayEnd Machine::Terminate(std::uint16_t code) {
  End(code);
  return {*this};
}

}  // namespace vulqa
