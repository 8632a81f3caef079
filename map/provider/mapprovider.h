// The built-in provider of the version 2 map script: the tabletmap:// URL
// scheme, which serves our Leaflet-based script, Leaflet's files and the
// map's tiles to the embedded browser from the program itself, without
// opening any port.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <string_view>

#include "map/provider/mappackage.h"
#include "map/provider/tile.h"

class QUrl;
class QWebEngineProfile;

namespace tabletmap {

// The provider's identity, written here only: the scheme and host its pages
// name it by. cmake/Settings.cmake reads these two lines for MapScriptBase.
inline constexpr std::string_view MapProviderScheme = "tabletmap";
inline constexpr std::string_view MapProviderHost = "maps";

namespace detail {
inline constexpr auto MapProviderBaseText = [] {
  std::array<char, MapProviderScheme.size() + 3 + MapProviderHost.size()> text{};
  auto end = std::copy(MapProviderScheme.begin(), MapProviderScheme.end(), text.begin());
  end = std::copy_n("://", 3, end);
  std::copy(MapProviderHost.begin(), MapProviderHost.end(), end);
  return text;
}();
}  // namespace detail

// Scheme and host of the provider ("tabletmap://maps"): the MapScriptBase
// that selects it.
inline constexpr std::string_view MapProviderBase(detail::MapProviderBaseText.data(),
                                                  detail::MapProviderBaseText.size());

// Whether an address is the provider's own: its scheme and host, any path.
[[nodiscard]] bool IsMapProviderUrl(const QUrl& url);

// One source of map tiles: a URL template holding {z}, {x}, {y} (and {s}
// for the subdomains a, b, c), its attribution (HTML) and the highest zoom
// level its server has. An empty template: no such source.
struct TileSource {
  QString urlTemplate;
  QString attribution;
  int maxZoom = 0;
};

struct MapProviderSettings {
  // Each layer's network source.
  PerLayer<TileSource> sources;
  // The memory cache of tiles shared by all pages of a profile.
  qint64 tileCacheBytes = 0;
  // The longest one tile's download may take, from request to last byte.
  int tileDeadlineMs = 15000;
  MapPackageFiles packages;
  // The longest a download may go without receiving anything (no headers,
  // no bytes): then it gives up its connection and its tile fails, so that a
  // stalled server does not keep the tiles behind it waiting for the
  // deadline. A slow answer that keeps coming still has the whole deadline.
  int tileIdleMs = 4000;
  // Each query of a map package within its step and time budget. Off only
  // in tests, for a look-up that never ends until its worker is stopped.
  bool packageBudgets = true;
};

// The settings CMake configured (the TABLETMAP_* cache variables), with the
// map packages found in the data folders.
[[nodiscard]] MapProviderSettings ConfiguredMapProvider();

// A seam for tests of the whole window, which makes its provider from
// ConfiguredMapProvider(): from this call on, that leaves the map packages'
// queries without their budget (packageBudgets false).
void LiftMapPackageBudgetsForTesting();

// Makes the provider's scheme known to Qt WebEngine. Must run before the
// QApplication is created; later calls do nothing.
void RegisterMapProviderScheme();

// Serves the provider to the pages of this profile, and names tabletmap and
// its version in the profile's User-Agent, which the program's own tile
// requests carry too, so tile servers can tell the client's requests apart.
// The pages get their tiles from tabletmap://maps/tiles/<layer>/<z>/<x>/<y>:
// from the first of the layer's map packages that has the tile, else fetched
// from its network source's template and kept in a memory cache owned by the
// profile. The packages are opened here; each one skipped is named on
// standard error. A profile that has the provider already is left as it is.
void InstallMapProvider(QWebEngineProfile& profile, const MapProviderSettings& settings);

}  // namespace tabletmap
