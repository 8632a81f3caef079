// The tablet link's texts: ports, markers, and how one received text is read.
// Pure functions over Windows-1251 byte strings; no sockets, no widgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabletmap {

inline constexpr std::uint16_t ListenPort = 5007;  // the client binds and reads here
inline constexpr std::uint16_t TabletPort = 5006;  // the client broadcasts to here
// The longest datagram of the tablet's texts: a longer one that holds any of
// the markers below is lost whole. The socket reads longer datagrams
// (MaxDatagramPayload), for the NMEA sentences a phone app may send at once.
inline constexpr std::size_t MaxTabletDatagramSize = 1024;

inline constexpr std::string_view EchoMarker = "Echo: ";
inline constexpr std::string_view LatitudeMarker = "Latitude: ";
inline constexpr std::string_view LongitudeMarker = "Longitude: ";

// Whether the text holds any of the three markers: a text of the tablet's
// rather than of NMEA sentences.
[[nodiscard]] bool HoldsTabletMarker(std::string_view text);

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
