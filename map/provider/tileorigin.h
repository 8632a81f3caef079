// Where the provider's tiles come from: the map packages on disk, then the
// network, asked in turn through one small interface.
#pragma once

#include "map/provider/tile.h"

class QWebEngineUrlRequestJob;

namespace tabletmap {

// One place tiles of a map type can come from. The provider asks the origins
// of a map type in order; the first that takes a request answers it.
class TileOrigin {
 public:
  TileOrigin() = default;
  TileOrigin(const TileOrigin&) = delete;
  TileOrigin& operator=(const TileOrigin&) = delete;
  TileOrigin(TileOrigin&&) = delete;
  TileOrigin& operator=(TileOrigin&&) = delete;
  virtual ~TileOrigin() = default;

  // Takes `job` when this origin can have the tile, and answers it now or
  // later (a tile, or a failure); false, leaving `job` alone, when it cannot.
  virtual bool Take(QWebEngineUrlRequestJob* job, const TileAddress& tile) = 0;
};

}  // namespace tabletmap
