// What to tell the user after the program's own error report, which stays
// exactly as the program wrote it ("Runtime error 002 at 0000:0110."): that
// line names a code, not the file, nor what to do about it. Every host takes
// its words from here: main on standard error and in the window's title, the
// web page in its status line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vulqa {

// What the host knows about the picture the program tried to show.
struct PictureFacts {
  enum class Kind { kUnknown, kFile, kFolder, kOther };
  // The absolute folder it was looked for in; empty where the picture was
  // handed in rather than looked for (the web page).
  std::string_view folder;
  // Its name as the user knows it: vulqa.v, or the file given to the page.
  std::string_view name;
  Kind kind = Kind::kUnknown;
  std::int64_t size = -1;   // in bytes, where known
  std::string_view sample;  // an installed sample picture to copy, or empty
  // The folder it was looked in has been deleted since (it has no name).
  bool folder_gone = false;
};

// One line (no line break) that says what happened to the picture and what
// to do, for an exit status that means the picture could not be shown: 2 (no
// file), 3 (a link that leads nowhere), 5 (not readable, a folder or no
// regular file) and 100 (too short). Empty for every other status.
std::string PictureHint(int exit_status, const PictureFacts& facts);

}  // namespace vulqa
