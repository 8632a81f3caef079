// The track: positions from the tablet's texts, thinned, capped and broken.
#include "core/track.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <system_error>

#include "net/protocol.h"

namespace tabletmap {
namespace {

constexpr double EarthRadiusMetres = 6371008.8;

// A decimal number text as a double; nothing when it does not convert to a
// finite value (a thousand digits overflow to infinity, or fail).
std::optional<double> NumberOf(std::string_view text) {
  if (!IsDecimalNumber(text)) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

std::optional<GeoPoint> PositionOf(std::string_view latitudeText, std::string_view longitudeText) {
  const std::optional<double> latitude = NumberOf(latitudeText);
  const std::optional<double> longitude = NumberOf(longitudeText);
  if (!latitude || !longitude || std::abs(*latitude) > 90 || std::abs(*longitude) > 180) {
    return std::nullopt;
  }
  return GeoPoint{*latitude, *longitude};
}

bool IsLatitudeOnEarth(std::string_view text) {
  const std::optional<double> latitude = NumberOf(text);
  return latitude && std::abs(*latitude) <= 90;
}

bool IsLongitudeOnEarth(std::string_view text) {
  const std::optional<double> longitude = NumberOf(text);
  return longitude && std::abs(*longitude) <= 180;
}

double DistanceMetres(GeoPoint from, GeoPoint to) {
  // Haversine: exact enough at every distance, and stable for short steps.
  const double dLatitude = Radians(to.latitude - from.latitude);
  const double dLongitude = Radians(to.longitude - from.longitude);
  const double a = std::pow(std::sin(dLatitude / 2), 2) + std::cos(Radians(from.latitude)) *
                                                              std::cos(Radians(to.latitude)) *
                                                              std::pow(std::sin(dLongitude / 2), 2);
  return 2 * EarthRadiusMetres * std::asin(std::min(1.0, std::sqrt(a)));
}

bool Track::Add(GeoPoint position, bool afterStale) {
  bool startsSegment = points_.empty() || afterStale;
  if (!points_.empty()) {
    const double step = DistanceMetres(points_.back().at, position);
    if (step < MinSpacingMetres) {
      return false;
    }
    startsSegment = startsSegment || step > JumpMetres;
  }
  points_.push_back({position, startsSegment});
  ++keptSoFar_;
  if (points_.size() > MaxPoints) {
    points_.pop_front();
    points_.front().startsSegment = true;
  }
  return true;
}

}  // namespace tabletmap
