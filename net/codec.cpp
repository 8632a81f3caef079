// Windows-1251 <-> UTF-16 with best fit, and the strict UTF-8 decoding of the
// tablet link's payloads.
#include "codec.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace tabletmap {
namespace {

#include "cp1251_table.inc"

// The code page's default character, for whatever it cannot show.
constexpr char DefaultChar = '?';

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code page's lower half is ASCII, each character its own byte, and the
// table's first rows say so: ASCII, most of any text, skips the search.
constexpr bool AsciiIsItself() {
  for (std::size_t i = 0; i < 0x80; ++i) {
    if (UnicodeToCp1251[i].unicode != static_cast<char16_t>(i) ||
        UnicodeToCp1251[i].byte != static_cast<unsigned char>(i)) {
      return false;
    }
  }
  return true;
}
static_assert(AsciiIsItself());

char ToAnsi(char16_t unit) {
  if (unit < 0x80) {
    return static_cast<char>(unit);
  }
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
// nothing when the payload is ill-formed: a sequence cut off by the end of the
// payload, a byte outside 80..BF where a continuation byte belongs, or a
// four-byte sequence. A continuation byte without a lead and the lead bytes
// F5..FF, which start no sequence at all, make the payload ill-formed too.
// Overlong forms and encoded surrogates are decoded to the unit they spell:
// the tablet server runs on Android, whose Java serialisation writes modified
// UTF-8 (NUL as C0 80, a character above U+FFFF as two encoded surrogates),
// and such echoes must show. Every check of the text runs on the decoded
// units, so an overlong form cannot slip a character past one.
std::optional<std::u16string> DecodeUtf8(std::string_view utf8) {
  std::u16string text;
  text.reserve(utf8.size());
  std::size_t i = 0;
  const auto continuation = [&]() -> std::optional<unsigned> {
    if (i >= utf8.size()) {
      return std::nullopt;
    }
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80 || byte > 0xBF) {
      return std::nullopt;
    }
    ++i;
    return byte & 0x3Fu;
  };
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i++]);
    if (lead < 0x80) {
      text += static_cast<char16_t>(lead);
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      const auto c1 = continuation();
      if (!c1) {
        return std::nullopt;
      }
      text += static_cast<char16_t>(((lead & 0x1Fu) << 6) | *c1);
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      const auto c1 = continuation();
      const auto c2 = c1 ? continuation() : std::nullopt;
      if (!c2) {
        return std::nullopt;
      }
      text += static_cast<char16_t>(((lead & 0x0Fu) << 12) | (*c1 << 6) | *c2);
    } else {
      // A continuation byte without a lead, a four-byte lead (F0..F4), or a
      // byte that never starts a sequence (F5..FF).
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
