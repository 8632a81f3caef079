// The poll cycle's state and the rules one received text follows: the echo,
// the coordinate lines, the countdown and when the map is due. No widgets, so
// the window only reads the socket, shows the results and loads the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "map/mappage.h"

namespace tabletmap {

inline constexpr int PollIntervalMs = 500;
// A refresh every RefreshPeriodMs / interval longitude texts (10 at 500 ms).
inline constexpr unsigned RefreshPeriodMs = 5000;
// Starts at the threshold, so the first longitude refreshes at once.
inline constexpr std::int32_t FirstRefreshCounter = 10;

inline constexpr std::string_view CoordinateLinePrefix = "GPS.";
inline constexpr std::string_view MapTitle = "Getting GPS coordinates from the tablet";
inline constexpr std::string_view MapNote = "Here could be your ad :)";

// What one tick changes on screen; a field left unset keeps its text. All
// texts are Windows-1251.
struct TickUpdate {
  std::optional<std::string> echo;           // Edit2
  std::optional<std::string> latitudeLine;   // status panel 0
  std::optional<std::string> longitudeLine;  // status panel 1
  std::optional<std::string> countdown;      // status panel 2; empty at a refresh
  bool refresh = false;                      // the map is due: call Refresh()
};

// "Next update, sec: %.1f" of (10 - counter) / 2, always with a point,
// whatever the process's locale says.
[[nodiscard]] std::string CountdownText(std::int32_t refreshCounter);

class PollCycle {
 public:
  // Takes the text read this tick (empty when nothing was read). The
  // threshold is RefreshPeriodMs divided by the timer's current interval.
  [[nodiscard]] TickUpdate Take(std::string_view text, int intervalMs);

  // Fills MapPage for a refresh. Returns the page to load when both
  // coordinates are known; otherwise the browser keeps what it shows.
  [[nodiscard]] std::optional<std::string> Refresh(std::int32_t zoom, std::int32_t width,
                                                   std::int32_t height,
                                                   const MapScriptSource& source,
                                                   std::string_view linkAnsi);

  std::int32_t RefreshCounter = FirstRefreshCounter;
  std::string LatitudeText;
  std::string LongitudeText;
  tdata MapPage;
};

}  // namespace tabletmap
