#include "hosts/terminal/protocols.h"

#include <iterator>

#include "hosts/quoted.h"
#include "hosts/terminal/iterm2.h"
#include "hosts/terminal/kitty.h"
#include "hosts/terminal/sixel.h"

namespace vulqa {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

const TerminalProtocol kProtocols[] = {
    {"kitty",
     [](const TerminalEnvironment& env) {
       return env["TERM"] == "xterm-kitty" || !env["KITTY_WINDOW_ID"].empty() || env["TERM_PROGRAM"] == "WezTerm" ||
              env["TERM_PROGRAM"] == "ghostty" || env["TERM"] == "xterm-ghostty";
     },
     [](const TerminalAnswers& answers) { return answers.Kitty(); },
     // A 1 x 1 image kitty only checks and never keeps (a=q).
     "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\", true, MakeKittyPicture},
    {"iterm2", [](const TerminalEnvironment& env) { return env["TERM_PROGRAM"] == "iTerm.app"; }, nullptr, "", true,
     MakeIterm2Picture},
    // Announced in the device attributes, with 256 colour registers or more
    // (or their number not told): fewer cannot hold the picture's colours.
    {"sixel", nullptr,
     [](const TerminalAnswers& answers) {
       return answers.Sixel() && (answers.Registers() == 0 || answers.Registers() >= 256);
     },
     "", true, MakeSixelPicture},
    {"cells", nullptr, nullptr, "", false, MakeCellPicture},
};

// "kitty, iterm2, sixel or cells".
std::string Names() {
  std::string names;
  for (std::size_t i = 0; i < std::size(kProtocols); ++i) {
    if (i > 0) names += i + 1 < std::size(kProtocols) ? ", " : " or ";
    names += kProtocols[i].name;
  }
  return names;
}

// Inside a multiplexer the outer terminal's variables are inherited but its
// images do not get through; the console and dumb terminals have none.
bool NoImagesGetThrough(const TerminalEnvironment& env) {
  const std::string_view term = env["TERM"];
  return !env["TMUX"].empty() || !env["STY"].empty() || StartsWith(term, "screen") || StartsWith(term, "tmux") ||
         term == "linux" || term == "dumb" || env["TERM_PROGRAM"] == "tmux";
}

}  // namespace

std::span<const TerminalProtocol> TerminalProtocols() { return kProtocols; }

const TerminalProtocol& CellsProtocol() { return kProtocols[std::size(kProtocols) - 1]; }

const TerminalProtocol* ProtocolNamed(std::string_view name) {
  for (const TerminalProtocol& protocol : kProtocols) {
    if (protocol.name == name) return &protocol;
  }
  return nullptr;
}

Result<GraphicsChoice> ChooseGraphics(const GraphicsFacts& facts) {
  const TerminalEnvironment env(facts.environment);
  GraphicsChoice choice;
  const std::string_view setting = env["VULQA_TERMINAL_GRAPHICS"];
  if (!setting.empty()) {
    choice.takes = ProtocolNamed(setting);
    if (choice.takes == nullptr) return Fail("VULQA_TERMINAL_GRAPHICS must be " + Names() + ", not " + Quoted(setting));
  } else if (NoImagesGetThrough(env)) {
    choice.takes = &CellsProtocol();
  } else {
    for (const TerminalProtocol& protocol : kProtocols) {
      if (protocol.announced != nullptr && protocol.announced(env)) {
        choice.takes = &protocol;
        break;
      }
    }
  }
  if (choice.takes != nullptr) {
    // The environment has decided: the terminal is asked only for the cell
    // size an image needs, where its size in pixels does not tell it.
    choice.ask = facts.answers == nullptr && choice.takes->image && !facts.size_in_pixels;
  } else if (facts.answers == nullptr) {
    choice.ask = true;
    for (const TerminalProtocol& protocol : kProtocols) choice.questions += protocol.question;
  } else {
    choice.takes = &CellsProtocol();
    for (const TerminalProtocol& protocol : kProtocols) {
      if (protocol.answered != nullptr && protocol.answered(*facts.answers)) {
        choice.takes = &protocol;
        break;
      }
    }
  }
  // An image needs the cell size to be placed; without it, the cells.
  const bool placed = PlausibleCell(facts.geometry.cell_width, facts.geometry.cell_height);
  choice.gets = choice.takes != nullptr && choice.takes->image && placed ? choice.takes : &CellsProtocol();
  return choice;
}

}  // namespace vulqa
