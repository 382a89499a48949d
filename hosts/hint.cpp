#include "hosts/hint.h"

#include "common/printable.h"

namespace vulqa {

namespace {

// The one way to a picture of one's own, from any JPEG or PNG.
constexpr std::string_view kMakeOne = "vulqa-convert IMAGE vulqa.v";

std::string Where(const PictureFacts& facts) {
  std::string where(facts.folder);
  if (!where.empty() && where.back() != '/') where += '/';
  return where + std::string(facts.name);
}

// How to get a picture where the program looks for one: `there`, a folder
// the words have named, or wherever it is started.
std::string WhatToDo(const PictureFacts& facts, bool there) {
  std::string words = std::string("make one") + (there ? " there" : "") + " with " + std::string(kMakeOne) +
                      " (IMAGE a JPEG or PNG file)";
  if (there && !facts.sample.empty()) words += ", or copy the sample " + std::string(facts.sample) + " there";
  return words;
}

std::string WhatToDo(const PictureFacts& facts) { return WhatToDo(facts, !facts.folder.empty()); }

}  // namespace

std::string PictureHint(int exit_status, const PictureFacts& given) {
  // The names come from outside (a folder's name, a file given to the page)
  // and the line goes to a terminal: they are shown with no control in them.
  const std::string folder = Printable(given.folder);
  const std::string name = Printable(given.name);
  PictureFacts facts = given;
  facts.folder = folder;
  facts.name = name;
  const std::string where = Where(facts);
  switch (exit_status) {
    case 2:
      if (facts.folder_gone) {
        return "there is no " + std::string(facts.name) +
               ": the folder vulqa was started in has been deleted; cd to a folder that holds one and start vulqa "
               "there, or " + WhatToDo(facts, true);
      }
      if (facts.folder.empty()) return "there is no picture: " + WhatToDo(facts);
      return "there is no " + std::string(facts.name) + " in " + std::string(facts.folder) + ": " + WhatToDo(facts);
    case 3:
      return where + " is a link that leads to no file: " + WhatToDo(facts);
    case 5:
      switch (facts.kind) {
        case PictureFacts::Kind::kFolder:
          return where + " is a folder, not a picture: move it aside and " + WhatToDo(facts);
        case PictureFacts::Kind::kOther:
          return where + " is not a regular file: move it aside and " + WhatToDo(facts);
        case PictureFacts::Kind::kFile:
        case PictureFacts::Kind::kUnknown:
          break;
      }
      return "you may not read " + where + ": its owner can let you with chmod a+r " + std::string(facts.name) +
             " (and its folder must let you in)";
    case 100: {
      std::string words = where + " is too short for a picture";
      if (facts.size >= 0) words += " (" + std::to_string(facts.size) + (facts.size == 1 ? " byte)" : " bytes)");
      return words + ": a picture is 64768 bytes, a palette of 768 and then 64000 pixels; " + WhatToDo(facts);
    }
    default:
      return {};
  }
}

}  // namespace vulqa
