// The libretro core as a front end drives it: content of any length (none,
// cut short, whole, longer) given as bytes or as a file's path, then a script
// of keyboard events (any key code, character and modifiers, down or up), the
// RetroPad's buttons, frames, restarts and a second load.
//
// Properties: a load takes any content and refuses only when told of none;
// every frame hands the front end one picture, of the size of the geometry
// it was last given (none for a frame the front end may repeat), its rows
// the picture's width apart, and one frame's silence; the ending is told
// once for each start of the program.
//
// Uses: the core's retro_* entry points (hosts/libretro/libretro.cpp, built
// in), hosts/libretro/session.h for the picture's length.
#include <libretro.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "hosts/libretro/session.h"

namespace vulqa::fuzz {
namespace {

struct FrontEnd {
  bool can_dupe = false;
  unsigned width = 0, height = 0;  // the geometry the core last gave
  int frames = 0, sounds = 0, messages = 0;
  retro_keyboard_event_t keyboard = nullptr;  // the core's keyboard callback
} front;

// The core's log, kept quiet: the refusals it writes are expected here.
void RETRO_CALLCONV Log(retro_log_level, const char*, ...) {}

bool RETRO_CALLCONV Environment(unsigned command, void* data) {
  switch (command) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE: static_cast<retro_log_callback*>(data)->log = Log; return true;
    case RETRO_ENVIRONMENT_GET_CAN_DUPE: *static_cast<bool*>(data) = front.can_dupe; return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      return *static_cast<const retro_pixel_format*>(data) == RETRO_PIXEL_FORMAT_XRGB8888;
    case RETRO_ENVIRONMENT_SET_GEOMETRY: {
      const auto* geometry = static_cast<const retro_game_geometry*>(data);
      Check(geometry->base_width <= geometry->max_width && geometry->base_height <= geometry->max_height,
            "a geometry larger than its most");
      front.width = geometry->base_width;
      front.height = geometry->base_height;
      return true;
    }
    case RETRO_ENVIRONMENT_SET_MESSAGE:
      Check(static_cast<const retro_message*>(data)->msg != nullptr, "a message without text");
      ++front.messages;
      return true;
    case RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK:
      front.keyboard = static_cast<const retro_keyboard_callback*>(data)->callback;
      return true;
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS: return true;
    default: return false;
  }
}

void RETRO_CALLCONV Video(const void* pixels, unsigned width, unsigned height, size_t pitch) {
  Check(pixels != nullptr || front.can_dupe, "a frame to repeat for a front end that cannot");
  Check(width == front.width && height == front.height, [&] {
    return "a frame of " + std::to_string(width) + " x " + std::to_string(height) + " where the geometry is " +
           std::to_string(front.width) + " x " + std::to_string(front.height);
  });
  Check(pitch == std::size_t{width} * 4, "a pitch that is not the width's");
  if (pixels != nullptr) {
    // Every byte of it is read, as a front end's copy does.
    std::vector<std::uint8_t> copy(pitch * height);
    std::memcpy(copy.data(), pixels, copy.size());
  }
  ++front.frames;
}

std::size_t RETRO_CALLCONV Audio(const std::int16_t* samples, size_t frames) {
  Check(samples != nullptr && frames == 630, "not one frame's sound");
  ++front.sounds;
  return frames;
}

std::uint16_t buttons = 0;
void RETRO_CALLCONV Poll() {}
std::int16_t RETRO_CALLCONV State(unsigned port, unsigned device, unsigned, unsigned id) {
  if (port != 0 || device != RETRO_DEVICE_JOYPAD || id > 15) return 0;
  return static_cast<std::int16_t>(buttons >> id & 1);
}

// The content: the input's bytes, cut short or made up to a whole picture
// (and beyond) by repeating them.
std::vector<std::uint8_t> Content(Input& input) {
  const int shape = input.Upto(3);
  const int length = input.Word();
  const std::string bytes = input.Bytes(static_cast<std::size_t>(input.Upto(255)));
  std::size_t size = static_cast<std::size_t>(length) % (PictureBytesRead + 1);
  if (shape == 1) size = PictureBytesRead;
  if (shape == 2) size = PictureBytesRead + 1 + static_cast<std::size_t>(length % 64);
  std::vector<std::uint8_t> content(size);
  for (std::size_t i = 0; i < size; ++i) content[i] = bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[i % bytes.size()]);
  return content;
}

// Loads the content as bytes, or through a file that holds them.
bool Load(const std::vector<std::uint8_t>& content, bool by_path) {
  if (!by_path) {
    // An empty content is still content: a pointer to no bytes, never null.
    static const std::uint8_t kNothing = 0;
    retro_game_info game{nullptr, content.empty() ? &kNothing : content.data(), content.size(), nullptr};
    return retro_load_game(&game);
  }
  const int fd = memfd_create("fuzz.v", MFD_CLOEXEC);
  Check(fd >= 0, "no memory file for the content");
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    Check(n > 0, "the content cannot be written to its memory file");
    written += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  retro_game_info game{path.c_str(), nullptr, 0, nullptr};
  const bool loaded = retro_load_game(&game);
  close(fd);
  return loaded;
}

void Start(Input& input) {
  front.width = front.height = 0;
  front.messages = 0;
  const bool by_path = (input.Byte() & 1) != 0;
  Check(Load(Content(input), by_path), "the core refuses content");
  retro_system_av_info info{};
  retro_get_system_av_info(&info);
  front.width = info.geometry.base_width;
  front.height = info.geometry.base_height;
}

constexpr int kMostFrames = 60, kMostSteps = 48;

}  // namespace
}  // namespace vulqa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vulqa;
  using namespace vulqa::fuzz;
  static const bool once = [] {
    retro_set_environment(Environment);
    retro_set_video_refresh(Video);
    retro_set_audio_sample_batch(Audio);
    retro_set_input_poll(Poll);
    retro_set_input_state(State);
    retro_init();
    return true;
  }();
  (void)once;
  Input input(data, size);
  front = FrontEnd{};
  buttons = 0;
  front.can_dupe = (input.Byte() & 1) != 0;
  Check(!retro_load_game(nullptr), "the core takes no content");
  Start(input);

  int frames = 0;
  for (int step = 0; step < kMostSteps && input.Left() > 0 && frames < kMostFrames; ++step) {
    switch (input.Upto(5)) {
      case 0:
      case 1: {
        // Into the core's keyboard callback, as the front end calls it.
        const unsigned keycode = input.Word() % RETROK_LAST;
        const std::uint32_t character = input.Byte() & 0x80 ? input.Word() | std::uint32_t{input.Word()} << 16 : input.Byte();
        const std::uint16_t modifiers = input.Word();
        Check(front.keyboard != nullptr, "a loaded core gave no keyboard callback");
        front.keyboard(input.Byte() & 1, keycode, character, modifiers);
        break;
      }
      case 2: buttons = input.Word(); break;
      case 3: {
        const int n = 1 + input.Upto(15);
        for (int i = 0; i < n && frames < kMostFrames; ++i, ++frames) {
          const int before = front.frames, sounds = front.sounds;
          retro_run();
          Check(front.frames == before + 1 && front.sounds == sounds + 1, "a frame without one picture and one sound");
        }
        break;
      }
      case 4:
        retro_reset();
        front.messages = 0;
        break;
      case 5:
        retro_unload_game();
        Start(input);
        break;
    }
    Check(front.messages <= 1, "the ending told more than once for one start");
  }
  retro_unload_game();
  return 0;
}
