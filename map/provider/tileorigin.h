// Where the provider's tiles come from: the map packages on disk, then the
// network, asked in turn through one small interface.
#pragma once

#include <functional>

#include "map/provider/tile.h"

class QWebEngineUrlRequestJob;

namespace tabletmap {

// One place tiles of a map type can come from. The provider asks the origins
// of a map type in order; the first that has the tile answers the request.
class TileOrigin {
 public:
  // Hands a request on to the next origin.
  using Next = std::function<void()>;

  TileOrigin() = default;
  TileOrigin(const TileOrigin&) = delete;
  TileOrigin& operator=(const TileOrigin&) = delete;
  TileOrigin(TileOrigin&&) = delete;
  TileOrigin& operator=(TileOrigin&&) = delete;
  virtual ~TileOrigin() = default;

  // Answers `job` now or later (a tile, or a failure), or, when this origin
  // does not have the tile, calls `next` once, now or later, and leaves the
  // job alone. Later is on the same thread, and only while the job lives.
  virtual void Take(QWebEngineUrlRequestJob* job, const TileAddress& tile, Next next) = 0;
};

}  // namespace tabletmap
