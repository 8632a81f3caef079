// Fuzz target: the Windows-1251 codec both ways. The input is read as UTF-8
// from the tablet, as Windows-1251 text of the client, and as UTF-16 text of
// the window.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "net/codec.h"

namespace {

using tabletmap::fuzz::KnownCp1251;
using tabletmap::fuzz::ReferenceDecode;
using tabletmap::fuzz::Require;

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-16 -> Windows-1251: one byte per unit, one '?' per surrogate pair, and
// the known characters to their known bytes.
void CheckToAnsi(std::u16string_view units, std::string_view ansi) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < units.size(); ++i, ++at) {
    Require(at < ansi.size(), "fewer bytes than characters");
    if (IsHigh(units[i]) && i + 1 < units.size() && IsLow(units[i + 1])) {
      Require(ansi[at] == '?', "a character above U+FFFF is not one '?'");
      ++i;
      continue;
    }
    const auto known = KnownCp1251(units[i]);
    if (known) {
      Require(static_cast<unsigned char>(ansi[at]) == *known, "a known character maps wrongly");
    }
  }
  Require(at == ansi.size(), "more bytes than characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The tablet's UTF-8: empty exactly when the strict rule rejects it.
  const std::string ansi = tabletmap::Utf8ToAnsi(bytes);
  const auto units = ReferenceDecode(bytes);
  if (!units) {
    Require(ansi.empty(), "a payload the rule rejects decodes to text");
  } else {
    CheckToAnsi(*units, ansi);
  }

  // ASCII passes unchanged every way.
  const bool ascii = std::ranges::all_of(bytes, [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    Require(ansi == bytes, "ASCII changed in Utf8ToAnsi");
    Require(tabletmap::AnsiToUtf8(bytes) == bytes, "ASCII changed in AnsiToUtf8");
    Require(tabletmap::Utf16ToAnsi(tabletmap::AnsiToUtf16(bytes)) == bytes,
            "ASCII changed through UTF-16");
  }

  // Any bytes as Windows-1251 text survive the way to the tablet and back,
  // and through the window's UTF-16.
  const std::string utf8 = tabletmap::AnsiToUtf8(bytes);
  const auto wire = ReferenceDecode(utf8);
  Require(wire.has_value(), "AnsiToUtf8 wrote what the rule rejects");
  const std::u16string shown = tabletmap::AnsiToUtf16(bytes);
  Require(*wire == shown, "AnsiToUtf8 and AnsiToUtf16 disagree");
  Require(shown.size() == bytes.size(), "AnsiToUtf16 is not one unit per byte");
  Require(tabletmap::Utf8ToAnsi(utf8) == bytes, "Windows-1251 text did not survive UTF-8");
  Require(tabletmap::Utf16ToAnsi(shown) == bytes, "Windows-1251 text did not survive UTF-16");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto known = KnownCp1251(shown[i]);
    Require(!known || *known == static_cast<unsigned char>(bytes[i]),
            "a byte reads as the wrong known character");
  }

  // The input as the window's UTF-16 text, pairs of bytes as units.
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  CheckToAnsi(text, tabletmap::Utf16ToAnsi(text));
  return 0;
}
