// A libretro front end of the tests' own: it loads the built core with
// dlopen, as RetroArch does, calls its retro_* entry points, keeps every
// frame, message and geometry the core hands back (and checks that a frame
// is still whole when the next comes), and feeds keys through the keyboard
// callback and buttons through the RetroPad's state.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libretro.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "hosts/libretro/font.h"

namespace vulqa::testing {

class FrontEnd {
 public:
  struct Options {
    bool can_dupe = true;
    // Set the environment again after the first, as RetroArch does, and
    // give no log that second time (RetroArch's does not).
    bool second_environment_without_log = false;
    // What a lesser front end refuses: the 32-bit pixels, a keyboard callback.
    bool takes_xrgb8888 = true;
    bool takes_keyboard = true;
  };
  struct Frame {
    unsigned width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(unsigned x, unsigned y) const { return pixels[y * width + x] & 0xFFFFFF; }
  };

  FrontEnd() : FrontEnd(Options{}) {}
  explicit FrontEnd(Options options) : options_(options) {
    handle_ = dlopen(VULQA_LIBRETRO_CORE, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load the core: ") + dlerror());
    Bind(api_version, "retro_api_version");
    Bind(set_environment, "retro_set_environment");
    Bind(set_video_refresh, "retro_set_video_refresh");
    Bind(set_audio_sample, "retro_set_audio_sample");
    Bind(set_audio_sample_batch, "retro_set_audio_sample_batch");
    Bind(set_input_poll, "retro_set_input_poll");
    Bind(set_input_state, "retro_set_input_state");
    Bind(init, "retro_init");
    Bind(deinit, "retro_deinit");
    Bind(get_system_info, "retro_get_system_info");
    Bind(get_system_av_info, "retro_get_system_av_info");
    Bind(load_game, "retro_load_game");
    Bind(unload_game, "retro_unload_game");
    Bind(run, "retro_run");
    Bind(reset, "retro_reset");
    Bind(serialize_size, "retro_serialize_size");
    Bind(serialize, "retro_serialize");
    current_ = this;
    set_environment(&Environment);
    if (options_.second_environment_without_log) {
      log_offered_ = false;
      set_environment(&Environment);
    }
    set_video_refresh(&VideoRefresh);
    set_audio_sample([](std::int16_t, std::int16_t) {});
    set_audio_sample_batch(&AudioBatch);
    set_input_poll([] { ++current_->polls; });
    set_input_state(&InputState);
    init();
    get_system_info(&info);
  }
  ~FrontEnd() {
    if (loaded_) unload_game();
    deinit();
    current_ = nullptr;
    dlclose(handle_);
  }
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // retro_load_game on a path, as RetroArch gives content to a core that
  // wants its path; then the audio and video settings, as it asks for them.
  bool Load(const std::string& path) {
    retro_game_info game{path.c_str(), nullptr, 0, nullptr};
    return Loaded(load_game(&game));
  }
  // The content as bytes in memory, as a front end that gives no path does.
  bool LoadBytes(const std::vector<std::uint8_t>& bytes) {
    retro_game_info game{nullptr, bytes.data(), bytes.size(), nullptr};
    return Loaded(load_game(&game));
  }
  void Unload() {
    unload_game();
    loaded_ = false;
    last_data_ = nullptr;  // the content's frames are gone with it
  }

  void Run(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      run();
      ++frames_run;
    }
  }
  // A key pressed and released through the keyboard callback.
  void Type(unsigned keycode, std::uint32_t character, std::uint16_t modifiers = 0) {
    ASSERT_NE(keyboard_, nullptr) << "the core asked for no keyboard";
    keyboard_(true, keycode, character, modifiers);
    keyboard_(false, keycode, 0, modifiers);
  }
  // The RetroPad's buttons held from now on (bit n for button n).
  void Hold(std::uint16_t buttons) { buttons_ = buttons; }

  // The text of a row of the last frame, read back through the font: over
  // the picture in 40 cells of 8 x 8, on the text screen in 80 cells of 9 x 16,
  // where the cursor (scan lines 13 and 14 of a blank cell) reads as '_'.
  std::string Row(int row) const {
    const bool text = last.width == 720;
    const unsigned cell_width = text ? 9 : 8, cell_height = text ? 16 : 8;
    std::string line;
    for (unsigned column = 0; column < last.width / cell_width; ++column) {
      const unsigned x0 = column * cell_width, y0 = static_cast<unsigned>(row) * cell_height;
      // The top left pixel is background in every character read here.
      const std::uint32_t background = last.At(x0, y0);
      std::array<std::uint8_t, 16> bits{};
      for (unsigned y = 0; y < cell_height; ++y) {
        for (unsigned x = 0; x < 8; ++x) {
          if (last.At(x0 + x, y0 + y) != background) bits[y] = static_cast<std::uint8_t>(bits[y] | 0x80 >> x);
        }
      }
      char found = '?';
      std::array<std::uint8_t, 16> cursor{};
      cursor[13] = cursor[14] = 0xFF;
      if (text && bits == cursor) found = '_';
      for (int c = ' '; c <= '~' && found == '?'; ++c) {
        const auto& glyph = TextFont[static_cast<std::size_t>(c)];
        bool same = true;
        for (unsigned y = 0; y < cell_height && same; ++y) {
          const std::uint8_t want = text ? glyph[y] : static_cast<std::uint8_t>(glyph[2 * y] | glyph[2 * y + 1]);
          same = want == bits[y];
        }
        if (same) {
          found = static_cast<char>(c);
          break;
        }
      }
      line.push_back(found);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }

  // The exit code the core told, from its message; none if it told none.
  std::optional<int> ToldExitCode() const {
    static const std::regex code("exit code ([0-9]+)");
    std::optional<int> told;
    for (const std::string& message : messages) {
      std::smatch match;
      if (std::regex_search(message, match, code)) told = std::stoi(match[1]);
    }
    return told;
  }

  retro_system_info info{};
  retro_system_av_info av{};
  Frame last;                           // the last frame handed over with its pixels
  std::vector<Frame> picture_frames;    // every 320 x 200 frame with pixels, in order
  int frames_run = 0, frames_with_pixels = 0, duplicates = 0, polls = 0;
  std::size_t samples = 0;
  std::vector<retro_game_geometry> geometries;  // every SET_GEOMETRY
  std::vector<std::string> messages, log;
  std::optional<retro_pixel_format> pixel_format;

 private:
  template <typename F>
  void Bind(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(handle_, name));
    if (function == nullptr) throw std::runtime_error(std::string("the core has no ") + name);
  }

  bool Loaded(bool loaded) {
    loaded_ = loaded;
    last_data_ = nullptr;
    if (loaded) get_system_av_info(&av);
    return loaded;
  }

  static void RETRO_CALLCONV Log(retro_log_level, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    current_->log.emplace_back(line);
  }

  static bool RETRO_CALLCONV Environment(unsigned command, void* data) {
    FrontEnd& self = *current_;
    switch (command) {
      case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        if (!self.log_offered_) return false;
        static_cast<retro_log_callback*>(data)->log = &Log;
        return true;
      case RETRO_ENVIRONMENT_GET_CAN_DUPE:
        *static_cast<bool*>(data) = self.options_.can_dupe;
        return true;
      case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
        if (!self.options_.takes_xrgb8888) return false;
        self.pixel_format = *static_cast<const retro_pixel_format*>(data);
        return true;
      case RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK:
        if (!self.options_.takes_keyboard) return false;
        self.keyboard_ = static_cast<const retro_keyboard_callback*>(data)->callback;
        return true;
      case RETRO_ENVIRONMENT_SET_GEOMETRY:
        self.geometries.push_back(*static_cast<const retro_game_geometry*>(data));
        return true;
      case RETRO_ENVIRONMENT_SET_MESSAGE:
        self.messages.emplace_back(static_cast<const retro_message*>(data)->msg);
        return true;
      case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
        return true;
      default:
        return false;
    }
  }

  static void RETRO_CALLCONV VideoRefresh(const void* data, unsigned width, unsigned height, size_t pitch) {
    FrontEnd& self = *current_;
    if (data == nullptr) {
      EXPECT_TRUE(self.options_.can_dupe) << "a duplicate frame to a front end that takes none";
      ++self.duplicates;
      return;
    }
    ++self.frames_with_pixels;
    const auto read = [&](const void* from, unsigned w, unsigned h, size_t p) {
      Frame frame{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h)};
      for (unsigned y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(from) + y * p);
        std::copy(row, row + w, frame.pixels.begin() + static_cast<std::ptrdiff_t>(y * w));
      }
      return frame;
    };
    // RetroArch reads a frame again after it was handed over (a screenshot,
    // in a thread of its own): it must still be there when the next comes.
    if (self.last_data_ != nullptr) {
      EXPECT_EQ(read(self.last_data_, self.last.width, self.last.height, self.last_pitch_).pixels, self.last.pixels)
          << "frame " << self.frames_with_pixels - 1 << " was drawn over before the next was handed over";
    }
    Frame frame = read(data, width, height, pitch);
    self.last_data_ = data;
    self.last_pitch_ = pitch;
    if (width == 320 && height == 200) self.picture_frames.push_back(frame);
    self.last = std::move(frame);
  }

  static size_t RETRO_CALLCONV AudioBatch(const std::int16_t* data, size_t frames) {
    for (size_t i = 0; i < frames * 2; ++i) EXPECT_EQ(data[i], 0) << "the core is silent";
    current_->samples += frames;
    return frames;
  }

  static std::int16_t RETRO_CALLCONV InputState(unsigned port, unsigned device, unsigned index, unsigned id) {
    if (port != 0 || device != RETRO_DEVICE_JOYPAD || index != 0 || id >= 16) return 0;
    return static_cast<std::int16_t>(current_->buttons_ >> id & 1);
  }

  static inline FrontEnd* current_ = nullptr;

  Options options_;
  void* handle_ = nullptr;
  bool loaded_ = false;
  bool log_offered_ = true;
  retro_keyboard_event_t keyboard_ = nullptr;
  const void* last_data_ = nullptr;  // where the last frame with pixels was handed over
  size_t last_pitch_ = 0;
  std::uint16_t buttons_ = 0;

  unsigned (*api_version)() = nullptr;
  void (*set_environment)(retro_environment_t) = nullptr;
  void (*set_video_refresh)(retro_video_refresh_t) = nullptr;
  void (*set_audio_sample)(retro_audio_sample_t) = nullptr;
  void (*set_audio_sample_batch)(retro_audio_sample_batch_t) = nullptr;
  void (*set_input_poll)(retro_input_poll_t) = nullptr;
  void (*set_input_state)(retro_input_state_t) = nullptr;
  void (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*get_system_info)(retro_system_info*) = nullptr;
  void (*get_system_av_info)(retro_system_av_info*) = nullptr;
  bool (*load_game)(const retro_game_info*) = nullptr;
  void (*unload_game)() = nullptr;
  void (*run)() = nullptr;

 public:
  void (*reset)() = nullptr;
  size_t (*serialize_size)() = nullptr;
  bool (*serialize)(void*, size_t) = nullptr;
  unsigned ApiVersion() const { return api_version(); }
  // The settings as the front end would be told them if it asked now.
  retro_system_av_info AvInfoNow() const {
    retro_system_av_info now{};
    get_system_av_info(&now);
    return now;
  }
};

}  // namespace vulqa::testing
