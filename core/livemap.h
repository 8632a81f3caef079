// What the map shows beside its page: the live position, whether it is
// stale, and the trail, and which of it the map's layer has yet to learn.
// Plain C++: the map view hands it to the layer, a whole picture to each new
// page and the news to the page that shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/track.h"

namespace tabletmap {

// The live position, its look and trail points, as the layer is to learn them.
struct LivePicture {
  std::optional<GeoPoint> position;  // none until the first position
  bool stale = true;
  std::vector<Track::Point> trail;  // oldest first
  // News only: the trail was cleared since the page learnt it, and `trail`
  // replaces what the page shows.
  bool trailRestarts = false;
  bool operator==(const LivePicture&) const = default;
};

class LiveMap {
 public:
  // A tick's news: the track as it is now, the newest position the tick
  // took, and whether the position is stale now. The track's new points are
  // copied: the map keeps its own trail, capped like the track.
  void Take(const Track& track, std::optional<GeoPoint> newest, bool stale);
  // The user cleared the trail on the map: it starts again with the next
  // point the track keeps. The page on screen learns it too with the next
  // news: it may have started with the trail before the clearing was heard.
  void ClearTrail();

  // Everything, for a page about to start; the news starts again after it.
  [[nodiscard]] LivePicture StartPage();
  // What changed since the page started or last learnt: the position when it
  // moved or changed its look, and the trail's new points, or the whole
  // trail when it was cleared. Nothing when nothing changed.
  [[nodiscard]] std::optional<LivePicture> News();

 private:
  std::deque<Track::Point> trail_;
  // How many points the track had kept when it was last taken.
  std::uint64_t trackKept_ = 0;
  // The trail's newest points not yet given to the page.
  std::size_t newPoints_ = 0;
  std::optional<GeoPoint> position_;
  bool stale_ = true;
  bool positionNews_ = false;
  bool trailRestarts_ = false;
};

}  // namespace tabletmap
