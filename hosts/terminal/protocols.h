// The ways a terminal can be sent the picture, as one table, and the one
// function that chooses among them.
//
// Each row is a protocol: its name as VULQA_TERMINAL_GRAPHICS takes it, how
// the environment and the terminal's answers to the start-up query tell
// that a terminal takes it, and the picture that speaks it. The setting's
// parse, its error line, the start-up query's questions, the choice and the
// pictures made all come from the table, and nothing else in the terminal
// host knows one protocol from another.
//
// ADDING A TERMINAL IMAGE PROTOCOL, STEP BY STEP
//
//  1. hosts/terminal/NAME.h and NAME.cpp: a class derived from ImagePicture
//     (hosts/terminal/picture.h) that says where the image stands (Place,
//     usually PlaceImage), takes the picture's indices at that size (Build),
//     and writes the image at the cursor in the colours it is given (Image);
//     where the terminal keeps images apart from its cells, also Erase and
//     Backdrop; where the terminal needs time to draw a frame beyond reading
//     it, LastFrameNeeds. The header declares only
//       std::unique_ptr<TerminalPicture> MakeNAMEPicture(TerminalColours colours);
//     and NAME.cpp goes into vulqa_host_terminal (hosts/terminal/CMakeLists.txt).
//  2. A row in kProtocols in hosts/terminal/protocols.cpp, above "cells":
//       {"NAME", announced, answered, question, true, MakeNAMEPicture}
//     `announced` tells it from the environment (TERM, TERM_PROGRAM, a
//     variable of the terminal's own), `answered` from the answers to the
//     query (TerminalAnswers, hosts/terminal/query.h, reads what the
//     terminal answers; a new kind of answer is read there), and `question`
//     is the query's own question for it, asked only where the environment
//     leaves the protocol open; each may be null or empty. Rows are tried
//     top to bottom: the first that the environment announces, else the
//     first that the answers tell, else the cells.
//  3. Tests in tests/terminal_graphics_test.cpp: the picture's bytes decoded
//     and compared pixel by pixel with the picture, its place worked out by
//     hand, and rows of the choice (TerminalGraphicsChoice) for the
//     environments and answers that tell it.
//  4. The protocol's line in the README's table under "In a terminal", and
//     its value under VULQA_TERMINAL_GRAPHICS in docs/vulqa.1.in (the
//     install test checks that the manual names every row).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "hosts/terminal/half_blocks.h"
#include "hosts/terminal/picture.h"
#include "hosts/terminal/query.h"

namespace vulqa {

using EnvironmentLookup = std::function<const char*(const char*)>;

// The environment's variables, as text: an unset one is empty.
class TerminalEnvironment {
 public:
  explicit TerminalEnvironment(EnvironmentLookup lookup) : lookup_(std::move(lookup)) {}
  std::string_view operator[](const char* name) const {
    const char* value = lookup_(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
  }

 private:
  EnvironmentLookup lookup_;
};

struct TerminalProtocol {
  // What VULQA_TERMINAL_GRAPHICS takes for it.
  std::string_view name;
  // The environment announces a terminal that takes it; null: none does.
  bool (*announced)(const TerminalEnvironment& environment);
  // The terminal's answers to the query say it takes it; null: they never do.
  bool (*answered)(const TerminalAnswers& answers);
  // The query's question for it, where the environment leaves it open.
  std::string_view question;
  // An image, placed in pixels: it needs the terminal's cell size.
  bool image;
  std::unique_ptr<TerminalPicture> (*make)(TerminalColours colours);
};

// Every protocol, in the order they are tried; the last is the cells, which
// every terminal shows.
std::span<const TerminalProtocol> TerminalProtocols();
const TerminalProtocol& CellsProtocol();
// The row of that name; null for none.
const TerminalProtocol* ProtocolNamed(std::string_view name);

// What the protocol is chosen from, as far as it is known.
struct GraphicsFacts {
  EnvironmentLookup environment;
  // The answers to the query; null before it was asked, or where it was not.
  const TerminalAnswers* answers = nullptr;
  // The terminal's size, with the cell size in pixels (0 where neither the
  // terminal's size nor the answers tell it).
  TerminalGeometry geometry;
  // The terminal tells its size in pixels, though maybe too small for a cell.
  bool size_in_pixels = false;
};

struct GraphicsChoice {
  // What the terminal takes; null while only its answers can tell.
  const TerminalProtocol* takes = nullptr;
  // What it gets at its size: the cells where an image cannot be placed.
  const TerminalProtocol* gets = nullptr;
  // The terminal is to be asked (what it takes, or only its cell size), and
  // the protocols' own questions to put first (empty: only the cell size).
  bool ask = false;
  std::string questions;
};

// The one place the protocol is chosen: VULQA_TERMINAL_GRAPHICS where it is
// set; else the cells inside a multiplexer (its outer terminal's variables
// are inherited but no image gets through) and on the console; else the
// first protocol the environment announces; else, once the terminal has
// answered, the first its answers tell, else the cells. It fails, with the
// line that says so, where VULQA_TERMINAL_GRAPHICS names no protocol.
Result<GraphicsChoice> ChooseGraphics(const GraphicsFacts& facts);

}  // namespace vulqa
