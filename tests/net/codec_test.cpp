// The Windows-1251 codec: both table directions, best fit, and which UTF-8
// payloads are accepted or dropped whole.
#include "net/codec.h"

#include <gtest/gtest.h>

#include <string>

namespace tabletmap {
namespace {

using namespace std::string_literals;

struct ByteRow {
  char byte;
  char16_t unicode;
};

// Rows where Windows-1251 differs from Latin-1, the ends of each range, and
// 0x98, which Windows defines as U+0098 although many cp1251 tables leave it
// undefined.
constexpr ByteRow ExactRows[] = {
    {'\x00', u'\u0000'}, {'A', u'A'},         {'\x7F', u'\u007F'}, {'\x80', u'\u0402'},
    {'\x88', u'\u20AC'}, {'\x96', u'\u2013'}, {'\x98', u'\u0098'}, {'\xA0', u'\u00A0'},
    {'\xA8', u'\u0401'}, {'\xB8', u'\u0451'}, {'\xB9', u'\u2116'}, {'\xC0', u'\u0410'},
    {'\xFF', u'\u044F'},
};

TEST(Codec, ExactRowsConvertBothWays) {
  for (const ByteRow& row : ExactRows) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(row.byte)));
    EXPECT_EQ(AnsiToUtf16(std::string(1, row.byte)), std::u16string(1, row.unicode));
    EXPECT_EQ(Utf16ToAnsi(std::u16string(1, row.unicode)), std::string(1, row.byte));
  }
}

TEST(Codec, CharactersOutsideTheCodePageTakeTheirBestFitElseQuestionMark) {
  const struct {
    std::u16string text;
    std::string ansi;
  } rows[] = {
      {u"\u00E9", "e"},          // é: best fit drops the accent
      {u"\u00C0\u00E4", "Aa"},   // À ä
      {u"\uFF0C", ","},          // fullwidth comma
      {u"\u00DF", "?"},          // ß: no best fit
      {u"\u4E2D", "?"},          // a CJK character
      {u"\uFFFD", "?"},          // the replacement character itself
      {u"a\U0001F600b", "a?b"},  // a character above U+FFFF is one '?'
      {u"a\xD83D"
       u"b",
       "a?b"},  // a lone surrogate
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Utf16ToAnsi(row.text), row.ansi);
  }
}

TEST(Codec, EveryByteSurvivesBothRoundTrips) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    all += static_cast<char>(byte);
  }
  const std::u16string wide = AnsiToUtf16(all);
  ASSERT_EQ(wide.size(), 256U);
  EXPECT_EQ(Utf16ToAnsi(wide), all);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

TEST(Codec, AnsiToUtf8WritesTheWireBytes) {
  EXPECT_EQ(AnsiToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2"),  // Привет
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  EXPECT_EQ(AnsiToUtf8("\x98"), "\xC2\x98");
  EXPECT_EQ(AnsiToUtf8("\x88"), "\xE2\x82\xAC");
  EXPECT_EQ(AnsiToUtf8("a\0b"s), "a\0b"s);
  EXPECT_EQ(AnsiToUtf8(""), "");
}

TEST(Codec, Utf8ToAnsiDecodesEverySequenceOfOneToThreeBytes) {
  const struct {
    const char* name;
    std::string utf8;
    std::string ansi;
  } rows[] = {
      {"empty", "", ""},
      {"NUL inside", "a\0b"s, "a\0b"s},
      {"two-byte Cyrillic", "\xD0\x81\xD1\x91", "\xA8\xB8"},
      {"three-byte euro", "\xE2\x82\xAC", "\x88"},
      {"three-byte best fit", "\xEF\xBC\x8C", ","},
      {"last before surrogates", "\xED\x9F\xBF", "?"},
      {"U+FFFF", "\xEF\xBF\xBF", "?"},
      // Android's modified UTF-8, and the other non-shortest forms beside it:
      // each is decoded to the unit it spells.
      {"NUL as C0 80",
       "a\xC0\x80"
       "b",
       "a\0b"s},
      {"emoji as two encoded surrogates",
       "a\xED\xA0\xBD\xED\xB8\x80"
       "b",
       "a?b"},
      {"lone encoded surrogate", "a\xED\xA0\x80", "a?"},
      {"overlong two-byte comma",
       "55\xC0\xAC"
       "75",
       "55,75"},
      {"overlong three-byte A", "\xE0\x81\x81", "A"},
      {"overlong Cyrillic", "\xE0\x90\x81", "\xA8"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Utf8ToAnsi(row.utf8), row.ansi) << row.name;
  }
}

TEST(Codec, Utf8ToAnsiDropsTheWholePayloadWhenAnySequenceIsIllFormed) {
  const struct {
    const char* name;
    std::string utf8;
  } rows[] = {
      {"two-byte cut off", "ok \xD0"},
      {"three-byte cut off", "ok \xE2\x82"},
      {"bad continuation", "\xD0\x41 ok"},
      {"bad second continuation", "\xE2\x82\x41 ok"},
      {"four-byte emoji", "ok \xF0\x9F\x98\x80"},
      {"four-byte lead alone", "\xF4"},
      {"four-byte lead with two continuations, then text", "\xF0\x9F\x98 ok"},
      {"stray continuation", "ok \x80 ok"},
      {"overlong two-byte cut off", "\xC0"},
      {"encoded surrogate with a bad continuation", "\xED\xA0\x41"},
      {"lead byte F8", "\xF8\x88\x80\x80\x80"},
      {"byte FF", "ok \xFF"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Utf8ToAnsi(row.utf8), "") << row.name;
  }
}

}  // namespace
}  // namespace tabletmap
