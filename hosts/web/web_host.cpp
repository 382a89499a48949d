// The web page as a host: the emulated PC in WebAssembly, its screen on a
// canvas and its keyboard from the page's key events.
//
// The page owns the loop (page.js): each animation frame it hands the
// machine the time that passed since the last (vulqa_web_run), then draws
// what changed (vulqa_web_frame). The machine never blocks, so nothing here
// waits: while the still picture waits for its key the page asks for no
// frames at all, and a key event starts them again.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/hint.h"
#include "hosts/host.h"
#include "hosts/run.h"
#include "hosts/clock.h"
#include "machine/colours.h"
#include "machine/drive.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/output.h"
#include "machine/vga.h"
#include "presentation/presentation.h"

namespace vulqa {

namespace {

// What the page draws, read by page.js straight from memory: a header of
// 32-bit words, the picture as RGBA bytes, then the text cells as pairs of
// character and attribute, 80 to a row whatever the mode's width.
struct WebScreen {
  std::uint32_t mode = ColourTextMode;
  std::uint32_t columns = 80;
  std::uint32_t cursor_column = 0;
  std::uint32_t cursor_row = 0;
  std::uint32_t picture_serial = 0;  // moves when the pixels or colours changed
  std::uint32_t text_serial = 0;     // moves when the text or the mode changed
  std::uint32_t pixels[FrameBufferSize] = {};
  std::uint8_t cells[TextScreen::kRows * TextScreen::kMaxColumns * 2] = {};
};

// The console's text is on the adapter's text screen too, and that is what
// the page shows.
class NoConsole final : public Output {
 public:
  void ConsoleText(std::string_view) override {}
};

// One run of the presenter, from the start, on the picture it was given.
struct PageRun {
  explicit PageRun(std::optional<std::vector<std::uint8_t>> picture) {
    if (picture) drive.Add(PictureFileName, std::move(*picture));
    machine.Start(presentation.RunPresentation());
  }

  MemoryDrive drive;
  NoConsole console;
  Machine machine{drive, &console};
  Presentation presentation{machine};
  AdapterChanges changes;
};

// What the page gave and what it reads back.
struct Page {
  // The picture the next run shows; the emulated drive holds it under the
  // name the program opens.
  std::optional<std::vector<std::uint8_t>> picture;
  std::optional<PageRun> run;
  // The machine time of the runs before this one, in cycling steps.
  std::uint32_t steps_before = 0;
  WebScreen screen;
};
Page g_page;

// The adapter into g_page.screen, if it changed since the last time.
void Draw(PageRun& run) {
  const Vga& adapter = run.machine.Adapter();
  WebScreen& screen = g_page.screen;
  const AdapterChanges::Change change = run.changes.Since(adapter);
  run.changes.Drawn(adapter);
  if (change.colours || change.pixels) {
    // 0xFFRRGGBB as the bytes R, G, B, A of a canvas's image data.
    std::array<std::uint32_t, 256> rgba = ColourTableRgb32(adapter.Colours());
    for (std::uint32_t& v : rgba) v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    IndicesToRgb32(adapter.FrameBuffer(), rgba, screen.pixels);
    ++screen.picture_serial;
  }
  if (change.text || change.mode) {
    const TextScreen& text = adapter.Text();
    screen.mode = adapter.Mode();
    screen.columns = static_cast<std::uint32_t>(text.Columns());
    screen.cursor_column = static_cast<std::uint32_t>(text.CursorColumn());
    screen.cursor_row = static_cast<std::uint32_t>(text.CursorRow());
    for (int row = 0; row < text.Rows(); ++row) {
      for (int column = 0; column < TextScreen::kMaxColumns; ++column) {
        const Cell cell = column < text.Columns() ? text.At(column, row) : Cell{0, 0};
        const std::size_t at = static_cast<std::size_t>(row * TextScreen::kMaxColumns + column) * 2;
        screen.cells[at] = cell.character;
        screen.cells[at + 1] = cell.attribute;
      }
    }
    ++screen.text_serial;
  }
}

std::uint32_t StepsOf(const Machine& machine) {
  return static_cast<std::uint32_t>(machine.MachineTime() / Machine::kKeyTestInterval);
}

// What a key event means, as page.js hands it over.
enum KeyMeaning : int { kNotOurs = 0, kKey = 1, kBreak = 2, kFullScreen = 3 };
enum Modifier : int { kCtrl = 1, kAlt = 2, kShift = 4, kMeta = 8, kAltGraph = 16 };

std::uint8_t ExtendedScan(std::string_view key) {
  struct Named {
    std::string_view key;
    std::uint8_t scan;
  };
  static constexpr Named kNamed[] = {
      {"ArrowUp", scan::kUp},     {"ArrowDown", scan::kDown},       {"ArrowLeft", scan::kLeft},
      {"ArrowRight", scan::kRight}, {"Home", scan::kHome},          {"End", scan::kEnd},
      {"PageUp", scan::kPageUp},  {"PageDown", scan::kPageDown},    {"Insert", scan::kInsert},
      {"Delete", scan::kDelete},  {"F11", scan::kF11},
  };
  for (const Named& named : kNamed) {
    if (key == named.key) return named.scan;
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : 99;
    if (n >= 1 && n <= 10) return static_cast<std::uint8_t>(scan::kF1 + n - 1);
  }
  return 0;
}

// One code point of UTF-8, no control character: a key that types it.
bool IsCharacter(std::string_view key) {
  if (key.empty() || static_cast<unsigned char>(key[0]) < 0x20 || key[0] == 0x7F) return false;
  const unsigned char lead = static_cast<unsigned char>(key[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return key.size() == length;
}

// The page's key event `key` (KeyboardEvent.key), `code` (the physical key)
// and modifiers as the PC's key. The browser keeps what is not the PC's: Ctrl
// and Alt with other keys (reload, close, address bar, back) and F12.
KeyMeaning MapKey(std::string_view key, std::string_view code, int modifiers, std::vector<KeyEvent>& out) {
  const bool alt_graph = (modifiers & kAltGraph) != 0;
  const bool ctrl = (modifiers & kCtrl) != 0 && !alt_graph;
  const bool alt = (modifiers & kAlt) != 0 && !alt_graph;
  if ((modifiers & kMeta) != 0) return kNotOurs;
  if (alt && !ctrl && key == "Enter") return kFullScreen;
  // Ctrl+C, and Ctrl+Break (reported as Pause with Ctrl, or as Cancel). With
  // Shift, Ctrl+C is the browser's (the element inspector).
  const bool shift = (modifiers & kShift) != 0;
  const bool ctrl_c = !shift && (key == "c" || key == "C" || code == "KeyC");
  if (ctrl && !alt && (ctrl_c || key == "Pause" || key == "Cancel" || code == "Pause")) {
    out.push_back(KeyEvent::Break());
    return kBreak;
  }
  if (ctrl || alt) return kNotOurs;

  KeyWord word = 0;
  if (key == "Enter") {
    word = CharacterKey('\r');
  } else if (key == "Escape") {
    word = CharacterKey(0x1B);
  } else if (key == "Backspace") {
    word = CharacterKey(0x08);
  } else if (key == "Tab") {
    word = shift ? ExtendedKey(scan::kTab) : CharacterKey('\t');
  } else if (const std::uint8_t scan_code = ExtendedScan(key); scan_code != 0) {
    word = ExtendedKey(scan_code);
  } else if (IsCharacter(key)) {
    // A letter beyond ASCII gets the word a terminal gives it: its
    // code-page-437 character, or '?'.
    const std::size_t before = out.size();
    KeysFromUtf8(key, out);
    return out.size() > before ? kKey : kNotOurs;
  } else {
    return kNotOurs;  // modifiers alone, dead keys, F12, media keys, ...
  }
  out.push_back({word});
  return kKey;
}

}  // namespace

}  // namespace vulqa

using vulqa::g_page;

extern "C" {

// The picture the next run shows: `size` bytes at `bytes`. 0 when stored.
EMSCRIPTEN_KEEPALIVE int vulqa_web_picture(const std::uint8_t* bytes, std::size_t size) {
  g_page.picture.emplace(bytes, bytes + size);
  return 0;
}

// A run of the presenter from the start, on the last picture given; a run
// still going is dropped where it stands. It starts at the next vulqa_web_run.
EMSCRIPTEN_KEEPALIVE void vulqa_web_start() {
  if (g_page.run) g_page.steps_before += vulqa::StepsOf(g_page.run->machine);
  g_page.run.reset();
  g_page.run.emplace(g_page.picture);
}

// What vulqa_web_run says, when not an exit code (0 to 255).
enum : int { kCycling = -1, kWaitsForKey = -2, kNoRun = -3 };

// Runs the machine for the `elapsed_ms` that passed since the last call (a
// longer stall than kMaxLag is forgotten rather than raced through): whether
// it goes on (kCycling: call again at the next frame), waits for a key
// (kWaitsForKey: nothing changes until one comes), or the exit code it ended
// with.
EMSCRIPTEN_KEEPALIVE int vulqa_web_run(double elapsed_ms) {
  if (!g_page.run) return kNoRun;
  const vulqa::Clock::Duration elapsed = std::chrono::duration_cast<vulqa::Clock::Duration>(
      std::chrono::duration<double, std::milli>(std::clamp(elapsed_ms, 0.0, 1000.0)));
  try {
    const vulqa::Machine::Result result = g_page.run->machine.Run(std::min(elapsed, vulqa::kMaxLag));
    if (result.Ended()) return result.exit_status;
    return result.NeedsKey() ? kWaitsForKey : kCycling;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vulqa: %s\n", e.what());
    g_page.run.reset();
    return 1;
  }
}

// A key event of the page: what it meant (see KeyMeaning). The PC's keys go
// into the running machine's keyboard buffer, for its next run.
EMSCRIPTEN_KEEPALIVE int vulqa_web_key(const char* key, const char* code, int modifiers) {
  std::vector<vulqa::KeyEvent> events;
  const int meaning = vulqa::MapKey(key, code, modifiers, events);
  if (g_page.run) {
    for (const vulqa::KeyEvent& event : events) g_page.run->machine.Press(event);
  }
  return meaning;
}

// What to do after the last run's error report with exit code `code`, about
// the picture the page calls `name`: the words every host uses, or "".
EMSCRIPTEN_KEEPALIVE const char* vulqa_web_hint(int code, const char* name) {
  static std::string words;
  vulqa::PictureFacts facts;
  facts.name = name;
  if (g_page.picture) {
    facts.kind = vulqa::PictureFacts::Kind::kFile;
    facts.size = static_cast<std::int64_t>(g_page.picture->size());
  }
  words = vulqa::PictureHint(code, facts);
  return words.c_str();
}

// The machine time of every run so far, in steps of the cycling (a step per
// key test), for measuring the cycling's speed.
EMSCRIPTEN_KEEPALIVE std::uint32_t vulqa_web_key_tests() {
  return g_page.steps_before + (g_page.run ? vulqa::StepsOf(g_page.run->machine) : 0);
}

// Where the page places the screen on its stage of `width` x `height` device
// pixels: the 4:3 fit every host uses, as x, y, width and height.
EMSCRIPTEN_KEEPALIVE const vulqa::ScreenRect* vulqa_web_fit(int width, int height) {
  static vulqa::ScreenRect area;
  area = vulqa::FourByThreeArea(width, height);
  return &area;
}

// The screen as it is now, for the page to draw.
EMSCRIPTEN_KEEPALIVE const vulqa::WebScreen* vulqa_web_frame() {
  if (g_page.run) vulqa::Draw(*g_page.run);
  return &g_page.screen;
}

}  // extern "C"
