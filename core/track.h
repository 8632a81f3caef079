// The way the tablet came: the positions taken since the program started,
// thinned, capped and broken into segments where the position went stale or
// jumped. Plain C++: the map draws it, the core keeps it across pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace tabletmap {

// A position on the earth in decimal degrees.
struct GeoPoint {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const GeoPoint&) const = default;
};

// The position that a latitude and a longitude text, as the tablet's texts
// give them (decimal numbers with a point), stand for: nothing when either is
// not a decimal number, not finite, or outside ±90 or ±180 degrees.
[[nodiscard]] std::optional<GeoPoint> PositionOf(std::string_view latitudeText,
                                                 std::string_view longitudeText);

// Whether a latitude text, or a longitude text, is a coordinate on the earth:
// a finite decimal number within ±90, or ±180, degrees.
[[nodiscard]] bool IsLatitudeOnEarth(std::string_view text);
[[nodiscard]] bool IsLongitudeOnEarth(std::string_view text);

// The great-circle distance between two positions, in metres.
[[nodiscard]] double DistanceMetres(GeoPoint from, GeoPoint to);

class Track {
 public:
  // A position closer than this to the last kept one adds nothing: a parked
  // tablet does not grow the track.
  static constexpr double MinSpacingMetres = 10;
  // The oldest points go first beyond this many.
  static constexpr std::size_t MaxPoints = 10000;
  // A step longer than this is a jump, not a way the tablet came.
  static constexpr double JumpMetres = 1000;

  struct Point {
    GeoPoint at;
    bool startsSegment = false;  // the line does not join it to the point before
    bool operator==(const Point&) const = default;
  };

  // Takes a position; `afterStale`: the position came after the last one had
  // gone stale, so the line breaks before it. True when the point was kept.
  bool Add(GeoPoint position, bool afterStale);
  void Clear() { points_.clear(); }

  [[nodiscard]] const std::deque<Point>& Points() const { return points_; }
  // How many points were ever kept, the dropped and cleared ones too: the
  // newest Points() are those kept since an earlier count.
  [[nodiscard]] std::uint64_t KeptSoFar() const { return keptSoFar_; }

 private:
  std::deque<Point> points_;
  std::uint64_t keptSoFar_ = 0;
};

}  // namespace tabletmap
