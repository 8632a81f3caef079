// Map packages: MBTiles 1.3 files of raster tiles, opened read-only and
// immutable through Qt SQL's SQLite driver, so nothing is ever written
// beside them, not even a journal.
#include "map/provider/mappackage.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <utility>

#include "map/provider/mapprovider.h"

namespace tabletmap {
namespace {

// The deepest level the web map's tile grid has room for here.
constexpr int DeepestLevel = 30;
// The web map's latitude limits.
constexpr double MaxLatitude = 85.0511287798;
// SQLite's page cache per package, in KiB: a tile is read once per page
// load, so a small cache costs little, and ten packages of any size stay
// within a few megabytes.
constexpr int CacheKiB = 128;
// Qt's PNG quality for enlarged tiles: 100 is no compression.
constexpr int EnlargedQuality = 100;

QString DriverText(const QSqlError& error) {
  const QString text = error.databaseText();
  return text.isEmpty() ? error.text() : text;
}

// The image format of a tile's bytes by their first bytes, and its MIME type.
struct ImageKind {
  const char* qtFormat;
  const char* mimeType;
};
std::optional<ImageKind> KindOf(const QByteArray& data) {
  if (data.startsWith("\x89PNG\r\n\x1a\n")) {
    return ImageKind{"png", "image/png"};
  }
  if (data.startsWith("\xff\xd8\xff")) {
    return ImageKind{"jpg", "image/jpeg"};
  }
  if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP") {
    return ImageKind{"webp", "image/webp"};
  }
  return std::nullopt;
}

// Whether a tile's bytes make a picture: one of the three formats, and, where
// Qt reads that format, one that decodes. Qt here reads PNG and JPEG; WebP is
// left to the browser.
bool Decodes(const QByteArray& data) {
  const std::optional<ImageKind> kind = KindOf(data);
  if (!kind) {
    return false;
  }
  if (std::strcmp(kind->qtFormat, "webp") == 0) {
    return true;
  }
  QImage image;
  return image.loadFromData(data, kind->qtFormat);
}

// The package's format as the metadata names it: png, jpg or webp, or empty.
QByteArray NormalFormat(QString format) {
  format = format.trimmed().toLower();
  if (format == QLatin1String("png") || format == QLatin1String("webp")) {
    return format.toLatin1();
  }
  if (format == QLatin1String("jpg") || format == QLatin1String("jpeg")) {
    return "jpg";
  }
  return {};
}

std::optional<int> Level(const QString& text) {
  bool ok = false;
  const int level = text.trimmed().toInt(&ok);
  return ok && level >= 0 && level <= DeepestLevel ? std::optional<int>(level) : std::nullopt;
}

// Longitude of a tile column's west edge and latitude of a row's north edge.
double Longitude(qint64 column, int z) {
  return static_cast<double>(column) / static_cast<double>(qint64{1} << z) * 360.0 - 180.0;
}
double Latitude(qint64 row, int z) {
  const double n = std::numbers::pi *
                   (1.0 - 2.0 * static_cast<double>(row) / static_cast<double>(qint64{1} << z));
  return std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
}

}  // namespace

MapPackage::MapPackage(QString path, QString connection)
    : path_(std::move(path)), connection_(std::move(connection)) {}

MapPackage::~MapPackage() {
  query_.reset();
  {
    QSqlDatabase database = QSqlDatabase::database(connection_, false);
    database.close();
  }
  QSqlDatabase::removeDatabase(connection_);
}

std::unique_ptr<MapPackage> MapPackage::Open(const QString& path, QString& error) {
  const QFileInfo file(path);
  // Not a plain file (a folder, a pipe, a link to nothing) is no package;
  // SQLite would wait forever on a pipe.
  if (!file.isFile() || !file.isReadable()) {
    error = QStringLiteral("cannot be read");
    return nullptr;
  }
  if (file.size() == 0) {
    error = QStringLiteral("is empty");
    return nullptr;
  }
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
    error = QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed");
    return nullptr;
  }
  static int opened = 0;
  std::unique_ptr<MapPackage> package(new MapPackage(
      file.absoluteFilePath(), QStringLiteral("tabletmap-map-package-%1").arg(++opened)));

  QSqlDatabase database =
      QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), package->connection_);
  // Read-only and immutable: SQLite neither locks the file nor makes a
  // journal, -wal or -shm file beside it, even in a folder it may write to.
  QUrl uri = QUrl::fromLocalFile(package->path_);
  uri.setQuery(QStringLiteral("immutable=1"));
  database.setDatabaseName(uri.toString(QUrl::FullyEncoded));
  database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
  if (!database.open()) {
    error = DriverText(database.lastError());
    return nullptr;
  }
  QSqlQuery query(database);
  // A bounded page cache, and no memory mapping: a file cut short while open
  // then gives read errors, where a mapping would bring the program down.
  query.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(CacheKiB));
  query.exec(QStringLiteral("PRAGMA mmap_size = 0"));

  // Reading the schema tells an SQLite file from anything else, and finds a
  // file cut short (its header names more pages than it has).
  QHash<QString, QString> schema;  // name: table or view
  if (!query.exec(QStringLiteral("SELECT name, type FROM sqlite_master"))) {
    error = DriverText(query.lastError());
    return nullptr;
  }
  while (query.next()) {
    schema.insert(query.value(0).toString().toLower(), query.value(1).toString());
  }
  if (!schema.contains(QStringLiteral("tiles"))) {
    error = QStringLiteral("has no tiles table");
    return nullptr;
  }

  QHash<QString, QString> metadata;
  if (schema.contains(QStringLiteral("metadata"))) {
    if (!query.exec(QStringLiteral("SELECT name, value FROM metadata"))) {
      error = DriverText(query.lastError());
      return nullptr;
    }
    while (query.next()) {
      metadata.insert(query.value(0).toString().trimmed().toLower(), query.value(1).toString());
    }
  }

  // One tile must be there and readable, through the table or the view.
  if (!query.exec(QStringLiteral("SELECT tile_data FROM tiles LIMIT 1"))) {
    error = DriverText(query.lastError());
    return nullptr;
  }
  if (!query.next()) {
    error = query.lastError().isValid() ? DriverText(query.lastError())
                                        : QStringLiteral("holds no tiles");
    return nullptr;
  }
  const QByteArray sample = query.value(0).toByteArray();
  query.finish();

  MapPackageInfo& info = package->info_;
  info.name = metadata.value(QStringLiteral("name")).trimmed();
  if (metadata.contains(QStringLiteral("format"))) {
    info.format = NormalFormat(metadata.value(QStringLiteral("format")));
    if (info.format.isEmpty()) {
      error = QStringLiteral("holds %1 tiles, not PNG, JPEG or WebP")
                  .arg(metadata.value(QStringLiteral("format")).trimmed());
      return nullptr;
    }
  } else {
    // Packages older than the format's field: the first tile tells.
    const std::optional<ImageKind> kind = KindOf(sample);
    if (!kind) {
      error = QStringLiteral("names no format, and its tiles are not PNG, JPEG or WebP");
      return nullptr;
    }
    info.format = kind->qtFormat;
  }

  const std::optional<int> minZoom = Level(metadata.value(QStringLiteral("minzoom")));
  const std::optional<int> maxZoom = Level(metadata.value(QStringLiteral("maxzoom")));
  if (minZoom && maxZoom && *minZoom <= *maxZoom) {
    info.minZoom = *minZoom;
    info.maxZoom = *maxZoom;
  } else {
    if (!query.exec(QStringLiteral("SELECT MIN(zoom_level), MAX(zoom_level) FROM tiles")) ||
        !query.next()) {
      error = DriverText(query.lastError());
      return nullptr;
    }
    const std::optional<int> lowest = Level(query.value(0).toString());
    const std::optional<int> highest = Level(query.value(1).toString());
    if (!lowest || !highest) {
      error = QStringLiteral("has tiles of no level between 0 and %1").arg(DeepestLevel);
      return nullptr;
    }
    info.minZoom = *lowest;
    info.maxZoom = *highest;
    query.finish();
  }

  const QStringList bounds = metadata.value(QStringLiteral("bounds")).split(QLatin1Char(','));
  if (bounds.size() == 4) {
    std::array<double, 4> edges{};
    bool valid = true;
    for (std::size_t i = 0; i < edges.size(); ++i) {
      bool ok = false;
      edges.at(i) = bounds.at(static_cast<qsizetype>(i)).trimmed().toDouble(&ok);
      valid = valid && ok && std::isfinite(edges.at(i));
    }
    // West, south, east, north; anything else leaves the whole world.
    if (valid && edges[0] < edges[2] && edges[1] < edges[3]) {
      info.west = std::max(edges[0], -180.0);
      info.south = std::max(edges[1], -MaxLatitude);
      info.east = std::min(edges[2], 180.0);
      info.north = std::min(edges[3], MaxLatitude);
    }
  }

  // Shown on the map as text; without one, the package's name or file name
  // still tells the user which package draws.
  info.attribution = metadata.value(QStringLiteral("attribution")).trimmed();
  if (info.attribution.isEmpty()) {
    info.attribution = info.name.isEmpty() ? file.fileName() : info.name;
  }

  package->query_ = std::make_unique<QSqlQuery>(database);
  package->query_->setForwardOnly(true);
  if (!package->query_->prepare(
          QStringLiteral("SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? "
                         "AND tile_row = ?"))) {
    error = DriverText(package->query_->lastError());
    return nullptr;
  }
  return package;
}

std::optional<Tile> MapPackage::Find(const TileAddress& tile) {
  if (tile.z < info_.minZoom || tile.z > DeepestLevel || tile.x < 0 || tile.y < 0) {
    return std::nullopt;
  }
  const qint64 side = qint64{1} << tile.z;
  if (tile.x >= side || tile.y >= side) {
    return std::nullopt;
  }
  if (tile.z > info_.maxZoom) {
    return Covers(tile) ? Enlarged(tile) : std::nullopt;
  }
  std::optional<QByteArray> data = Stored(tile);
  const std::optional<ImageKind> kind = data ? KindOf(*data) : std::nullopt;
  if (!kind) {
    return std::nullopt;
  }
  return Tile{std::move(*data), kind->mimeType};
}

bool MapPackage::Take(QWebEngineUrlRequestJob* job, const TileAddress& tile) {
  const std::optional<Tile> found = Find(tile);
  if (!found) {
    return false;
  }
  ReplyWithTile(job, *found);
  return true;
}

std::optional<QByteArray> MapPackage::Stored(const TileAddress& tile) {
  // The file counts rows from the south.
  const qint64 row = (qint64{1} << tile.z) - 1 - tile.y;
  query_->addBindValue(tile.z);
  query_->addBindValue(tile.x);
  query_->addBindValue(row);
  const bool found = query_->exec() && query_->next();
  QByteArray data = found ? query_->value(0).toByteArray() : QByteArray();
  query_->finish();
  if (!found || !Decodes(data)) {
    return std::nullopt;
  }
  return data;
}

std::optional<Tile> MapPackage::Enlarged(const TileAddress& tile) {
  const int levels = tile.z - info_.maxZoom;
  const TileAddress cover{info_.maxZoom, tile.x >> levels, tile.y >> levels};
  const std::optional<QByteArray> data = Stored(cover);
  QImage image;
  if (!data || !image.loadFromData(*data)) {
    return std::nullopt;
  }
  // The part of the covering tile under the asked one: 1/2^levels of its
  // side, at least one pixel.
  const qint64 parts = qint64{1} << levels;
  const qint64 left = (tile.x - (qint64{cover.x} << levels)) * image.width() / parts;
  const qint64 top = (tile.y - (qint64{cover.y} << levels)) * image.height() / parts;
  const qint64 width = std::max<qint64>(1, image.width() / parts);
  const qint64 height = std::max<qint64>(1, image.height() / parts);
  const QImage part = image
                          .copy(static_cast<int>(left), static_cast<int>(top),
                                static_cast<int>(width), static_cast<int>(height))
                          .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  Tile enlarged{{}, "image/png"};
  QBuffer buffer(&enlarged.body);
  buffer.open(QIODevice::WriteOnly);
  // Light compression: the tile goes no further than the page, and the
  // default compression takes several times longer than the cut.
  if (!part.save(&buffer, "PNG", EnlargedQuality)) {
    return std::nullopt;
  }
  return enlarged;
}

bool MapPackage::Covers(const TileAddress& tile) const {
  return Longitude(tile.x, tile.z) < info_.east && Longitude(tile.x + 1, tile.z) > info_.west &&
         Latitude(tile.y + 1, tile.z) < info_.north && Latitude(tile.y, tile.z) > info_.south;
}

MapPackageFiles FindMapPackageFiles() {
  const auto scan = [](const char* type) {
    QStringList files;
    // The user's data folder first, then the system's, as XDG orders them;
    // in each, by file name.
    for (const QString& folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                   QStringLiteral("tabletmap/maps/") + QLatin1String(type),
                                   QStandardPaths::LocateDirectory)) {
      for (const QFileInfo& entry :
           QDir(folder).entryInfoList({QStringLiteral("*.mbtiles")},
                                      QDir::Files | QDir::System | QDir::Hidden, QDir::Name)) {
        files << entry.filePath();
      }
    }
    return files;
  };
  return MapPackageFiles{scan("street"), scan("imagery"), scan("labels")};
}

std::vector<std::unique_ptr<MapPackage>> OpenMapPackages(const QStringList& files) {
  std::vector<std::unique_ptr<MapPackage>> packages;
  for (const QString& file : files) {
    QString error;
    if (std::unique_ptr<MapPackage> package = MapPackage::Open(file, error)) {
      packages.push_back(std::move(package));
    } else {
      const QByteArray line = QStringLiteral("tabletmap: map package %1 skipped: %2\n")
                                  .arg(QDir::toNativeSeparators(file), error)
                                  .toLocal8Bit();
      static_cast<void>(std::fputs(line.constData(), stderr));
    }
  }
  return packages;
}

}  // namespace tabletmap
