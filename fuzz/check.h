// What the fuzz targets share: a property check that stops the run with a
// message, and an independent reading of the tablet link's UTF-8 rule.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabletmap::fuzz {

// A property that must hold: abort() makes libFuzzer keep the input.
inline void Require(bool holds, const char* what) {
  if (!holds) {
    // Nothing to do if stderr is gone: the abort below is what counts.
    static_cast<void>(std::fprintf(stderr, "property violated: %s\n", what));
    std::abort();
  }
}

// The tablet link's decoding rule, read on its own: sequences of one to three
// bytes whose continuation bytes are 80..BF decode to the 16-bit unit they
// spell, overlong forms and encoded surrogates included. Anything else (a
// stray continuation byte, a four-byte lead F0..F4, a lead F5..FF, a bad
// continuation byte, a sequence cut off by the end) rejects the whole payload.
inline std::optional<std::u16string> ReferenceDecode(std::string_view bytes) {
  std::u16string units;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const unsigned lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    unsigned value = 0;
    if (lead <= 0x7F) {
      length = 1;
      value = lead;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0Fu;
    } else {
      return std::nullopt;
    }
    if (bytes.size() - at < length) {
      return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned next = static_cast<unsigned char>(bytes[at + k]);
      if ((next & 0xC0u) != 0x80u) {
        return std::nullopt;
      }
      value = (value << 6) | (next & 0x3Fu);
    }
    units.push_back(static_cast<char16_t>(value));
    at += length;
  }
  return units;
}

// The Windows-1251 bytes of a few well-known characters, or nothing for a
// character outside that list: ASCII, the Russian alphabet, Ё and ё, the
// no-break space, Ђ and the euro sign.
inline std::optional<unsigned char> KnownCp1251(char16_t unit) {
  if (unit < 0x80) {
    return static_cast<unsigned char>(unit);
  }
  if (unit >= 0x0410 && unit <= 0x044F) {
    return static_cast<unsigned char>(0xC0 + (unit - 0x0410));
  }
  switch (unit) {
    case 0x0401:
      return 0xA8;
    case 0x0451:
      return 0xB8;
    case 0x00A0:
      return 0xA0;
    case 0x0402:
      return 0x80;
    case 0x20AC:
      return 0x88;
    default:
      return std::nullopt;
  }
}

// Splits the fuzz input into parts at each pair of bytes FF FF (bytes that
// never occur in acceptable UTF-8).
inline std::vector<std::string_view> SplitParts(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t found = input.find("\xff\xff"); found != std::string_view::npos;
       found = input.find("\xff\xff", start)) {
    parts.push_back(input.substr(start, found - start));
    start = found + 2;
  }
  parts.push_back(input.substr(start));
  return parts;
}

}  // namespace tabletmap::fuzz
