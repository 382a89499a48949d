// Fills in the shell completions of vulqa-convert from the table of kinds,
// at build time, so that they take the endings and --to's words the command
// takes: make_completions TEMPLATE OUTPUT [TEMPLATE OUTPUT]...
//   @INPUT_ENDINGS@   the endings read, without dots: v|png|jpg|jpeg|jpe
//   @OUTPUT_ENDINGS@  the endings written: v|png|gif|webp|mp4
//   @KINDS@           --to's words: v png gif webp mp4
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "convert/kinds.h"

namespace {

using vulqa::convert::Kind;
using vulqa::convert::Kinds;

std::string Endings(bool (*wanted)(const Kind&)) {
  std::string out;
  for (const Kind& kind : Kinds()) {
    if (!wanted(kind)) continue;
    for (const auto* list : {&kind.endings, &kind.also}) {
      for (std::string_view ending : *list) out += (out.empty() ? "" : "|") + std::string(ending.substr(1));
    }
  }
  return out;
}

void Replace(std::string& text, const std::string& name, const std::string& value) {
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fputs("usage: make_completions TEMPLATE OUTPUT [TEMPLATE OUTPUT]...\n", stderr);
    return 2;
  }
  std::string kinds;
  for (const Kind& kind : Kinds()) {
    if (kind.write != nullptr) kinds += (kinds.empty() ? "" : " ") + std::string(kind.name);
  }
  const std::string inputs = Endings([](const Kind& k) { return k.read != nullptr; });
  const std::string outputs = Endings([](const Kind& k) { return k.write != nullptr; });
  for (int i = 1; i + 1 < argc; i += 2) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "make_completions: cannot read %s\n", argv[i]);
      return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), {});
    Replace(text, "@INPUT_ENDINGS@", inputs);
    Replace(text, "@OUTPUT_ENDINGS@", outputs);
    Replace(text, "@KINDS@", kinds);
    std::ofstream out(argv[i + 1], std::ios::binary);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "make_completions: cannot write %s\n", argv[i + 1]);
      return 1;
    }
  }
  return 0;
}
