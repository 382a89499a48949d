// The decoder that turns a terminal's or a pipe's bytes into key words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/terminal/key_decoder.h"
#include "machine/keyboard.h"

namespace vulqa {
namespace {

using Event = KeyEvent;

// The false marks an ordinary key; the break key is made by KeyEvent::Break() instead.
Event Key(KeyWord word) { return Event{word, false}; }
// The cast matters where char is signed: a byte of 0x80 or more would otherwise be a negative
// number. Expectations written with Char follow CharacterKey, so it is the rows with literal
// words, such as 0x1E61 for 'a' (scan code 1E, character 61), that pin the numbers themselves.
Event Char(char c) { return Key(CharacterKey(static_cast<std::uint8_t>(c))); }
// For keys that have a scan code but no character, such as 0x48 for the up arrow.
Event Ext(std::uint8_t scan_code) { return Key(ExtendedKey(scan_code)); }
const Event kBreak = KeyEvent::Break();
const Event kEsc = Key(MakeKey(0x1B, 0x01));

// The borders between chunks are part of the input: each chunk is one Feed, as if it were one
// read, so the same bytes cut elsewhere test what the decoder keeps between calls.
struct DecodeCase {
  std::string name;
  std::vector<std::string> chunks;  // fed one after another, then the decoder is flushed
  std::vector<Event> events;
};
// GoogleTest finds this by the type of its argument, so it must stay in the namespace of
// DecodeCase. Without it a failing case would be printed as a dump of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }


// Holds nothing itself; it ties the test body below to the table of cases through its name.
class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheKeys) {
  KeyDecoder decoder;
  std::vector<Event> events;
  // One vector collects the keys of all the chunks, so the comparison at the end covers their
  // order as well as any key too many.
  for (const std::string& chunk : GetParam().chunks) decoder.Feed(chunk, events);
  // Says that no more bytes are coming, which settles what is still held. A lone 1B could begin a
  // sequence until then and becomes Esc only here; "\x1b[1" likewise comes out as Esc, '[' and
  // '1'.
  decoder.Flush(events);
  EXPECT_EQ(events, GetParam().events);
}

// A complete but unknown sequence yields no key, while one cut off, broken or too long gives its
// bytes back as keys: Esc, '[', twenty times '1' and 'A' in the overlong row. An overlong letter
// is refused although its bits make sense: C1 A1 carries 1 * 64 + 33 = 0x61, yet gives '?' and not
// 'a'. The zero byte is built with std::string(1, '\0') because a literal would end at it and be
// empty. The last argument names each test after its case, so names must be unique and of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Decode,
    ::testing::Values(
        DecodeCase{"Printable", {"aZ5 "}, {Key(0x1E61), Key(0x2C5A), Key(0x0635), Key(0x3920)}},
        DecodeCase{"EnterTabBackspace", {"\r\n\t\x7f\b"},
                   {Key(0x1C0D), Key(0x1C0D), Key(0x0F09), Key(0x0E08), Key(0x0E08)}},
        DecodeCase{"CtrlLetterKeepsItsKey", {"\x01"}, {Key(0x1E01)}},
        DecodeCase{"CtrlCIsTheBreakKey", {"a\x03" "b"}, {Char('a'), kBreak, Char('b')}},
        DecodeCase{"Arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {Ext(0x48), Ext(0x50), Ext(0x4D), Ext(0x4B)}},
        DecodeCase{"ApplicationModeArrowsAndHomeEnd", {"\x1bOA\x1bOH\x1bOF"}, {Ext(0x48), Ext(0x47), Ext(0x4F)}},
        DecodeCase{"EditingKeys", {"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[H\x1b[F"},
                   {Ext(0x47), Ext(0x52), Ext(0x53), Ext(0x4F), Ext(0x49), Ext(0x51), Ext(0x47), Ext(0x4F)}},
        DecodeCase{"FunctionKeys",
                   {"\x1bOP\x1bOS\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~"},
                   {Ext(0x3B), Ext(0x3E), Ext(0x3F), Ext(0x40), Ext(0x44), Ext(0x85), Ext(0x86)}},
        DecodeCase{"LinuxConsoleFunctionKeys", {"\x1b[[A\x1b[[E"}, {Ext(0x3B), Ext(0x3F)}},
        DecodeCase{"ModifiersAreIgnored", {"\x1b[1;5C\x1b[3;2~\x1b[1;2P"}, {Ext(0x4D), Ext(0x53), Ext(0x3B)}},
        DecodeCase{"SequenceSplitAcrossReads", {"\x1b", "[", "2", "4~"}, {Ext(0x86)}},
        DecodeCase{"LoneEscIsEsc", {"\x1b"}, {kEsc}},
        DecodeCase{"EscWithAKeyIsAltWithIt", {"\x1bx\x1bX\x1b" "1\x1b" "0\x1b="}, {Ext(0x2D), Ext(0x2D), Ext(0x78), Ext(0x81), Ext(0x83)}},
        DecodeCase{"EscThenSpaceOrControlIsTwoKeys", {"\x1b \x1b\r"}, {kEsc, Char(' '), kEsc, Key(0x1C0D)}},
        DecodeCase{"CtrlAtIsAnExtendedKeyNotTheBreakWord", {std::string(1, '\0')}, {Ext(0x03)}},
        DecodeCase{"EscEscArrow", {"\x1b\x1b[A"}, {kEsc, Ext(0x48)}},
        DecodeCase{"CutOffSequenceGivesItsBytesBack", {"\x1b[1"}, {kEsc, Char('['), Char('1')}},
        DecodeCase{"SequenceBrokenByAnotherEsc", {"\x1b[2\x1b[B"}, {kEsc, Char('['), Char('2'), Ext(0x50)}},
        DecodeCase{"SequenceBrokenByCtrlC", {"\x1b[\x03"}, {kEsc, Char('['), kBreak}},
        DecodeCase{"UnknownSequenceIsNoKey", {"\x1b[99~\x1b[200~\x1bOx" "a"}, {Char('a')}},
        DecodeCase{"OverlongSequenceIsGivenUp",
                   {"\x1b[11111111111111111111A"},
                   {kEsc, Char('['), Char('1'), Char('1'), Char('1'), Char('1'), Char('1'), Char('1'), Char('1'),
                    Char('1'), Char('1'), Char('1'), Char('1'), Char('1'), Char('1'), Char('1'), Char('1'), Char('1'),
                    Char('1'), Char('1'), Char('1'), Char('1'), Char('A')}},
        DecodeCase{"Utf8LetterIsOneKey", {"\xc3\xa9\xc3\x9f"}, {Key(0x0082), Key(0x00E1)}},
        DecodeCase{"Utf8SplitAcrossReads", {"\xc3", "\xb1"}, {Key(0x00A4)}},
        DecodeCase{"Utf8WithoutCodePageLetter", {"\xe2\x82\xac"}, {Char('?')}},
        DecodeCase{"Utf8CutShort", {"\xc3"}, {Char('?')}},
        DecodeCase{"Utf8BrokenByAscii", {"\xe2\x82z"}, {Char('?'), Char('z')}},
        DecodeCase{"StrayByte", {"\xff\x80"}, {Char('?'), Char('?')}},
        // Sequences of UTF-8's shape that are no letter: one '?' each, never the break key's zero word.
        DecodeCase{"OverlongZeroOfThreeBytes", {"\xe0\x80\x80"}, {Char('?')}},
        DecodeCase{"OverlongZeroOfTwoBytes", {"\xc0\x80"}, {Char('?')}},
        DecodeCase{"OverlongZeroOfFourBytes", {"\xf0\x80\x80\x80"}, {Char('?')}},
        DecodeCase{"OverlongLetters", {"\xc1\xa1\xe0\x81\xa1\xe0\x83\xa9"}, {Char('?'), Char('?'), Char('?')}},
        DecodeCase{"OverlongCtrlC", {"\xc0\x83" "a"}, {Char('?'), Char('a')}},
        DecodeCase{"Surrogates", {"\xed\xa0\x80\xed\xbf\xbf"}, {Char('?'), Char('?')}},
        DecodeCase{"BeyondUnicode", {"\xf4\x90\x80\x80\xf7\xbf\xbf\xbf"}, {Char('?'), Char('?')}},
        DecodeCase{"EdgesOfTheLetters", {"\xc2\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf\xc3\xa9"},
                   {Char('?'), Char('?'), Char('?'), Char('?'), Key(0x0082)}},
        DecodeCase{"Utf8NotALetter", {"\xe0\x80\x80\xe0\x81\xa1\xf0\x80\x80\x83\xed\xa0\x80\xf4\x90\x80\x80"},
                   {Char('?'), Char('?'), Char('?'), Char('?'), Char('?')}},
        DecodeCase{"OverlongCutShortAndByteBeyondLeads", {"\xe0\x80" "a\xf8"}, {Char('?'), Char('a'), Char('?')}}),
    [](const auto& info) { return info.param.name; });

// Text, such as a window's text input: the same keys the decoder gives its
// letters, but no escape sequences.
TEST(KeysFromUtf8, LettersAsTheDecoderGivesThem) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Event> keys;
  };
  // Letters beyond ASCII carry their code page 437 byte and no scan code: C3 A9 is U+00E9, byte 82
  // there, hence 0x0082. The row "\x1b[A" holds the very bytes that KeyDecoder reads as the up
  // arrow; here they stay three keys.
  const Case cases[] = {
      {"ASCII", "aZ5 ", {Key(0x1E61), Key(0x2C5A), Key(0x0635), Key(0x3920)}},
      {"letters of code page 437", "\xc3\xa9\xc3\x9f", {Key(0x0082), Key(0x00E1)}},
      {"a letter code page 437 lacks", "\xe2\x82\xac", {Char('?')}},
      // Its Greek letters: alpha, Gamma, pi, Sigma, sigma, tau, Phi, Theta, Omega, delta, phi, epsilon.
      {"Greek letters of code page 437",
       "\xce\xb1\xce\x93\xcf\x80\xce\xa3\xcf\x83\xcf\x84\xce\xa6\xce\x98\xce\xa9\xce\xb4\xcf\x86\xce\xb5",
       {Key(0x00E0), Key(0x00E2), Key(0x00E3), Key(0x00E4), Key(0x00E5), Key(0x00E7), Key(0x00E8), Key(0x00E9),
        Key(0x00EA), Key(0x00EB), Key(0x00ED), Key(0x00EE)}},
      {"cut short, then ASCII", "\xe2\x82z", {Char('?'), Char('z')}},
      {"overlong zero", "\xe0\x80\x80", {Char('?')}},
      {"surrogate", "\xed\xa0\x80", {Char('?')}},
      {"stray bytes", "\xff\x80", {Char('?'), Char('?')}},
      {"Esc and a bracket are two keys, not a sequence", "\x1b[A", {kEsc, Char('['), Char('A')}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that no key of an earlier one can be counted.
    std::vector<Event> keys;
    KeysFromUtf8(c.text, keys);
    EXPECT_EQ(keys, c.keys) << c.what;
  }
}

// What ends the holding here is the missing byte, with no Flush at all; the cut-off cases of the
// table show the other way out.
TEST(Decoder, HoldsAnIncompleteSequenceUntilFlushed) {
  KeyDecoder decoder;
  std::vector<Event> events;
  decoder.Feed("\x1b[", events);
  // Not even Esc may be given yet: once handed out it could not be taken back when the rest of the
  // sequence arrives.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(decoder.Holding());
  decoder.Feed("A", events);
  EXPECT_FALSE(decoder.Holding());
  // One arrow, and not Esc, '[' and 'A': the bytes of the two calls were read as a single
  // sequence.
  EXPECT_EQ(events, std::vector<Event>{Ext(0x48)});
}

// The break key leaves two traces, a word in its place among the keys and a flag beside them.
TEST(KeyboardBuffer, BreakKeyLeavesAZeroWordAndSetsTheFlag) {
  Keyboard keyboard;
  const Event events[] = {Char('a'), kBreak};
  keyboard.Push(events);
  // The flag is up as soon as the key is pushed, while the 'a' before it is still unread.
  EXPECT_TRUE(keyboard.BreakSeen());
  // Stops the test if a word is missing, so that the two Pop calls below never meet an empty
  // buffer.
  ASSERT_EQ(keyboard.Size(), 2u);
  // Keys come out in the order they went in, the 'a' ahead of the zero word.
  EXPECT_EQ(keyboard.Pop(), 0x1E61);
  EXPECT_EQ(keyboard.Pop(), 0);
  EXPECT_TRUE(keyboard.BreakSeen()) << "reading the word leaves the flag for the break check";
}

}  // namespace
}  // namespace vulqa
