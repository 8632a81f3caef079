// The live position and the trail, and what the map's layer has yet to learn.
#include "core/livemap.h"

#include <algorithm>
#include <iterator>

namespace tabletmap {

void LiveMap::Take(const Track& track, std::optional<GeoPoint> newest, bool stale) {
  const std::deque<Track::Point>& points = track.Points();
  // Only points kept since the last Take are new, capped at what the track still holds: kept 130
  // now, 100 before, 20 held, so 20 are copied.
  const auto kept = static_cast<std::size_t>(
      std::min<std::uint64_t>(track.KeptSoFar() - trackKept_, points.size()));
  trackKept_ = track.KeptSoFar();
  trail_.insert(trail_.end(), points.end() - static_cast<std::ptrdiff_t>(kept), points.end());
  newPoints_ += kept;
  if (trail_.size() > Track::MaxPoints) {
    trail_.erase(trail_.begin(),
                 trail_.begin() + static_cast<std::ptrdiff_t>(trail_.size() - Track::MaxPoints));
    // After the oldest points are dropped, the first one left starts a segment, so no line joins
    // it to erased points.
    trail_.front().startsSegment = true;
  }
  // The count of new points never exceeds the trail, so News never reaches before its start.
  newPoints_ = std::min(newPoints_, trail_.size());
  // A new fix or a change between stale and fresh is position news; a tick with neither adds none.
  if (newest || stale != stale_) {
    positionNews_ = true;
  }
  if (newest) {
    position_ = newest;
  }
  stale_ = stale;
}

void LiveMap::ClearTrail() {
  trail_.clear();
  newPoints_ = 0;
  trailRestarts_ = true;
}

LivePicture LiveMap::StartPage() {
  newPoints_ = 0;
  positionNews_ = false;
  trailRestarts_ = false;
  return {position_, stale_, {trail_.begin(), trail_.end()}};
}

std::optional<LivePicture> LiveMap::News() {
  if (!positionNews_ && newPoints_ == 0 && !trailRestarts_) {
    return std::nullopt;
  }
  LivePicture news{position_,
                   stale_,
                   {trail_.end() - static_cast<std::ptrdiff_t>(newPoints_), trail_.end()},
                   trailRestarts_};
  newPoints_ = 0;
  positionNews_ = false;
  trailRestarts_ = false;
  return news;
}

}  // namespace tabletmap
