// The emulated display adapter: its colour-table ports, its modes and its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/host.h"
#include "machine/vga.h"

namespace vulqa {
namespace {

// One port access: a write of `value`, or a read that must give `value`.
struct Access {
  enum Kind { kOut, kIn } kind;
  std::uint16_t port;
  std::uint8_t value;
};
// The two helpers keep a case readable as one line of port traffic. Out takes its port because
// cases also write to the index ports and to ports outside the colour table.
Access Out(std::uint16_t port, std::uint8_t value) { return {Access::kOut, port, value}; }
// Reads go to DacData alone, so an expected value is enough here; the other ports' reads have a
// test of their own further down.
Access In(std::uint8_t expected) { return {Access::kIn, DacData, expected}; }

struct PortCase {
  std::string name;
  // Played in order on one adapter, so each access depends on the entry and component the earlier
  // ones left selected.
  std::vector<Access> accesses;
  // Compared through Colours() and not through the ports, so the check itself cannot move a
  // selection. An empty list leaves the reads among the accesses as the only check.
  std::vector<std::pair<int, Colour>> entries_after;  // entries to check afterwards
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of dumping the struct's bytes, so it must stay in the namespace of PortCase.
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }


class Ports : public ::testing::TestWithParam<PortCase> {};

TEST_P(Ports, ReadBackAndSet) {
  Vga vga;
  // The mode set loads the default palette, which the cases comparing with Vga::DefaultPalette()
  // need as their starting point.
  vga.SetMode(PictureMode);
  // Counts writes as well as reads, from 0: in WriteThenReadOneEntry a wrong first component is
  // reported as access 5, after four writes that set the colour and one that selects the entry for
  // reading.
  int step = 0;
  for (const Access& a : GetParam().accesses) {
    if (a.kind == Access::kOut) {
      vga.Out(a.port, a.value);
    } else {
      EXPECT_EQ(vga.In(a.port), a.value) << "access " << step;
    }
    ++step;
  }
  for (const auto& [entry, colour] : GetParam().entries_after) {
    EXPECT_EQ(vga.Colours()[static_cast<std::size_t>(entry)], colour) << "entry " << entry;
  }
}

// The cases follow the adapter's rule of three components to an entry, red first. Six bits of each
// are kept: 255 gives 63, 64 gives 0 and 127 gives 63. In ReadingAComponentTwiceMovesOn the first
// three reads return entry 3 of the default palette, (0, 42, 42), and the fourth is already the
// red of entry 4. The lambda at the end makes each case's name part of the test name, so names
// must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Ports,
    ::testing::Values(
        PortCase{"WriteThenReadOneEntry",
                 {Out(DacWriteIndex, 5), Out(DacData, 10), Out(DacData, 20), Out(DacData, 30), Out(DacReadIndex, 5),
                  In(10), In(20), In(30)},
                 {{5, {10, 20, 30}}}},
        PortCase{"OnlyTheLowSixBitsCount",
                 {Out(DacWriteIndex, 9), Out(DacData, 255), Out(DacData, 64), Out(DacData, 127), Out(DacReadIndex, 9),
                  In(63), In(0), In(63)},
                 {{9, {63, 0, 63}}}},
        PortCase{"WritesMoveOnToTheNextEntry",
                 {Out(DacWriteIndex, 7), Out(DacData, 1), Out(DacData, 2), Out(DacData, 3), Out(DacData, 4),
                  Out(DacData, 5), Out(DacData, 6)},
                 {{7, {1, 2, 3}}, {8, {4, 5, 6}}}},
        PortCase{"ReadsMoveOnToTheNextEntry",
                 {Out(DacWriteIndex, 40), Out(DacData, 1), Out(DacData, 2), Out(DacData, 3), Out(DacData, 4),
                  Out(DacData, 5), Out(DacData, 6), Out(DacReadIndex, 40), In(1), In(2), In(3), In(4), In(5), In(6)},
                 {}},
        PortCase{"WritingPastEntry255WrapsToEntry0",
                 {Out(DacWriteIndex, 255), Out(DacData, 1), Out(DacData, 2), Out(DacData, 3), Out(DacData, 4),
                  Out(DacData, 5), Out(DacData, 6)},
                 {{255, {1, 2, 3}}, {0, {4, 5, 6}}}},
        // The entry is set with its third component; a selection made before
        // that starts the group again and leaves the entry as it was.
        PortCase{"AnUnfinishedColourIsNotSet",
                 {Out(DacWriteIndex, 3), Out(DacData, 50), Out(DacData, 50), Out(DacWriteIndex, 4), Out(DacData, 7),
                  Out(DacData, 8), Out(DacData, 9)},
                 {{3, Vga::DefaultPalette()[3]}, {4, {7, 8, 9}}}},
        // Reading one entry and writing another in between, as the cycling does.
        PortCase{"ReadAndWriteSelectionsAreIndependent",
                 {Out(DacWriteIndex, 2), Out(DacData, 11), Out(DacData, 12), Out(DacData, 13), Out(DacReadIndex, 2),
                  In(11), Out(DacWriteIndex, 100), Out(DacData, 33), In(12), Out(DacData, 34), In(13), Out(DacData, 35)},
                 {{2, {11, 12, 13}}, {100, {33, 34, 35}}}},
        PortCase{"ReadingAComponentTwiceMovesOn",
                 {Out(DacReadIndex, 3), In(0), In(42), In(42), In(42)},
                 {}},
        PortCase{"OtherPortsReadAllOnesAndIgnoreWrites",
                 {Out(0x3C6, 0), Out(0x3C4, 1), Out(0x3C5, 2), Out(DacReadIndex, 15),
                  In(Vga::DefaultPalette()[15].red)},
                 {{15, Vga::DefaultPalette()[15]}}}),
    [](const auto& info) { return info.param.name; });

// No mode is set first: the answer for a port outside the colour table does not depend on one.
TEST(Adapter, UnusedPortsReadFF) {
  Vga vga;
  EXPECT_EQ(vga.In(0x3DA), 0xFF);
  EXPECT_EQ(vga.In(0x60), 0xFF);
}

TEST(Adapter, PictureModeClearsTheScreenAndLoadsTheDefaultPalette) {
  Vga vga;
  vga.SetMode(PictureMode);
  // Pixels, colour table and text are all made to differ from their fresh state first; otherwise
  // the checks after the second mode set would pass even if it reset nothing.
  std::fill(vga.FrameBufferForWriting().begin(), vga.FrameBufferForWriting().end(), 77);
  vga.Out(DacWriteIndex, 0);
  // Three writes are needed, since an entry changes only with its third component. Entry 0 becomes
  // (40, 40, 40), which makes the later check for black meaningful.
  for (int i = 0; i < 3; ++i) vga.Out(DacData, 40);
  vga.PutChar('x', 0x07);

  vga.SetMode(PictureMode);
  EXPECT_TRUE(std::all_of(vga.FrameBuffer().begin(), vga.FrameBuffer().end(), [](auto p) { return p == 0; }));
  EXPECT_EQ(vga.Colours(), Vga::DefaultPalette());
  EXPECT_EQ(vga.Colours()[0], (Colour{0, 0, 0}));
  EXPECT_EQ(vga.Text().CursorColumn(), 0);
  EXPECT_EQ(vga.Text().CursorRow(), 0);
  EXPECT_EQ(vga.Text().RowText(0), "");
  // A full palette: many distinct colours, not a table of black.
  std::vector<Colour> distinct;
  // Default palettes may repeat a colour, so distinct ones are counted and compared with a lower
  // bound. The linear search needs only equality from Colour, and 256 entries keep it cheap.
  for (const Colour& c : vga.Colours()) {
    if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
  }
  EXPECT_GT(distinct.size(), 200u);
}

TEST(Adapter, TextModeIs80By25CellsWithCursorAndScrolling) {
  Vga vga;
  vga.SetMode(ColourTextMode);
  EXPECT_EQ(vga.Text().Columns(), 80);
  EXPECT_EQ(vga.Text().Rows(), 25);
  for (int line = 0; line < 26; ++line) {
    // The attribute 1Eh goes with every character, so that the cell checked after scrolling shows
    // whether attributes move up along with their text.
    for (char c : "line " + std::to_string(line) + "\r\n") vga.PutChar(static_cast<std::uint8_t>(c), 0x1E);
  }
  // 26 lines and a final line break: the first two have scrolled off the top.
  EXPECT_EQ(vga.Text().RowText(0), "line 2");
  EXPECT_EQ(vga.Text().RowText(23), "line 25");
  EXPECT_EQ(vga.Text().RowText(24), "");
  EXPECT_EQ(vga.Text().At(0, 0).attribute, 0x1E);
  EXPECT_EQ(vga.Text().CursorRow(), 24);
  EXPECT_EQ(vga.Text().CursorColumn(), 0);

  // A line longer than the screen is wide goes on in the next row.
  vga.SetMode(ColourTextMode);
  // Characters 0 to 79 fill row 0. Character 80 is 'a' + 80 % 26, that is 'c', and character 84 is
  // 'g', which gives the five letters expected in row 1.
  for (int i = 0; i < 85; ++i) vga.PutChar(static_cast<std::uint8_t>('a' + i % 26), 0x07);
  EXPECT_EQ(vga.Text().RowText(0).size(), 80u);
  EXPECT_EQ(vga.Text().RowText(1), "cdefg");
}

TEST(Adapter, TextInPictureModeLandsOverThePictureAtTheCursor) {
  Vga vga;
  vga.SetMode(PictureMode);
  std::fill(vga.FrameBufferForWriting().begin(), vga.FrameBufferForWriting().end(), 9);
  // The message has 31 characters and so fits in one row of 40; only its line break moves the
  // cursor to row 1.
  for (char c : std::string("Runtime error 002 at 0000:0110.\r\n")) vga.PutChar(static_cast<std::uint8_t>(c), 0x07);
  EXPECT_EQ(vga.Text().Columns(), 40);
  EXPECT_EQ(vga.Text().RowText(0), "Runtime error 002 at 0000:0110.");
  EXPECT_EQ(vga.Text().At(39, 0).character, 0) << "cells not written let the picture show";
  EXPECT_EQ(vga.Text().CursorRow(), 1);
  // Text is held in cells apart from the pixels, so the frame buffer keeps its 9s even under the
  // letters.
  EXPECT_TRUE(std::all_of(vga.FrameBuffer().begin(), vga.FrameBuffer().end(), [](auto p) { return p == 9; }));
}

TEST(Adapter, ChangesMoveTheCountersHostsWatch) {
  Vga vga;
  vga.SetMode(PictureMode);
  // Both counters are taken after the mode set, which moves them too. Later checks ask only that
  // they have grown, not by how much.
  const auto dac = vga.DacGeneration();
  const auto frame = vga.FrameGeneration();
  vga.Out(DacWriteIndex, 1);
  vga.Out(DacData, 1);
  vga.Out(DacData, 1);
  EXPECT_EQ(vga.DacGeneration(), dac) << "no colour is set before its third component";
  vga.Out(DacData, 1);
  EXPECT_GT(vga.DacGeneration(), dac);
  vga.FrameBufferForWriting()[0] = 1;
  EXPECT_GT(vga.FrameGeneration(), frame);
}

// What a host asks before it draws: what changed since it drew last.
TEST(AdapterChanges, SaysWhatChangedSinceTheLastDrawing) {
  using Change = AdapterChanges::Change;
  const auto same = [](Change a, Change b) {
    return a.colours == b.colours && a.pixels == b.pixels && a.text == b.text && a.mode == b.mode;
  };
  Vga vga;
  AdapterChanges changes;
  // A new AdapterChanges reports everything as changed, so a host's first drawing is a complete
  // one.
  EXPECT_TRUE(same(changes.Since(vga), {true, true, true, true})) << "nothing drawn yet";
  changes.Drawn(vga);
  EXPECT_FALSE(changes.Since(vga).Any());
  struct Case {
    const char* what;
    void (*change)(Vga&);
    Change expected;
  };
  // The cases share one adapter and run in this order. Setting the text mode must report neither
  // colours nor pixels, while setting the picture mode reports all four.
  const Case cases[] = {
      {"a colour", [](Vga& v) { v.Out(DacWriteIndex, 5), v.Out(DacData, 1), v.Out(DacData, 2), v.Out(DacData, 3); },
       {.colours = true}},
      {"the frame buffer", [](Vga& v) { v.FrameBufferForWriting()[0] = 9; }, {.pixels = true}},
      {"text", [](Vga& v) { v.PutChar('x', 7); }, {.text = true}},
      {"the picture mode", [](Vga& v) { v.SetMode(PictureMode); }, {true, true, true, true}},
      {"the text mode", [](Vga& v) { v.SetMode(ColourTextMode); }, {.text = true, .mode = true}},
  };
  for (const Case& c : cases) {
    c.change(vga);
    EXPECT_TRUE(same(changes.Since(vga), c.expected)) << c.what;
    // Makes the present state the new base, so the next case sees its own change alone.
    changes.Drawn(vga);
    EXPECT_FALSE(changes.Since(vga).Any()) << c.what;
  }
}

// Which rows of the frame buffer changed since a host drew: every row before
// the first drawing, then the rows handed out for writing, the 200 at most.
TEST(AdapterChanges, SaysWhichRowsHaveNewPixels) {
  // Asks for each row in turn, as a host would while drawing, and gathers the changed ones in
  // ascending order.
  const auto changed_rows = [](const AdapterChanges& changes, const Vga& vga) {
    std::vector<int> rows;
    for (int row = 0; row < PictureHeight; ++row) {
      if (changes.RowChanged(vga, row)) rows.push_back(row);
    }
    return rows;
  };
  std::vector<int> every(PictureHeight);
  for (int row = 0; row < PictureHeight; ++row) every[static_cast<std::size_t>(row)] = row;
  Vga vga;
  AdapterChanges changes;
  EXPECT_EQ(changed_rows(changes, vga), every) << "nothing drawn yet";
  changes.Drawn(vga);
  EXPECT_EQ(changed_rows(changes, vga), std::vector<int>{});
  struct Case {
    const char* what;
    void (*change)(Vga&);
    std::vector<int> rows;
  };
  // RowsForWriting takes a first row and a count, and clips them to the picture: 198 with 5 leaves
  // 198 and 199, and -2 with 3 leaves row 0. Those two cases write no pixel, so handing rows out
  // is what marks them. The index in the first rows case counts from the start of the frame
  // buffer, not from row 10.
  const Case cases[] = {
      {"a colour", [](Vga& v) { v.Out(DacWriteIndex, 5), v.Out(DacData, 1), v.Out(DacData, 2), v.Out(DacData, 3); },
       {}},
      {"rows 10 to 12", [](Vga& v) { v.RowsForWriting(10, 3)[10 * PictureWidth] = 1; }, {10, 11, 12}},
      {"rows past the last", [](Vga& v) { v.RowsForWriting(198, 5); }, {198, 199}},
      {"rows before the first", [](Vga& v) { v.RowsForWriting(-2, 3); }, {0}},
      {"no rows", [](Vga& v) { v.RowsForWriting(50, 0); }, {}},
      {"the whole frame buffer", [](Vga& v) { v.FrameBufferForWriting()[0] = 9; }, every},
      {"the picture mode", [](Vga& v) { v.SetMode(PictureMode); }, every},
  };
  for (const Case& c : cases) {
    c.change(vga);
    EXPECT_EQ(changed_rows(changes, vga), c.rows) << c.what;
    changes.Drawn(vga);
    EXPECT_EQ(changed_rows(changes, vga), std::vector<int>{}) << c.what;
  }
}

TEST(Adapter, ConvertsPixelsThroughTheColourTable) {
  Vga vga;
  vga.SetMode(PictureMode);
  vga.Out(DacWriteIndex, 200);
  for (std::uint8_t v : {63, 0, 31}) vga.Out(DacData, v);
  auto frame = vga.FrameBufferForWriting();
  // The first and last pixels are set, so the conversion has to cover the whole buffer. Pixel 1
  // keeps index 0 from the mode set and must come out black; index 15 is white in the default
  // palette.
  frame[0] = 200;
  frame[FrameBufferSize - 1] = 15;
  std::vector<std::uint32_t> rgb(FrameBufferSize);
  // A span of fixed extent has to be built explicitly from a vector, whose size must be exactly
  // FrameBufferSize.
  ConvertToRgb32(vga, std::span<std::uint32_t, FrameBufferSize>(rgb));
  EXPECT_EQ(rgb[0], 0xFFFF007Du);  // 31 of 63 is 7Dh of FFh
  EXPECT_EQ(rgb[1], 0xFF000000u);
  EXPECT_EQ(rgb[FrameBufferSize - 1], 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vulqa
