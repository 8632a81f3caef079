// A map package on disk: an MBTiles file of raster tiles, read through Qt
// SQL's SQLite driver, read-only, as one origin of a map type's tiles.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "map/provider/tile.h"

class QSqlQuery;
struct sqlite3;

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

// Stops a package's queries from any thread: the statement running now
// (SQLite's interrupt) and every one after (its progress handler asks).
class PackageStop {
 public:
  void Stop();
  [[nodiscard]] bool Stopped() const { return stopped_; }

 private:
  friend class MapPackage;
  // The package's connection, from its opening to its closing.
  void Attach(sqlite3* db);
  void Detach();

  std::mutex mutex_;
  sqlite3* db_ = nullptr;  // guarded by mutex_
  std::atomic<bool> stopped_ = false;
};

// How a package is read.
struct MapPackageOptions {
  // Stops its queries from another thread; null for none.
  std::shared_ptr<PackageStop> stop;
  // Each query within the step and time budget. Off only in tests, for a
  // look-up that never ends: then only the stop ends it.
  bool budgeted = true;
  // The time a query may take besides its steps. The fuzz target allows
  // more: its runs must take the same way whatever the machine's load, and
  // no query of its small inputs comes near a second, while one that is
  // slow for its few steps is still ended well within the target's bound.
  int queryMs = MapPackageQueryMs;
};

// A look-up of a package's tile: its address, and, for a tile above the
// package's levels, the covering tile already decoded, when a cache of the
// caller's has it (see MapPackage::CoverOf).
struct PackageLookup {
  TileAddress tile;
  QImage cover;
};

// What a look-up found: the tile, or nothing; and the covering tile this
// look-up decoded to enlarge it, for the caller to keep.
struct PackageAnswer {
  std::optional<Tile> tile;
  QImage cover;
};

class MapPackage final {
 public:
  // Opens the package at `path`, read-only; nullptr when it is no package
  // this program reads (not SQLite, empty or cut short, no tiles, another
  // format, unreadable), with the reason in `error`.
  [[nodiscard]] static std::unique_ptr<MapPackage> Open(const QString& path, QString& error,
                                                        MapPackageOptions options = {});

  MapPackage(const MapPackage&) = delete;
  MapPackage& operator=(const MapPackage&) = delete;
  MapPackage(MapPackage&&) = delete;
  MapPackage& operator=(MapPackage&&) = delete;
  ~MapPackage();

  [[nodiscard]] const QString& Path() const { return path_; }
  [[nodiscard]] const MapPackageInfo& Info() const { return info_; }

  // The tile at `tile`, or nullopt when the package does not have it:
  //  - from its own levels as stored, when the image is one of its format;
  //  - above its highest level and inside its bounds, the part of its
  //    covering tile of that level, enlarged to a whole tile (PNG) of 256
  //    pixels a side, or 512 from a tile of 512 or more;
  //  - nothing when the tile does not decode, is larger than MaxTileBytes
  //    or MaxTileSide, holds more than DecodingBounded lets a decoder see
  //    (PNG chunks, JPEG scans), or the file fails.
  // A look-up that runs over the step budget or the time closes the package
  // for the rest of the run, with one line on standard error. The covering
  // tile of an enlarged one is decoded once for each look-up that is not
  // handed it decoded.
  [[nodiscard]] PackageAnswer Look(const PackageLookup& lookup);
  [[nodiscard]] std::optional<Tile> Find(const TileAddress& tile);

  // The tile of the package's highest level that a deeper tile is cut from;
  // nullopt for a tile of its levels or off the grid.
  [[nodiscard]] std::optional<TileAddress> CoverOf(const TileAddress& tile) const;

 private:
  MapPackage(QString path, QString connection, MapPackageOptions options);

  // The steps of Open: the bounded connection to the file, then what the
  // package says of itself and the prepared tile look-up, within one budget.
  [[nodiscard]] bool Connect(QString& error);
  [[nodiscard]] bool Read(const QString& fileName, QString& error);

  // The bytes stored for a tile of the package's levels, not yet checked.
  [[nodiscard]] std::optional<QByteArray> Stored(const TileAddress& tile);
  // The part of the covering tile under `tile`, enlarged; `cover` decoded,
  // else read and decoded here.
  [[nodiscard]] PackageAnswer Enlarged(const TileAddress& tile, QImage cover);
  [[nodiscard]] QImage DecodedCover(const TileAddress& cover);
  [[nodiscard]] bool Covers(const TileAddress& tile) const;
  // Reads nothing more from the file, and says so on standard error.
  void Close(const QString& reason);

  // Counts a query's VM steps and time, from Start(); SQLite's progress
  // handler calls Check every few steps and stops the query once it is over,
  // or once the package is stopped.
  class Budget {
   public:
    explicit Budget(MapPackageOptions options) : options_(std::move(options)) {}
    void Start();
    [[nodiscard]] bool Over() const { return over_; }
    [[nodiscard]] PackageStop* Stop() const { return options_.stop.get(); }
    static int Check(void* budget);

   private:
    MapPackageOptions options_;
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

// What a package's worker does, on a thread of its own: opens the package,
// owning it and its connection, then looks its tiles up one at a time. The
// fuzz target runs the same code in its own thread, one call after another.
class PackageWorker {
 public:
  explicit PackageWorker(MapPackageOptions options) : options_(std::move(options)) {}

  // The package's description, or nullopt with the reason in `error`.
  [[nodiscard]] std::optional<MapPackageInfo> Open(const QString& path, QString& error);
  // Nothing once the open has failed.
  [[nodiscard]] PackageAnswer Look(const PackageLookup& lookup);

 private:
  MapPackageOptions options_;
  std::unique_ptr<MapPackage> package_;
};

// The tile of a package's highest level that `tile`, deeper than that level,
// is cut from; nullopt for a tile of its levels or off the grid.
[[nodiscard]] std::optional<TileAddress> CoveringTile(const MapPackageInfo& info,
                                                      const TileAddress& tile);

// Map packages (MBTiles files) by the layer they serve, in the order they
// are asked for a tile, before the layer's network source.
using MapPackageFiles = PerLayer<QStringList>;

// The map packages in the data folders: every tabletmap/maps/street,
// tabletmap/maps/imagery and tabletmap/maps/labels folder under the XDG data
// folders, the user's first; in each folder, its *.mbtiles files by name.
[[nodiscard]] MapPackageFiles FindMapPackageFiles();

// The first MaxMapPackagesPerType of `files`; each file past those is named,
// with the reason, in one line on standard error.
[[nodiscard]] QStringList MapPackagesToOpen(const QStringList& files);

// Opens the packages of `files`, in that order, the first
// MaxMapPackagesPerType files at most. Each file that is no package this
// program reads, and each file past those, is left out and named, with the
// reason, in one line on standard error.
[[nodiscard]] std::vector<std::unique_ptr<MapPackage>> OpenMapPackages(const QStringList& files);

// Names a package that is not read, or no longer, and why, in one line on
// standard error: "tabletmap: map package <path> skipped: <reason>".
void ReportSkippedPackage(const QString& path, const QString& reason);

}  // namespace tabletmap
