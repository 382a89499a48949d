// Starts the emulated PC on the best host this session has, runs the
// presenter on it and turns its end into the exit code.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/host_select.h"
#include "platform/machine.h"
#include "presentation/presentation.h"

int main() {
  // A closed standard output must not end the program: console text never fails.
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  int status = 1;
  {
    std::unique_ptr<vulqa::Host> host = vulqa::MakeHost(std::getenv("VULQA_DISPLAY"), error);
    if (!host) {
      std::fprintf(stderr, "vulqa: %s\n", error.c_str());
      return 1;
    }
    try {
      vulqa::Clock clock = vulqa::Clock::Wall();
      vulqa::Machine machine(*host, clock);
      vulqa::Presentation presentation(machine);
      presentation.RunPresentation();
    } catch (const vulqa::ProgramEnd& end) {
      status = end.ExitStatus();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  // The host is gone and the screen restored: a failure of our own can be read.
  if (!error.empty()) std::fprintf(stderr, "vulqa: %s\n", error.c_str());
  return status;
}
