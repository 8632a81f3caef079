// Reading the tablet's texts: echo and coordinate markers, decimal numbers,
// and the UTF-8 wire form of the client's Windows-1251 texts.
#include "protocol.h"

#include <algorithm>

#include "codec.h"

namespace tabletmap {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A value is cut by position from the start of the whole text, however far
// into the text its marker was found.
std::string_view ValueAfter(std::string_view text, std::string_view marker) {
  return text.substr(std::min(marker.size(), text.size()));
}

// The accepted coordinate value, or the empty text when it is missing.
std::string CoordinateAfter(std::string_view text, std::string_view marker) {
  const std::string_view value = ValueAfter(text, marker);
  return IsDecimalNumber(value) ? std::string(value) : std::string();
}

}  // namespace

bool IsDecimalNumber(std::string_view text) {
  if (text.starts_with('-')) {
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) {
    return false;
  }
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = text.substr(point + 1);
  return !whole.empty() && !fraction.empty() && std::ranges::all_of(whole, IsDigit) &&
         std::ranges::all_of(fraction, IsDigit);
}

bool HoldsTabletMarker(std::string_view text) {
  return text.find(EchoMarker) != std::string_view::npos ||
         text.find(LatitudeMarker) != std::string_view::npos ||
         text.find(LongitudeMarker) != std::string_view::npos;
}

TabletReading ReadTabletText(std::string_view text) {
  TabletReading reading;
  // The echo is taken before commas become points: it is shown as received.
  if (text.find(EchoMarker) != std::string_view::npos) {
    reading.echo = std::string(ValueAfter(text, EchoMarker));
  }
  if (text.empty()) {
    return reading;
  }
  reading.text = std::string(text);
  std::ranges::replace(reading.text, ',', '.');
  if (reading.text.find(LatitudeMarker) != std::string::npos) {
    reading.hasLatitude = true;
    reading.latitude = CoordinateAfter(reading.text, LatitudeMarker);
  }
  if (reading.text.find(LongitudeMarker) != std::string::npos) {
    reading.hasLongitude = true;
    reading.longitude = CoordinateAfter(reading.text, LongitudeMarker);
  }
  return reading;
}

std::string EncodeOutgoing(std::string_view ansiText) { return AnsiToUtf8(ansiText); }

std::string DecodeIncoming(std::string_view payload) { return Utf8ToAnsi(payload); }

}  // namespace tabletmap
