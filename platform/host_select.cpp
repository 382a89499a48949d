#include "platform/host_select.h"

#include <unistd.h>

#include <string_view>

#include "platform/host_headless.h"

namespace vulqa {

std::unique_ptr<Host> MakeHost(const char* display_setting, std::string& error) {
  const std::string_view setting = display_setting == nullptr ? "" : display_setting;
  if (setting.empty() || setting == "none") return std::make_unique<HeadlessHost>(STDIN_FILENO);
  error = "VULQA_DISPLAY must be none, not \"" + std::string(setting) + "\"";
  return nullptr;
}

}  // namespace vulqa
