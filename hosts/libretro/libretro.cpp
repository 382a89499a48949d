// The libretro core: the entry points a front end (RetroArch, Kodi) calls.
// The front end owns the loop and calls retro_run once a frame; each call
// hands the program the keys that came in, runs it for a seventieth of a
// second of machine time and passes on the screen if the adapter changed.
//
// One content is loaded at a time; the core's state lives from
// retro_load_game to retro_unload_game (or retro_deinit).
#include <fcntl.h>
#include <libretro.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/printable.h"
#include "hosts/host.h"
#include "hosts/libretro/keys.h"
#include "hosts/libretro/screen.h"
#include "hosts/libretro/session.h"

#ifndef VULQA_VERSION
#error "the build gives the core its version"
#endif

namespace vulqa {
namespace {

// The front end's samples a second: silence, so that a front end pacing
// itself by its sound device runs the core at its own frame rate.
constexpr int kSampleRate = 44100;
constexpr std::size_t kSamplesAFrame = kSampleRate / FramesPerSecond;  // 630, exactly
static_assert(kSampleRate % FramesPerSecond == 0);
// A still screen is handed over again each second: a front end that starts
// its video anew (RetroArch toggling full screen) keeps no frame for the
// duplicates to repeat, and would show black until the screen changed (at
// the end, never).
constexpr int kFramesBetweenStillFrames = FramesPerSecond;

retro_environment_t environment = nullptr;
retro_video_refresh_t video_refresh = nullptr;
retro_audio_sample_batch_t audio_batch = nullptr;
retro_input_poll_t input_poll = nullptr;
retro_input_state_t input_state = nullptr;
retro_log_printf_t log_printf = nullptr;

void Log(retro_log_level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(retro_log_level level, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (log_printf != nullptr) {
    log_printf(level, "[vulqa] %s\n", line);
  } else if (level >= RETRO_LOG_WARN) {
    std::fprintf(stderr, "[vulqa] %s\n", line);
  }
}

// A message for the player, shown over the screen by the front end.
void Tell(const std::string& text) {
  const retro_message message{text.c_str(), static_cast<unsigned>(FramesPerSecond * 6)};
  if (environment != nullptr) environment(RETRO_ENVIRONMENT_SET_MESSAGE, const_cast<retro_message*>(&message));
}

// The keyboard callback's events, kept until the next frame takes them. The
// API does not say on which thread a front end calls it.
struct KeyboardQueue {
  std::mutex lock;
  std::vector<KeyEvent> keys;
  bool pressed = false;  // a key went down, whether or not it gave the PC one
};
KeyboardQueue keyboard;

// Everything of one loaded content.
struct Content {
  std::vector<std::uint8_t> picture;
  std::optional<Session> session;
  // Two screens, drawn in turn: the front end may still read the frame it
  // was handed last (RetroArch takes a screenshot from it in a thread of its
  // own) while the next is drawn.
  std::array<ScreenImage, 2> screens;
  int shown = 0;  // the one handed over last
  AdapterChanges changes;
  PadKeys pad;
  bool announced = false;  // the ending has been told and drawn
  int since_handed = 0;    // frames since the last one handed over with its pixels
  unsigned width = 0, height = 0;  // the geometry the front end was last given
  std::array<std::int16_t, kSamplesAFrame * 2> silence{};

  void Start() {
    session.emplace(picture);
    changes = AdapterChanges{};
    pad.Forget();
    announced = false;
    std::lock_guard<std::mutex> hold(keyboard.lock);
    keyboard.keys.clear();
    keyboard.pressed = false;
  }
};
std::optional<Content> content;
bool can_dupe = false;

void RETRO_CALLCONV KeyboardEvent(bool down, unsigned keycode, std::uint32_t character, std::uint16_t modifiers) {
  std::lock_guard<std::mutex> hold(keyboard.lock);
  MapRetroKey(down, keycode, character, modifiers, keyboard.keys);
  if (down) keyboard.pressed = true;
}

std::uint16_t PadButtons() {
  std::uint16_t buttons = 0;
  for (unsigned id = 0; id <= RETRO_DEVICE_ID_JOYPAD_R3; ++id) {
    if (input_state(0, RETRO_DEVICE_JOYPAD, 0, id) != 0) buttons = static_cast<std::uint16_t>(buttons | 1u << id);
  }
  return buttons;
}

void SetGeometry(unsigned width, unsigned height) {
  retro_game_geometry geometry{width, height, TextScreenWidth, TextScreenHeight, 4.0f / 3.0f};
  environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry);
  content->width = width;
  content->height = height;
}

// The picture file's bytes as far as the program reads them, from the
// content's path; an error for the player when it cannot be read. The file
// is only read from, so the results of its closes are not looked at: they
// can lose nothing. It is opened without waiting, so that a named pipe with
// no writer is refused like any other non-file instead of stopping the front
// end, and a terminal named as content never becomes the front end's own.
// Its name is said with its controls spelt out: the log may be a terminal.
std::optional<std::vector<std::uint8_t>> ReadPicture(const char* path, std::string& error) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + Printable(path) + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = Printable(path) + " is not a file: choose a picture file (.v)";
    close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(PictureBytesRead);
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + Printable(path) + ": " + std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  close(fd);
  bytes.resize(have);
  return bytes;
}

}  // namespace
}  // namespace vulqa

using namespace vulqa;

RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }

RETRO_API void retro_set_environment(retro_environment_t callback) {
  environment = callback;
  retro_log_callback logging{};
  // RetroArch calls this more than once, and only the first environment
  // (the one the core is loaded with) gives a log.
  if (environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging) && logging.log != nullptr) log_printf = logging.log;
}
RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback) { video_refresh = callback; }
RETRO_API void retro_set_audio_sample(retro_audio_sample_t) {}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t callback) { audio_batch = callback; }
RETRO_API void retro_set_input_poll(retro_input_poll_t callback) { input_poll = callback; }
RETRO_API void retro_set_input_state(retro_input_state_t callback) { input_state = callback; }

RETRO_API void retro_init(void) {}
RETRO_API void retro_deinit(void) { content.reset(); }

RETRO_API void retro_get_system_info(retro_system_info* info) {
  *info = retro_system_info{};
  info->library_name = "vulqa";
  info->library_version = VULQA_VERSION;
  info->valid_extensions = "v";
  // The core reads the file itself, as far as the program does, so that an
  // empty or short file reaches the program and gives its error report.
  info->need_fullpath = true;
  info->block_extract = false;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info* info) {
  *info = retro_system_av_info{};
  // The program sets the picture mode first thing; asked again later, the
  // size of what shows now. The text screen is the largest the core shows.
  unsigned width = PictureWidth, height = PictureHeight;
  if (content && content->width != 0) {
    width = content->width;
    height = content->height;
  } else if (content) {
    content->width = width;
    content->height = height;
  }
  info->geometry = {width, height, TextScreenWidth, TextScreenHeight, 4.0f / 3.0f};
  info->timing.fps = FramesPerSecond;
  info->timing.sample_rate = kSampleRate;
}

RETRO_API void retro_set_controller_port_device(unsigned, unsigned) {}

RETRO_API bool retro_load_game(const retro_game_info* game) {
  if (game == nullptr || (game->path == nullptr && game->data == nullptr)) {
    Log(RETRO_LOG_ERROR, "no picture given: load a picture file (.v) with the core");
    return false;
  }
  retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
  if (!environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
    Log(RETRO_LOG_ERROR, "the front end cannot show 32-bit pixels (XRGB8888), which this core needs");
    return false;
  }
  std::vector<std::uint8_t> picture;
  if (game->data != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(game->data);
    picture.assign(bytes, bytes + std::min(game->size, PictureBytesRead));
  } else {
    std::string error;
    std::optional<std::vector<std::uint8_t>> read = ReadPicture(game->path, error);
    if (!read) {
      Log(RETRO_LOG_ERROR, "%s", error.c_str());
      Tell("vulqa: " + error);
      return false;
    }
    picture = std::move(*read);
  }

  bool dupe = false;
  can_dupe = environment(RETRO_ENVIRONMENT_GET_CAN_DUPE, &dupe) && dupe;
  retro_keyboard_callback callback{KeyboardEvent};
  environment(RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK, &callback);
  static const retro_input_descriptor kDescriptors[] = {
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "Space"},
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_START, "Enter (with Select: Ctrl+Break)"},
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, "Esc"},
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "With Start: Ctrl+Break"},
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, "Up"},
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, "Down"},
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "Left"},
      {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, "Right"},
      {0, 0, 0, 0, nullptr},
  };
  environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, const_cast<retro_input_descriptor*>(kDescriptors));

  content.emplace();
  content->picture = std::move(picture);
  content->Start();
  return true;
}

RETRO_API bool retro_load_game_special(unsigned, const retro_game_info*, size_t) { return false; }

RETRO_API void retro_unload_game(void) { content.reset(); }

// Restart: the program from the beginning on the same picture.
RETRO_API void retro_reset(void) {
  if (content) content->Start();
}

RETRO_API void retro_run(void) {
  if (!content) return;
  Content& run = *content;
  input_poll();

  std::vector<KeyEvent> keys;
  bool keyboard_pressed = false;
  {
    std::lock_guard<std::mutex> hold(keyboard.lock);
    keys.swap(keyboard.keys);
    keyboard_pressed = keyboard.pressed;
    keyboard.pressed = false;
  }
  run.pad.Update(PadButtons(), keyboard_pressed, keys);

  Session& session = *run.session;
  if (!session.ExitStatus()) {
    for (const KeyEvent& key : keys) session.Press(key);
    session.RunFrame();
  }

  std::string status;
  bool redraw = run.changes.Since(session.Adapter()).Any();
  if (const std::optional<int> exit_status = session.ExitStatus()) {
    status = EndingText(*exit_status);
    if (!run.announced) {
      run.announced = true;
      redraw = true;
      Log(RETRO_LOG_INFO, "%s", status.c_str());
      Tell("vulqa: " + status + ". Restart runs it again.");
    }
  }
  if (redraw) run.shown = 1 - run.shown;
  ScreenImage& screen = run.screens[static_cast<std::size_t>(run.shown)];
  if (redraw) {
    screen.Draw(session.Adapter(), status);
    run.changes.Drawn(session.Adapter());
    const auto width = static_cast<unsigned>(screen.Width());
    const auto height = static_cast<unsigned>(screen.Height());
    if (width != run.width || height != run.height) SetGeometry(width, height);
    video_refresh(screen.Pixels(), width, height, screen.Pitch());
    run.since_handed = 0;
  } else if (can_dupe && ++run.since_handed < kFramesBetweenStillFrames) {
    video_refresh(nullptr, run.width, run.height, screen.Pitch());
  } else {
    video_refresh(screen.Pixels(), run.width, run.height, screen.Pitch());
    run.since_handed = 0;
  }
  audio_batch(run.silence.data(), kSamplesAFrame);
}

// The program's state is its stack of waiting routines: there are no save states.
RETRO_API size_t retro_serialize_size(void) { return 0; }
RETRO_API bool retro_serialize(void*, size_t) { return false; }
RETRO_API bool retro_unserialize(const void*, size_t) { return false; }

RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}

RETRO_API unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }
RETRO_API void* retro_get_memory_data(unsigned) { return nullptr; }
RETRO_API size_t retro_get_memory_size(unsigned) { return 0; }
