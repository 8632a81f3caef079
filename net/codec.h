// Windows-1251 text codec with best fit, and the strict UTF-8 decoder of the
// tablet link. Plain C++: Qt code converts through the UTF-16 functions.
#pragma once

#include <string>
#include <string_view>

namespace tabletmap {

// Windows-1251 bytes -> UTF-16 (every byte is defined).
[[nodiscard]] std::u16string AnsiToUtf16(std::string_view ansi);
// UTF-16 -> Windows-1251: exact rows, then best-fit rows, else '?'.
[[nodiscard]] std::string Utf16ToAnsi(std::u16string_view text);

[[nodiscard]] std::string AnsiToUtf8(std::string_view ansi);
// Decodes UTF-8 sequences of one to three bytes, then converts to Windows-1251
// with best fit. A cut-off sequence, a bad continuation byte or a four-byte
// sequence makes the whole result empty.
[[nodiscard]] std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace tabletmap
