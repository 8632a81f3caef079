// Rules of the poll cycle for one received text.
#include "ui/pollcycle.h"

#include <array>
#include <charconv>

#include "net/protocol.h"

namespace tabletmap {

std::string CountdownText(std::int32_t refreshCounter) {
  // to_chars ignores the C locale, which Qt sets from the environment: a
  // decimal-comma locale must not turn the point into a comma.
  const double seconds = (10.0 - refreshCounter) / 2.0;
  std::array<char, 64> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), seconds,
                                    std::chars_format::fixed, 1);
  return "Next update, sec: " + std::string(digits.data(), result.ptr);
}

TickUpdate PollCycle::Take(std::string_view text, int intervalMs) {
  TickUpdate update;
  const TabletReading reading = ReadTabletText(text);
  if (reading.echo) {
    update.echo = *reading.echo;
  }
  if (text.empty()) {
    return update;
  }
  if (reading.hasLatitude) {
    update.latitudeLine = std::string(CoordinateLinePrefix) + reading.text;
    LatitudeText = reading.latitude;
  }
  if (!reading.hasLongitude) {
    return update;
  }
  update.longitudeLine = std::string(CoordinateLinePrefix) + reading.text;
  LongitudeText = reading.longitude;
  ++RefreshCounter;
  update.countdown = CountdownText(RefreshCounter);
  const unsigned threshold = RefreshPeriodMs / static_cast<unsigned>(intervalMs);
  if (RefreshCounter >= 0 && static_cast<unsigned>(RefreshCounter) > threshold) {
    RefreshCounter = 0;
    update.countdown = std::string();
    update.refresh = true;
  }
  return update;
}

std::optional<std::string> PollCycle::Refresh(std::int32_t zoom, std::int32_t width,
                                              std::int32_t height, const MapScriptSource& source,
                                              std::string_view linkAnsi) {
  MapPage.Title = MapTitle;
  MapPage.Note = MapNote;
  MapPage.Center = LatitudeText + "," + LongitudeText;
  MapPage.Link = linkAnsi;
  MapPage.Zoom = zoom;
  if (LongitudeText.empty() || LatitudeText.empty()) {
    return std::nullopt;
  }
  return BuildMapPage(MapPage, width, height, source);
}

}  // namespace tabletmap
