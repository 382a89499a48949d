// The terminal's input as the PC's keyboard: the terminal's input queue is
// the keyboard buffer. The key test only looks at it, so the key that ends
// the cycling is still there for the shell when the program ends; the key
// wait reads it a byte at a time until the bytes make a key. The answers to
// the start-up query are taken out of it whenever they come, late or cut
// off, and the keys typed among them are held until the program takes them,
// or given back to the terminal's queue at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/clock.h"
#include "hosts/terminal/key_decoder.h"
#include "hosts/terminal/query.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

namespace vulqa {

class TerminalInput {
 public:
  // How long the query waits for a terminal that does not answer.
  static constexpr std::chrono::milliseconds kQueryLimit{200};
  // Answers that come this long after the query, without the device
  // attributes that end them, are still read (and dropped) before the
  // program hands the terminal back; once the device attributes are in,
  // answers that straggle behind them are looked for this much longer.
  static constexpr std::chrono::milliseconds kLateAnswers{1000};
  static constexpr std::chrono::milliseconds kAfterAttributes{200};
  // How long a lone Esc waits for the rest of an escape sequence.
  static constexpr Clock::Duration kEscapeWait = std::chrono::milliseconds(50);

  // Keys from `in_fd`; the Esc wait on `clock`.
  TerminalInput(int in_fd, Clock& clock) : in_fd_(in_fd), clock_(clock) {}

  // Asks the terminal (the query on `out_fd`, with the protocols'
  // `questions`) and waits at most kQueryLimit for its answers.
  void Ask(int out_fd, std::string_view questions);
  // The answers so far.
  const TerminalAnswers& Answers() const { return answers_; }

  // The key test: only a look at the queue, without reading it (unless an
  // answer may be among its bytes).
  void LookForKeys(Machine& machine);
  // On a terminal whose Ctrl-C sends no signal to us, its byte is the break
  // key as soon as it is typed, as the signal is elsewhere: the key test
  // then reads the queue, and the break key goes in at once.
  void BreakKeyIsAByte() { break_as_byte_ = true; }
  // The key wait: reads what the queue has now, a byte at a time, until it
  // makes a key.
  void ReadKey(Machine& machine);
  // Every key typed so far is gone, and so is what the decoder held.
  void Discard();

  // Input is here already: a wait must not sleep.
  bool Ready() const { return input_waiting_ || !held_keys_.empty() || input_ended_; }
  // The wait saw bytes in the queue, or could not wait for it.
  void Arrived() { input_waiting_ = true; }
  void Ended() { input_ended_ = true; }
  // `until` on the clock (`now`), or sooner where a held-back Esc becomes a
  // key or a cut-off answer is given up.
  Clock::Duration LookAgainBy(Clock::Duration now, Clock::Duration until) const;
  int Fd() const { return in_fd_; }

  // Keys read with the answers and not taken go back into the terminal's
  // queue for whatever reads it next, after the answers still on their way
  // have been read (only while the terminal is ours: `foreground`).
  void ReturnHeldKeys(bool foreground);

 private:
  // Reads one byte of the queue (or of the keys read with the answers) into
  // the decoder; false when there is none now.
  bool ReadByte();
  // Reads up to `most` bytes through the answers' filter into held_keys_.
  void TakeInput(std::size_t most);
  // Answers to the query may still be on their way: the key test reads what
  // comes, so that none is taken for a key.
  bool AnswersMayCome() const;
  void DrainAnswers();

  int in_fd_;
  Clock& clock_;
  TerminalAnswers answers_;
  bool asked_ = false;         // the terminal was asked: its answers may come late
  TerminalAnswers::Time asked_at_{};
  std::string held_keys_;      // keys read with the answers, before the terminal's queue
  bool input_ended_ = false;
  bool input_waiting_ = false;  // a key test or a wait saw bytes in the queue
  bool break_as_byte_ = false;
  Clock::Duration holding_since_{};  // when the decoder began to hold back an Esc
  KeyDecoder decoder_;
  std::vector<KeyEvent> events_;
};

}  // namespace vulqa
