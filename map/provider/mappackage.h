// A map package on disk: an MBTiles file of raster tiles, read through Qt
// SQL's SQLite driver, read-only, as one origin of a map type's tiles.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "map/provider/tilecache.h"
#include "map/provider/tileorigin.h"

class QSqlQuery;

namespace tabletmap {

// What a package says of itself in its metadata table.
struct MapPackageInfo {
  QString name;
  // Plain text, never markup: a package is a file from anywhere.
  QString attribution;
  // "png", "jpg" or "webp".
  QByteArray format;
  int minZoom = 0;
  int maxZoom = 0;
  // The area it covers, in degrees (the web map's latitude limits at most).
  double west = -180;
  double south = -85.0511287798;
  double east = 180;
  double north = 85.0511287798;
};

class MapPackage final : public TileOrigin {
 public:
  // Opens the package at `path`, read-only; nullptr when it is no package
  // this program reads (not SQLite, empty or cut short, no tiles, another
  // format, unreadable), with the reason in `error`.
  [[nodiscard]] static std::unique_ptr<MapPackage> Open(const QString& path, QString& error);

  MapPackage(const MapPackage&) = delete;
  MapPackage& operator=(const MapPackage&) = delete;
  MapPackage(MapPackage&&) = delete;
  MapPackage& operator=(MapPackage&&) = delete;
  ~MapPackage() override;

  [[nodiscard]] const QString& Path() const { return path_; }
  [[nodiscard]] const MapPackageInfo& Info() const { return info_; }

  // The tile at `tile`, or nullopt when the package does not have it:
  //  - from its own levels as stored, when the image is one of its format;
  //  - above its highest level and inside its bounds, the part of its
  //    covering tile of that level, enlarged to a whole tile (PNG);
  //  - nothing when the tile does not decode or the file fails.
  [[nodiscard]] std::optional<Tile> Find(const TileAddress& tile);

  bool Take(QWebEngineUrlRequestJob* job, const TileAddress& tile) override;

 private:
  MapPackage(QString path, QString connection);

  // The stored image of a tile of the package's levels, checked to decode.
  [[nodiscard]] std::optional<QByteArray> Stored(const TileAddress& tile);
  [[nodiscard]] std::optional<Tile> Enlarged(const TileAddress& tile);
  [[nodiscard]] bool Covers(const TileAddress& tile) const;

  QString path_;
  QString connection_;  // the Qt SQL connection's name, unique to this package
  MapPackageInfo info_;
  std::unique_ptr<QSqlQuery> query_;  // the prepared tile lookup
};

// Opens the packages of `files`, in that order. Each file that is no package
// this program reads is left out and named, with the reason, in one line on
// standard error.
[[nodiscard]] std::vector<std::unique_ptr<MapPackage>> OpenMapPackages(const QStringList& files);

}  // namespace tabletmap
