// Windows-1251 <-> UTF-16 with best fit, and the strict UTF-8 decoding of the
// tablet link's payloads.
#include "codec.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tabletmap {
namespace {

#include "cp1251_table.inc"

// The code page's default character, for whatever it cannot show.
constexpr char DefaultChar = '?';

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

char ToAnsi(char16_t unit) {
  const auto* const row = std::lower_bound(
      UnicodeToCp1251.begin(), UnicodeToCp1251.end(), unit,
      [](const Cp1251Row& candidate, char16_t wanted) { return candidate.unicode < wanted; });
  if (row != UnicodeToCp1251.end() && row->unicode == unit) {
    return static_cast<char>(row->byte);
  }
  return DefaultChar;
}

void AppendUtf8(std::string& out, char16_t unit) {
  if (unit < 0x80) {
    out += static_cast<char>(unit);
  } else if (unit < 0x800) {
    out += static_cast<char>(0xC0 | (unit >> 6));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

// Decodes UTF-8 of one to three bytes per character (U+0000..U+FFFF), or
// nothing when the payload is not well-formed anywhere. Besides a cut-off
// sequence, a bad continuation byte and a four-byte sequence, that includes
// a stray continuation byte, the lead bytes C0, C1 and F5..FF that never
// occur, overlong forms (which could smuggle an ASCII character past a
// check), and encoded surrogates (which are no characters): the tablet never
// sends them, so a payload holding one is damaged, and none of it is trusted.
std::optional<std::u16string> DecodeUtf8(std::string_view utf8) {
  std::u16string text;
  text.reserve(utf8.size());
  std::size_t i = 0;
  const auto continuation = [&](unsigned char low, unsigned char high) -> std::optional<unsigned> {
    if (i >= utf8.size()) {
      return std::nullopt;
    }
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < low || byte > high) {
      return std::nullopt;
    }
    ++i;
    return byte & 0x3Fu;
  };
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i++]);
    if (lead < 0x80) {
      text += static_cast<char16_t>(lead);
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      const auto c1 = continuation(0x80, 0xBF);
      if (!c1) {
        return std::nullopt;
      }
      text += static_cast<char16_t>(((lead & 0x1Fu) << 6) | *c1);
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      // E0 80..9F would be overlong; ED A0..BF would encode a surrogate.
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      const auto c1 = continuation(low, high);
      const auto c2 = c1 ? continuation(0x80, 0xBF) : std::nullopt;
      if (!c2) {
        return std::nullopt;
      }
      text += static_cast<char16_t>(((lead & 0x0Fu) << 12) | (*c1 << 6) | *c2);
    } else {
      // Continuation byte without a lead, C0/C1, or a four-byte (or longer) lead.
      return std::nullopt;
    }
  }
  return text;
}

}  // namespace

std::u16string AnsiToUtf16(std::string_view ansi) {
  std::u16string text;
  text.reserve(ansi.size());
  for (const char byte : ansi) {
    text += Cp1251ToUnicode[static_cast<unsigned char>(byte)];
  }
  return text;
}

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string ansi;
  ansi.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character above U+FFFF (a surrogate pair) is one character the code
    // page lacks: one default character, not two.
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ansi += DefaultChar;
      ++i;
      continue;
    }
    ansi += ToAnsi(text[i]);
  }
  return ansi;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string utf8;
  utf8.reserve(ansi.size() * 2);
  for (const char byte : ansi) {
    AppendUtf8(utf8, Cp1251ToUnicode[static_cast<unsigned char>(byte)]);
  }
  return utf8;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  const std::optional<std::u16string> text = DecodeUtf8(utf8);
  return text ? Utf16ToAnsi(*text) : std::string();
}

}  // namespace tabletmap
