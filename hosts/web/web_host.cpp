// The web page as a host: the emulated PC in WebAssembly, its screen on a
// canvas and its keyboard from the page's key events.
//
// The run's loop (RunToEnd) waits between frames and for keys, and a page's
// main thread must not block; so the host's wait sleeps through Asyncify: the
// call stack unwinds back to the browser's event loop and is rewound when a
// key event or a timer wakes it. While the still picture waits for its key no
// timer is armed at all: only a key (or a new picture) wakes the machine.
//
// The page's script (page.js) calls the exported functions at the bottom; the
// imports it provides are in library.js.
#include <emscripten.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "hosts/host.h"
#include "hosts/run.h"
#include "machine/clock.h"
#include "machine/drive.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "presentation/presentation.h"

extern "C" {
// Sleeps until a key event, a new picture or `timeout_ms` (never, if negative).
void web_wait(double timeout_ms);
// Asks for one frame at the next animation frame; the page then calls vulqa_web_frame.
void web_request_frame();
}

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

// Ended from the page: a new picture is to run from the start. Not a program
// end: the run is dropped without an exit code.
struct Abandoned {};

// The key events the page took, waiting for the machine's next key test.
struct Page {
  // The picture the page was given; the emulated drive holds it under the
  // name the program opens.
  std::optional<std::vector<std::uint8_t>> picture;
  std::vector<KeyEvent> keys;
  bool abandon = false;
  std::uint32_t key_tests = 0;  // of every run so far: the cycling's steps, for measuring its speed
  WebScreen screen;
};
Page g_page;

class WebHost final : public Host {
 public:
  explicit WebHost(const HostStart& start) : adapter_(start.adapter), clock_(start.clock) { g_current = this; }
  ~WebHost() override { g_current = nullptr; }
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  static WebHost* Current() { return g_current; }

  void Show() override {
    if (frame_asked_ || !Changed()) return;
    frame_asked_ = true;
    web_request_frame();
  }

  Clock::Duration NextFrame() override { return clock_.Now() + kFrameInterval; }

  void Wait(Clock::Duration until) override {
    if (g_page.keys.empty()) {
      if (until == kNoDeadline) {
        web_wait(-1);
      } else if (const double ms = std::chrono::duration<double, std::milli>(until - clock_.Now()).count(); ms > 0) {
        web_wait(ms);
      }
    }
    CheckAbandoned();
  }

  void TakeKeys(Machine& machine, Clock::Duration /*until*/, bool wanted) override {
    CheckAbandoned();
    // The cycling's steps since the last look: each is one key test.
    if (!wanted) g_page.key_tests += static_cast<std::uint32_t>((machine.MachineTime() - counted_to_) / Machine::kKeyTestInterval);
    counted_to_ = machine.MachineTime();
    for (const KeyEvent& key : g_page.keys) machine.Press(key);
    g_page.keys.clear();
  }

  void DiscardKeys() override { g_page.keys.clear(); }

  // The text is in the adapter's text screen, and that is what the page shows.
  void ConsoleText(std::string_view) override {}

  void Finish() override {
    Draw();
    // The page keeps showing this last frame.
    frame_asked_ = true;
    web_request_frame();
  }

  // The adapter into g_page.screen, if it changed since the last time.
  void Draw() {
    frame_asked_ = false;
    WebScreen& screen = g_page.screen;
    const AdapterChanges::Change change = changes_.Since(adapter_);
    changes_.Drawn(adapter_);
    if (change.colours || change.pixels) {
      // 0xFFRRGGBB as the bytes R, G, B, A of a canvas's image data.
      std::array<std::uint32_t, 256> rgba = ColourTableRgb32(adapter_.Colours());
      for (std::uint32_t& v : rgba) v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      IndicesToRgb32(adapter_.FrameBuffer(), rgba, screen.pixels);
      ++screen.picture_serial;
    }
    if (change.text || change.mode) {
      const TextScreen& text = adapter_.Text();
      screen.mode = adapter_.Mode();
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

 private:
  bool Changed() const { return changes_.Since(adapter_).Any(); }

  static void CheckAbandoned() {
    if (g_page.abandon) throw Abandoned{};
  }

  // The loop runs the machine at the page's usual frame rate.
  static constexpr Clock::Duration kFrameInterval = std::chrono::microseconds(16'667);

  static inline WebHost* g_current = nullptr;
  const Vga& adapter_;
  Clock& clock_;
  Clock::Duration counted_to_{};
  bool frame_asked_ = false;
  AdapterChanges changes_;
};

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

// One run of the presenter, from the start: its exit code, or -1 when the
// page abandoned it.
EMSCRIPTEN_KEEPALIVE int vulqa_web_run() {
  g_page.keys.clear();
  g_page.abandon = false;
  vulqa::Clock clock = vulqa::Clock::Wall();
  vulqa::MemoryDrive drive;
  if (g_page.picture) drive.Add(vulqa::PictureFileName, *g_page.picture);
  try {
    vulqa::Machine machine(drive);
    vulqa::WebHost host(vulqa::HostStart{machine.Adapter(), clock});
    machine.SetOutput(&host);
    vulqa::Presentation presentation(machine);
    machine.Start(presentation.RunPresentation());
    // No break signal: in a page the break key comes as a key.
    return vulqa::RunToEnd(machine, host, clock);
  } catch (const vulqa::Abandoned&) {
    return -1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vulqa: %s\n", e.what());
    return 1;
  }
}

// A key event of the page: what it meant (see KeyMeaning). Keys for the PC
// wait for the machine; the page then wakes it.
EMSCRIPTEN_KEEPALIVE int vulqa_web_key(const char* key, const char* code, int modifiers) {
  return vulqa::MapKey(key, code, modifiers, g_page.keys);
}

// The running program is to stop at its next wait, without an exit code.
EMSCRIPTEN_KEEPALIVE void vulqa_web_abandon() { g_page.abandon = true; }

// How many key tests the machine made so far, one per step of the cycling.
EMSCRIPTEN_KEEPALIVE std::uint32_t vulqa_web_key_tests() { return g_page.key_tests; }

// The screen as it is now, for the page to draw.
EMSCRIPTEN_KEEPALIVE const vulqa::WebScreen* vulqa_web_frame() {
  if (vulqa::WebHost* host = vulqa::WebHost::Current()) host->Draw();
  return &g_page.screen;
}

}  // extern "C"
