// The libretro core's parts: what the front end's keys and RetroPad give the
// PC, and the screen it is handed, against values worked out by hand.
#include <gtest/gtest.h>
#include <libretro.h>

#include <string>
#include <vector>

#include "hosts/libretro/font.h"
#include "hosts/libretro/keys.h"
#include "hosts/libretro/screen.h"

namespace vulqa {
namespace {

KeyEvent W(KeyWord word) { return {word}; }
const KeyEvent kBreak = KeyEvent::Break();

// --- the keyboard ---

struct KeyCase {
  const char* what;
  bool down;
  unsigned keycode;
  std::uint32_t character;
  std::uint16_t modifiers;
  std::vector<KeyEvent> expected;
};

TEST(RetroKeys, EventsGiveTheKeyWordsOfThePcKeyboard) {
  const KeyCase cases[] = {
      // Characters come from the character, with Shift and the layout applied.
      {"letter", true, RETROK_a, 'a', 0, {W(0x1E61)}},
      {"shifted letter", true, RETROK_a, 'A', RETROKMOD_SHIFT, {W(0x1E41)}},
      {"shifted digit", true, RETROK_1, '!', RETROKMOD_SHIFT, {W(0x0221)}},
      {"space", true, RETROK_SPACE, ' ', 0, {W(0x3920)}},
      {"character without a key code", true, RETROK_UNKNOWN, 'q', 0, {W(0x1071)}},
      {"letter of code page 437", true, RETROK_UNKNOWN, U'é', 0, {W(0x0082)}},
      {"letter beyond it", true, RETROK_UNKNOWN, U'€', 0, {W(0x353F)}},
      {"no character at all", true, RETROK_UNKNOWN, 0x110000, 0, {W(0x353F)}},
      {"half a surrogate pair", true, RETROK_UNKNOWN, 0xD800, 0, {W(0x353F)}},
      // The keys that type no character, from the key code whatever the character.
      {"enter", true, RETROK_RETURN, '\r', 0, {W(0x1C0D)}},
      {"keypad enter", true, RETROK_KP_ENTER, '\r', 0, {W(0x1C0D)}},
      {"escape", true, RETROK_ESCAPE, 0x1B, 0, {W(0x011B)}},
      {"backspace", true, RETROK_BACKSPACE, 0x08, 0, {W(0x0E08)}},
      {"tab", true, RETROK_TAB, '\t', 0, {W(0x0F09)}},
      {"shift tab", true, RETROK_TAB, '\t', RETROKMOD_SHIFT, {W(0x0F00)}},
      {"up", true, RETROK_UP, 0, 0, {W(0x4800)}},
      {"down", true, RETROK_DOWN, 0, 0, {W(0x5000)}},
      {"left", true, RETROK_LEFT, 0, 0, {W(0x4B00)}},
      {"right", true, RETROK_RIGHT, 0, 0, {W(0x4D00)}},
      {"home", true, RETROK_HOME, 0, 0, {W(0x4700)}},
      {"end", true, RETROK_END, 0, 0, {W(0x4F00)}},
      {"page up", true, RETROK_PAGEUP, 0, 0, {W(0x4900)}},
      {"page down", true, RETROK_PAGEDOWN, 0, 0, {W(0x5100)}},
      {"insert", true, RETROK_INSERT, 0, 0, {W(0x5200)}},
      {"delete with its character", true, RETROK_DELETE, 0x7F, 0, {W(0x5300)}},
      {"F1", true, RETROK_F1, 0, 0, {W(0x3B00)}},
      {"F10", true, RETROK_F10, 0, 0, {W(0x4400)}},
      {"F11", true, RETROK_F11, 0, 0, {W(0x8500)}},
      {"F12", true, RETROK_F12, 0, 0, {W(0x8600)}},
      // The keypad: cursor keys with Num Lock off, digits with it on.
      {"keypad 8, Num Lock off", true, RETROK_KP8, 0, 0, {W(0x4800)}},
      {"keypad 0, Num Lock off", true, RETROK_KP0, 0, 0, {W(0x5200)}},
      {"keypad point, Num Lock off", true, RETROK_KP_PERIOD, 0, 0, {W(0x5300)}},
      {"keypad 8, Num Lock on", true, RETROK_KP8, '8', RETROKMOD_NUMLOCK, {W(0x0938)}},
      {"keypad 8, Num Lock on, no character", true, RETROK_KP8, 0, RETROKMOD_NUMLOCK, {W(0x0938)}},
      // Ctrl: the break key on C and on Pause (Ctrl+Break), a control code on other letters.
      {"ctrl c", true, RETROK_c, 0x03, RETROKMOD_CTRL, {kBreak}},
      {"ctrl c without a character", true, RETROK_c, 0, RETROKMOD_CTRL, {kBreak}},
      {"ctrl pause", true, RETROK_PAUSE, 0, RETROKMOD_CTRL, {kBreak}},
      {"break key", true, RETROK_BREAK, 0, 0, {kBreak}},
      {"control code as a character", true, RETROK_UNKNOWN, 0x03, 0, {kBreak}},
      {"ctrl a", true, RETROK_a, 0x01, RETROKMOD_CTRL, {W(0x1E01)}},
      {"ctrl z", true, RETROK_z, 0, RETROKMOD_CTRL, {W(0x2C1A)}},
      {"pause alone", true, RETROK_PAUSE, 0, 0, {}},
      // No key of the PC: releases, modifiers alone, keys that type nothing.
      {"release", false, RETROK_a, 0, 0, {}},
      {"release of the break key", false, RETROK_c, 0, RETROKMOD_CTRL, {}},
      {"shift alone", true, RETROK_LSHIFT, 0, RETROKMOD_SHIFT, {}},
      {"ctrl alone", true, RETROK_LCTRL, 0, RETROKMOD_CTRL, {}},
      {"caps lock", true, RETROK_CAPSLOCK, 0, 0, {}},
      {"a letter's key code alone", true, RETROK_q, 0, 0, {}},
  };
  for (const KeyCase& c : cases) {
    std::vector<KeyEvent> out;
    MapRetroKey(c.down, c.keycode, c.character, c.modifiers, out);
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

// --- the RetroPad ---

constexpr std::uint16_t Button(unsigned id) { return static_cast<std::uint16_t>(1u << id); }
constexpr std::uint16_t kA = Button(RETRO_DEVICE_ID_JOYPAD_A), kB = Button(RETRO_DEVICE_ID_JOYPAD_B),
                        kStart = Button(RETRO_DEVICE_ID_JOYPAD_START), kSelect = Button(RETRO_DEVICE_ID_JOYPAD_SELECT),
                        kUp = Button(RETRO_DEVICE_ID_JOYPAD_UP), kDown = Button(RETRO_DEVICE_ID_JOYPAD_DOWN),
                        kLeft = Button(RETRO_DEVICE_ID_JOYPAD_LEFT), kRight = Button(RETRO_DEVICE_ID_JOYPAD_RIGHT),
                        kX = Button(RETRO_DEVICE_ID_JOYPAD_X), kL = Button(RETRO_DEVICE_ID_JOYPAD_L);

struct PadFrame {
  std::uint16_t buttons;
  bool keyboard = false;
};
struct PadCase {
  const char* what;
  std::vector<PadFrame> frames;
  std::vector<KeyEvent> expected;  // all the frames' keys, in order
};

TEST(RetroPad, ButtonsGiveKeysOneFrameLateAndOncePerPress) {
  const KeyEvent space = W(0x3920), enter = W(0x1C0D), escape = W(0x011B);
  const PadCase cases[] = {
      {"A", {{kA}, {0}}, {space}},
      {"A still held there", {{kA}}, {}},
      {"A held for frames", {{kA}, {kA}, {kA}, {0}, {0}}, {space}},
      {"A twice", {{kA}, {0}, {kA}, {0}}, {space, space}},
      {"B", {{kB}, {0}}, {escape}},
      {"Start", {{kStart}, {0}}, {enter}},
      {"D-pad", {{kUp}, {kDown}, {kLeft}, {kRight}, {0}}, {W(0x4800), W(0x5000), W(0x4B00), W(0x4D00)}},
      {"buttons without a key", {{kX}, {kL}, {0}}, {}},
      {"Select alone", {{kSelect}, {0}}, {}},
      {"Select, then Start", {{kSelect}, {kSelect | kStart}, {0}}, {kBreak}},
      {"Start, then Select", {{kStart}, {kSelect | kStart}, {0}}, {enter, kBreak}},
      {"both at once", {{kSelect | kStart}, {0}}, {kBreak}},
      {"Start again with Select held", {{kSelect | kStart}, {kSelect}, {kSelect | kStart}, {0}}, {kBreak, kBreak}},
      // A key press of the keyboard that also pressed a button gives the keyboard's key alone.
      {"keyboard in the same frame", {{kStart, true}, {0}}, {}},
      {"keyboard in the next frame", {{kStart}, {0, true}}, {}},
      {"keyboard two frames later", {{kStart}, {0}, {0, true}}, {enter}},
      {"keyboard a frame before", {{0, true}, {kA}, {0}}, {space}},
  };
  for (const PadCase& c : cases) {
    PadKeys pad;
    std::vector<KeyEvent> out;
    for (const PadFrame& frame : c.frames) pad.Update(frame.buttons, frame.keyboard, out);
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

// --- the font ---

TEST(TextFont, ShapesOfKnownCharacters) {
  const std::array<std::uint8_t, GlyphHeight> blank{};
  EXPECT_EQ(TextFont[0], blank) << "character 0 shows nothing";
  EXPECT_EQ(TextFont[' '], blank);
  for (std::uint8_t row : TextFont[0xDB]) EXPECT_EQ(row, 0xFF) << "the full block";
  // The lower half block: the bottom eight rows full, the top eight empty.
  for (int row = 0; row < GlyphHeight; ++row) {
    EXPECT_EQ(TextFont[0xDC][static_cast<std::size_t>(row)], row < 8 ? 0x00 : 0xFF) << "row " << row;
  }
  // The horizontal line: one or two full rows, nothing else.
  int full = 0;
  for (std::uint8_t row : TextFont[0xC4]) {
    EXPECT_TRUE(row == 0x00 || row == 0xFF);
    full += row == 0xFF;
  }
  EXPECT_GE(full, 1);
  // Every printable character but the space draws something, each its own shape.
  for (int a = '!'; a <= '~'; ++a) {
    EXPECT_NE(TextFont[static_cast<std::size_t>(a)], blank) << static_cast<char>(a);
    for (int b = a + 1; b <= '~'; ++b) {
      EXPECT_NE(TextFont[static_cast<std::size_t>(a)], TextFont[static_cast<std::size_t>(b)])
          << static_cast<char>(a) << " and " << static_cast<char>(b);
    }
  }
}

// --- the screen ---

// The sixteen text colours as the VGA shows them: 6-bit levels 0, 21, 42 and
// 63 are 0, 85, 170 and 255.
constexpr std::uint32_t kBlack = 0x000000, kBlue = 0x0000AA, kGrey = 0xAAAAAA, kYellow = 0xFFFF55,
                        kBrown = 0xAA5500;

std::uint32_t At(const ScreenImage& screen, int x, int y) {
  return screen.Pixels()[static_cast<std::size_t>(y * screen.Width() + x)];
}

void Write(Vga& vga, std::string_view text, std::uint8_t attribute) {
  for (char c : text) vga.PutChar(static_cast<std::uint8_t>(c), attribute);
}

TEST(Screen, PictureModeIsThePixelsThroughTheColourTable) {
  Vga vga;
  vga.SetMode(PictureMode);
  vga.Out(DacWriteIndex, 5);
  for (std::uint8_t v : {63, 32, 1}) vga.Out(DacData, v);
  auto pixels = vga.FrameBufferForWriting();
  pixels[0] = 5;
  pixels[319] = 5;
  pixels[PictureWidth * 199] = 5;
  ScreenImage screen;
  screen.Draw(vga);
  ASSERT_EQ(screen.Width(), 320);
  ASSERT_EQ(screen.Height(), 200);
  EXPECT_EQ(screen.Pitch(), 320u * 4);
  // 63, 32 and 1 as 8-bit: 255, (32 * 255 + 31) / 63 = 130, (255 + 31) / 63 = 4; the top byte clear.
  EXPECT_EQ(At(screen, 0, 0), 0xFF8204u);
  EXPECT_EQ(At(screen, 319, 0), 0xFF8204u);
  EXPECT_EQ(At(screen, 0, 199), 0xFF8204u);
  EXPECT_EQ(At(screen, 1, 0), kBlack) << "index 0 of the default table";
  EXPECT_EQ(At(screen, 319, 199), kBlack);
}

TEST(Screen, TextOverThePictureInItsOwnCellsOfEight) {
  Vga vga;
  vga.SetMode(PictureMode);
  vga.Out(DacWriteIndex, 9);
  for (std::uint8_t v : {0, 63, 0}) vga.Out(DacData, v);
  std::ranges::fill(vga.FrameBufferForWriting(), 9);
  Write(vga, "\r\nA", 0x0E);  // 'A' in the second row, first column
  ScreenImage screen;
  screen.Draw(vga);
  ASSERT_EQ(screen.Width(), 320);
  const auto& glyph = TextFont['A'];
  for (int y = 0; y < 8; ++y) {
    const int bits = glyph[static_cast<std::size_t>(2 * y)] | glyph[static_cast<std::size_t>(2 * y + 1)];
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(At(screen, x, 8 + y), (bits & (0x80 >> x)) != 0 ? kYellow : kBlack) << x << "," << y;
    }
  }
  // Cells never written show the picture, right up to the written one.
  EXPECT_EQ(At(screen, 8, 8), 0x00FF00u);
  EXPECT_EQ(At(screen, 0, 7), 0x00FF00u);
  EXPECT_EQ(At(screen, 0, 16), 0x00FF00u);
}

TEST(Screen, TextModeIsEightyByTwentyFiveCellsOfNineBySixteen) {
  Vga vga;
  vga.SetMode(ColourTextMode, 0x07);
  Write(vga, "A", 0x1E);         // yellow on blue at the top left
  Write(vga, "\xC4", 0x1E);      // a line-drawing character beside it
  Write(vga, "\xDB", 0x86);      // blinking brown: the background stays black
  ScreenImage screen;
  screen.Draw(vga);
  ASSERT_EQ(screen.Width(), 720);
  ASSERT_EQ(screen.Height(), 400);
  const auto cell = [&](int column, int x, int y) { return At(screen, column * 9 + x, y); };
  for (int y = 0; y < 16; ++y) {
    const int a = TextFont['A'][static_cast<std::size_t>(y)];
    const int line = TextFont[0xC4][static_cast<std::size_t>(y)];
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(cell(0, x, y), (a & (0x80 >> x)) != 0 ? kYellow : kBlue) << x << "," << y;
      EXPECT_EQ(cell(1, x, y), (line & (0x80 >> x)) != 0 ? kYellow : kBlue) << x << "," << y;
    }
    // The ninth column: blank for a letter, the line's own for a line.
    EXPECT_EQ(cell(0, 8, y), kBlue) << y;
    EXPECT_EQ(cell(1, 8, y), (line & 1) != 0 ? kYellow : kBlue) << y;
    EXPECT_EQ(cell(2, 3, y), kBrown) << y;
    EXPECT_EQ(cell(2, 8, y), kBrown) << "the full block is a line-drawing character too: " << y;
  }
  // The rest of the screen is blank in the mode set's attribute; the cursor,
  // after the third cell, is its scan lines 13 and 14 in grey.
  EXPECT_EQ(cell(3, 0, 12), kBlack);
  EXPECT_EQ(cell(3, 0, 13), kGrey);
  EXPECT_EQ(cell(3, 7, 14), kGrey);
  EXPECT_EQ(cell(3, 8, 14), kBlack);
  EXPECT_EQ(cell(3, 0, 15), kBlack);
  EXPECT_EQ(At(screen, 719, 399), kBlack);
}

TEST(Screen, StatusStandsOnTheLastRowCutToItsWidth) {
  Vga vga;
  vga.SetMode(ColourTextMode, 0x07);
  ScreenImage screen;
  std::string long_status;
  while (long_status.size() < 100) long_status += "\xDB ";
  screen.Draw(vga, long_status);
  // Full blocks and spaces in black on grey, 80 of them.
  for (int column = 0; column < 80; ++column) {
    for (int x : {0, 4, 8}) {
      EXPECT_EQ(At(screen, column * 9 + x, 24 * 16 + 8), column % 2 == 0 ? kBlack : kGrey) << column << "," << x;
    }
  }
  EXPECT_EQ(At(screen, 4, 23 * 16 + 8), kBlack) << "the row above is the program's";

  // Over the picture: 40 columns of 8 x 8 on the last of 25 rows.
  vga.SetMode(PictureMode);
  screen.Draw(vga, "\xDB ");
  ASSERT_EQ(screen.Width(), 320);
  EXPECT_EQ(At(screen, 0, 192), kBlack);
  EXPECT_EQ(At(screen, 7, 199), kBlack);
  EXPECT_EQ(At(screen, 8, 192), kGrey);
  EXPECT_EQ(At(screen, 319, 199), kGrey);
  EXPECT_EQ(At(screen, 0, 191), kBlack) << "index 0 of the picture above it";
}

}  // namespace
}  // namespace vulqa
