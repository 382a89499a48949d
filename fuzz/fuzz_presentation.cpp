// The whole program on the headless PC with virtual time: any picture file
// (none, a folder in its place, too short, whole, longer) with any palette
// and pixel bytes, and any script of keys at any times.
//
// Properties: the exit code and the console text are those the README's
// table gives: 2 with its error report when there is no file, 5 for a
// folder, 100 for a short file (nothing of it on the screen); otherwise the
// picture shows and the keys decide: the break key (03h, or the end of the
// input) before the cycling began is "^C" and 255 in the picture mode;
// a key then starts the cycling, and the next key ends it with the credit
// line alone on the first row of the text screen, exit code 0, or with
// "^C" after it and 255 when the break key came with that key or the input
// ended instead. An extended key (its second half waiting) ends the cycling
// at once.
//
// Only the folder in place of the picture needs the host's real files; every
// other case runs on the picture's bytes in memory.
//
// Uses: tests/headless_run.h (Folder, RunProgram), hosts/terminal/key_decoder.h to
// know the keys each script entry makes, presentation/presentation.h.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "hosts/terminal/key_decoder.h"
#include "machine/keyboard.h"
#include "tests/headless_run.h"

namespace vulqa::fuzz {
namespace {

using namespace std::chrono_literals;
using testing::Folder;
using testing::Outcome;

constexpr int kMostEntries = 12, kMostEntryBytes = 8;
const std::string kCredit = std::string(CreditLine) + "\n";

bool IsErrorReport(const std::string& console, const char* code) {
  // "Runtime error NNN at SSSS:OOOO.\n"
  const std::string head = std::string("Runtime error ") + code + " at ";
  if (console.size() != head.size() + 11 || !console.starts_with(head)) return false;
  for (std::size_t i = head.size(); i < head.size() + 9; ++i) {
    const char c = console[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i - head.size() == 4 ? c != ':' : !hex) return false;
  }
  return console.ends_with(".\n");
}

// What the keys of one script entry are, decoded as a terminal's bytes.
struct Group {
  std::vector<KeyEvent> events;
  bool HasBreak() const {
    for (const auto& e : events) {
      if (e.is_break) return true;
    }
    return false;
  }
};

}  // namespace
}  // namespace vulqa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vulqa;
  using namespace vulqa::fuzz;
  Input input(data, size);

  const int kind = input.Byte() % 8;
  std::optional<std::size_t> file_size;
  if (kind == 2 || kind == 3) file_size = input.Word() % 64768;
  if (kind >= 4) file_size = 64768 + input.Byte();
  std::vector<std::uint8_t> file(file_size.value_or(0));
  {
    // The palette any bytes at all, the pixels a pattern over every index.
    std::uint32_t seed = input.Word() | 1u;
    for (std::size_t i = 0; i < file.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      file[i] = i < 768 ? static_cast<std::uint8_t>(seed >> 16) : static_cast<std::uint8_t>((i * 7 + i / 320) ^ (seed >> 28));
    }
  }

  // The script: entries at times that are the same as the one before (read
  // together) or at least a millisecond later (eight key tests of the cycling).
  std::vector<HeadlessHost::Keystrokes> script;
  std::vector<Group> groups;  // the keys of the entries read together
  Clock::Duration at{};
  const int entries = input.Upto(kMostEntries);
  for (int k = 0; k < entries; ++k) {
    const std::uint8_t gap = input.Byte();
    std::string bytes = input.Bytes(static_cast<std::size_t>(input.Upto(kMostEntryBytes)));
    if (gap != 0 || groups.empty()) groups.emplace_back();
    at += std::chrono::milliseconds(gap == 0 ? 0 : 1 + gap % 32);
    KeyDecoder decoder;
    decoder.Feed(bytes, groups.back().events);
    decoder.Flush(groups.back().events);
    script.push_back({at, std::move(bytes)});
  }

  const Outcome out = [&] {
    if (kind != 1) return testing::RunProgram(file_size ? std::optional(file) : std::nullopt, script);
    static Folder folder;
    std::error_code ignored;
    std::filesystem::remove_all(folder.Picture(), ignored);
    std::filesystem::create_directory(folder.Picture());
    return testing::RunProgram(folder, script);
  }();
  const auto expect = [&](int status, const char* what) {
    Check(out.exit_status == status, [&] {
      return std::string(what) + ": exit code " + std::to_string(out.exit_status) + ", console \"" + out.console + "\"";
    });
  };
  const std::vector<std::uint8_t> black(FrameBufferSize, 0);

  if (!file_size) {
    expect(kind == 1 ? 5 : 2, kind == 1 ? "a folder in place of the picture" : "no picture");
    Check(IsErrorReport(out.console, kind == 1 ? "005" : "002"), "no error report for a missing or unreadable picture");
    Check(out.colours == Vga::DefaultPalette() && out.frame_buffer == black, "the screen is not black in the default colours");
    return 0;
  }
  if (*file_size < 64768) {
    expect(100, "a short picture");
    Check(IsErrorReport(out.console, "100"), "no error report for a short picture");
    Check(out.mode == PictureMode && out.frame_buffer == black, "something of a short picture is shown");
    return 0;
  }
  Check(std::equal(out.frame_buffer.begin(), out.frame_buffer.end(), file.begin() + 768), "the picture is not shown");

  // The first keys the key wait reads: the first entries that make any.
  std::size_t first = 0;
  while (first < groups.size() && groups[first].events.empty()) ++first;
  if (first == groups.size() || groups[first].HasBreak()) {
    expect(255, "the break key at the key wait");
    Check(out.console == "^C\n", "the break key at the key wait does not say ^C");
    Check(out.mode == PictureMode, "the break key at the key wait leaves the picture mode");
    return 0;
  }
  // The cycling ends at once when a key is waiting: the rest of the first
  // keys, or the second half of an extended key.
  const KeyWord key = groups[first].events.front().word;
  bool break_at_end = false;
  if (KeyCharacter(key) != 0 && groups[first].events.size() == 1) {
    std::size_t next = first + 1;
    while (next < groups.size() && groups[next].events.empty()) ++next;
    break_at_end = next == groups.size() || groups[next].HasBreak();
  }
  Check(out.mode == ColourTextMode && !out.rows.empty() && out.rows[0] == CreditLine, "the credit line is not on the text screen");
  if (break_at_end) {
    expect(255, "the break key ending the cycling");
    Check(out.console == kCredit + "^C\n", "the break key ending the cycling does not say ^C after the credit line");
  } else {
    expect(0, "a key ending the cycling");
    Check(out.console == kCredit, "a key ending the cycling does not leave the credit line alone");
  }
  return 0;
}
