// A map package on disk: an MBTiles file of raster tiles, read through Qt
// SQL's SQLite driver, read-only, as one origin of a map type's tiles.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "map/provider/tile.h"
#include "map/provider/tileorigin.h"

class QSqlQuery;

namespace tabletmap {

// What one package may cost. A package is a file from anywhere: its tables
// may be views that never end, its tiles anything.
inline constexpr int MaxMapPackagesPerType = 16;  // files opened per map type, bad ones too
inline constexpr int MaxMetadataRows = 256;
inline constexpr qsizetype MaxMetadataText = 1000;    // characters of a name or an attribution
inline constexpr int MaxTileBytes = 4 * 1024 * 1024;  // a stored tile, as SQLite reads it
inline constexpr int MaxTileSide = 1024;              // pixels, as the image's header says
inline constexpr int MapPackageStepBudget = 250000;   // SQLite VM steps per query
inline constexpr int MapPackageQueryMs = 200;         // and the time a query may take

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
  //    covering tile of that level, enlarged to a whole tile (PNG) of 256
  //    pixels a side, or 512 from a tile of 512 or more;
  //  - nothing when the tile does not decode, is larger than MaxTileBytes
  //    or MaxTileSide, or the file fails.
  // A look-up that runs over the step budget or the time closes the package
  // for the rest of the run, with one line on standard error.
  [[nodiscard]] std::optional<Tile> Find(const TileAddress& tile);

  bool Take(QWebEngineUrlRequestJob* job, const TileAddress& tile) override;

 private:
  MapPackage(QString path, QString connection);

  // The steps of Open: the bounded connection to the file, then what the
  // package says of itself and the prepared tile look-up, within one budget.
  [[nodiscard]] bool Connect(QString& error);
  [[nodiscard]] bool Read(const QString& fileName, QString& error);

  // The bytes stored for a tile of the package's levels, not yet checked.
  [[nodiscard]] std::optional<QByteArray> Stored(const TileAddress& tile);
  [[nodiscard]] std::optional<Tile> Enlarged(const TileAddress& tile);
  [[nodiscard]] bool Covers(const TileAddress& tile) const;
  // Reads nothing more from the file, and says so on standard error.
  void Close(const QString& reason);

  // Counts a query's VM steps and time, from Start(); SQLite's progress
  // handler calls Check every few steps and stops the query once it is over.
  class Budget {
   public:
    void Start();
    [[nodiscard]] bool Over() const { return over_; }
    static int Check(void* budget);

   private:
    qint64 steps_ = 0;
    QDeadlineTimer deadline_;
    bool over_ = false;
  };

  QString path_;
  QString connection_;  // the Qt SQL connection's name, unique to this package
  MapPackageInfo info_;
  Budget budget_;
  std::unique_ptr<QSqlQuery> query_;  // the prepared tile lookup; null once closed
};

// Map packages (MBTiles files) by the layer they serve, in the order they
// are asked for a tile, before the layer's network source.
using MapPackageFiles = PerLayer<QStringList>;

// The map packages in the data folders: every tabletmap/maps/street,
// tabletmap/maps/imagery and tabletmap/maps/labels folder under the XDG data
// folders, the user's first; in each folder, its *.mbtiles files by name.
[[nodiscard]] MapPackageFiles FindMapPackageFiles();

// Opens the packages of `files`, in that order, the first
// MaxMapPackagesPerType files at most. Each file that is no package this
// program reads, and each file past those, is left out and named, with the
// reason, in one line on standard error.
[[nodiscard]] std::vector<std::unique_ptr<MapPackage>> OpenMapPackages(const QStringList& files);

}  // namespace tabletmap
