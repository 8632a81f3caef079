// The path the benches give the map's trail, and the floor page the same
// line (floor.cpp): a circle of 150 m around the Moscow Kremlin, clockwise
// from due north, a point every 15 m (about 63 to a lap), so that however
// many points it has, the whole line lies on a map of the client's size at
// zoom 15 and every point is kept by the track (10 m or more apart).
#pragma once

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace tabletmap::bench {

struct PathPoint {
  double latitude = 0;
  double longitude = 0;
};

inline constexpr double PathCentreLatitude = 55.751244;
inline constexpr double PathCentreLongitude = 37.618423;
inline constexpr double PathRadiusMetres = 150;
inline constexpr double PathStepMetres = 15;
inline constexpr double MetresPerDegreeLatitude = 111195.0;
// The map's zoom at which the whole circle shows.
inline constexpr int PathZoom = 15;

// The path's point number `index` (0 is due north of the centre).
inline PathPoint PathAt(long index) {
  const double angle = static_cast<double>(index) * PathStepMetres / PathRadiusMetres;
  const double metresPerDegreeLongitude =
      MetresPerDegreeLatitude * std::cos(PathCentreLatitude * std::numbers::pi / 180.0);
  return {PathCentreLatitude + (PathRadiusMetres * std::cos(angle) / MetresPerDegreeLatitude),
          PathCentreLongitude + (PathRadiusMetres * std::sin(angle) / metresPerDegreeLongitude)};
}

// A coordinate as the tablet writes it: six decimals with a point.
inline std::string TabletText(const char* name, double degrees) {
  char text[64];
  static_cast<void>(std::snprintf(text, sizeof text, "%s: %.6f", name, degrees));
  return text;
}

}  // namespace tabletmap::bench
