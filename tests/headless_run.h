// Runs the whole program on the headless host with virtual time: the picture
// file's bytes (or a folder of its own with whatever a test puts there, for
// the host's errors), a script of keys, and a snapshot of the emulated PC as
// the program left it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hosts/folder_drive.h"
#include "hosts/headless/run.h"
#include "machine/drive.h"
#include "machine/machine.h"
#include "presentation/presentation.h"

namespace vulqa::testing {

using namespace std::chrono_literals;

// A picture file's bytes: palette entry e is (e, 63 - e % 64, e * 7) mod 64
// (so most entries differ), pixel k is k mod 253 + 1 (every index but 0 and 255).
inline std::vector<std::uint8_t> PictureBytes(std::size_t size = 64768) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    if (i < 768) {
      const std::size_t entry = i / 3;
      const std::size_t component = i % 3;
      bytes[i] = static_cast<std::uint8_t>((component == 0 ? entry : component == 1 ? 63 - entry % 64 : entry * 7) % 64);
    } else {
      bytes[i] = static_cast<std::uint8_t>((i - 768) % 253 + 1);
    }
  }
  return bytes;
}

inline ColourTable PaletteOf(const std::vector<std::uint8_t>& bytes) {
  ColourTable table{};
  for (std::size_t e = 0; e < 256; ++e) {
    table[e] = Colour{static_cast<std::uint8_t>(bytes[e * 3] & 0x3F), static_cast<std::uint8_t>(bytes[e * 3 + 1] & 0x3F),
                      static_cast<std::uint8_t>(bytes[e * 3 + 2] & 0x3F)};
  }
  return table;
}

// A private folder for one run, removed afterwards: for what only real files
// do (folders, named pipes, permissions).
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vulqa-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::permissions(path_ / PictureFileName, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path Picture() const { return path_ / PictureFileName; }
  void Write(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(Picture(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::filesystem::path path_;
};

// What the emulated PC looked like when the program ended.
struct Outcome {
  int exit_status = -1;
  std::string console;
  std::uint8_t mode = 0;
  ColourTable colours{};
  std::vector<std::uint8_t> frame_buffer;
  std::vector<std::string> rows;  // the text screen, row by row
  int cursor_column = 0, cursor_row = 0;
  std::uint8_t row0_attribute = 0, start_attribute = 0;
  Clock::Duration machine_time{};
};

inline Outcome RunProgram(HeadlessSetup setup) {
  Outcome outcome;
  setup.console = [&](std::string_view text) { outcome.console += text; };
  outcome.exit_status = RunHeadless(std::move(setup), [&](const Machine& machine) {
    const Vga& vga = machine.Adapter();
    outcome.mode = vga.Mode();
    outcome.colours = vga.Colours();
    outcome.frame_buffer.assign(vga.FrameBuffer().begin(), vga.FrameBuffer().end());
    for (int row = 0; row < vga.Text().Rows(); ++row) outcome.rows.push_back(vga.Text().RowText(row));
    outcome.cursor_column = vga.Text().CursorColumn();
    outcome.cursor_row = vga.Text().CursorRow();
    outcome.row0_attribute = vga.Text().At(0, 0).attribute;
    outcome.start_attribute = machine.StartAttribute();
    outcome.machine_time = machine.MachineTime();
  });
  return outcome;
}

// The program with `picture` as its file (none: no file at all).
inline Outcome RunProgram(std::optional<std::vector<std::uint8_t>> picture, std::vector<Keystrokes> script) {
  return RunProgram({.picture = std::move(picture), .keys = std::move(script)});
}

// The program on the host's files in `folder`.
inline Outcome RunProgram(const Folder& folder, std::vector<Keystrokes> script) {
  FolderDrive drive(folder.Path().string());
  return RunProgram({.keys = std::move(script), .drive = &drive});
}

}  // namespace vulqa::testing
