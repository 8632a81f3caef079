// The tablet link's texts: ports, markers, and how one received text is read.
// Pure functions over Windows-1251 byte strings; no sockets, no widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/udpsock.h"

namespace tabletmap {

inline constexpr std::uint16_t ListenPort = 5007;  // the client binds and reads here
inline constexpr std::uint16_t TabletPort = 5006;  // the client broadcasts to here
// The longest datagram the client reads; a longer one is lost whole.
inline constexpr int MaxDatagramSize = ReceiveBufferSize;

inline constexpr std::string_view EchoMarker = "Echo: ";
inline constexpr std::string_view LatitudeMarker = "Latitude: ";
inline constexpr std::string_view LongitudeMarker = "Longitude: ";

// An optional minus sign, one or more digits, ".", one or more digits.
[[nodiscard]] bool IsDecimalNumber(std::string_view text);

// What one received (already decoded) text says. A marker is searched anywhere,
// but its value is always cut by position from the start of the text.
struct TabletReading {
  std::optional<std::string> echo;  // set when the text holds EchoMarker
  std::string text;                 // the text with every "," replaced by "."
  bool hasLatitude = false;         // the text holds LatitudeMarker
  std::string latitude;             // accepted value, or empty when missing
  bool hasLongitude = false;        // the text holds LongitudeMarker
  std::string longitude;            // accepted value, or empty when missing
};

[[nodiscard]] TabletReading ReadTabletText(std::string_view text);

// Wire conversions: the client's texts are Windows-1251, the wire is UTF-8.
[[nodiscard]] std::string EncodeOutgoing(std::string_view ansiText);
// Empty when the payload is not acceptable UTF-8 (see Utf8ToAnsi).
[[nodiscard]] std::string DecodeIncoming(std::string_view payload);

}  // namespace tabletmap
