// The terminal's modes while the host runs it: canonical mode and echo off,
// the signal keys on (so Ctrl-C is the break key through SIGINT, Ctrl-Z and
// Ctrl-\ work as anywhere), and the terminal put back as it was found on
// every way out, by the host or by the restore hooks it registers with
// hosts/signals.h: the modes found at start are the only ones ever put back.
#pragma once

#include <termios.h>

#include <string_view>

#include "hosts/signals.h"
#include "hosts/terminal/sequences.h"

namespace vulqa {

class TerminalModes {
 public:
  // What leaving writes after the modes are back: the cursor shown and the
  // colours reset; with the picture up, the screen blanked as well, as
  // kEraseScreen does it (never into the scrollback). Each
  // begins with a string terminator, in case an image was cut off in the
  // middle, and holds no line break, so that the shell's output processing
  // changes none of them.
  static constexpr std::string_view kLeaveStart = "\x1b\\\x1b[?2026l\x1b[0m";
  static constexpr std::string_view kShowCursor = "\x1b[?25h";
  static constexpr std::string_view kLeaveText = JoinedSequences<kLeaveStart, kShowCursor>::kValue;
  static constexpr std::string_view kLeavePicture =
      JoinedSequences<kLeaveStart, kEraseScreen, kShowCursor>::kValue;

  // Whether a host has the terminal already: there is one terminal.
  static bool InUse();

  // Our modes, made from `shell` (the modes found on `in_fd`), put in force,
  // and the restore hooks registered with `signals`; they write to `out_fd`.
  TerminalModes(int in_fd, int out_fd, const termios& shell, Signals& signals);
  // The hooks removed: Leave() first, and the last byte written.
  ~TerminalModes();
  TerminalModes(const TerminalModes&) = delete;
  TerminalModes& operator=(const TerminalModes&) = delete;

  // The terminal is ours to change: a program moved to the background leaves
  // it to the shell (and would be stopped for touching it). A terminal that
  // is not our controlling one counts as ours.
  bool Foreground() const;
  // Ctrl-C, Ctrl-Z and Ctrl-\ send their signals (on our controlling terminal).
  bool SignalKeys() const;
  // The picture is up: leaving by a signal clears the screen too.
  void PictureUp(bool up);
  // Puts back the modes found at start, never flushing (keys typed meanwhile
  // stay for the shell); a return from a stop no longer brings ours back.
  // True where ours were in force, so that kLeaveText is for the caller to
  // write.
  bool Leave();

  // The modes ours are made from: keys one at a time and unseen, the signal
  // keys kept (on our `controlling` terminal; on another one they are keys),
  // no flush on them, Ctrl-S and Ctrl-Q keys, output as it is.
  static termios KeyModes(const termios& shell, bool controlling);

 private:
  Signals& signals_;
};

// The terminal is gone (a hangup): no key, and nothing left to show. The
// program ends as the hangup's signal ends it, the modes put back where they
// still can be.
[[noreturn]] void TerminalHungUp();

}  // namespace vulqa
