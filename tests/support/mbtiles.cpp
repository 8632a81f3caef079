// MBTiles packages made with Qt SQL, as map programs write them.
#include "mbtiles.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>
#include <numbers>

namespace tabletmap::test {
namespace {

// Runs one unprepared statement on `query` and, when it fails, warns with the statement and
// SQLite's error text, so a failing schema step names itself in the test log.
bool Exec(QSqlQuery& query, const QString& statement) {
  if (!query.exec(statement)) {
    qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
    return false;
  }
  return true;
}

// Makes the layout's schema, runs the contents' own statements, then inserts metadata and tiles
// through prepared statements reused row by row; the caller wraps it in a transaction, and the
// first failing step returns false.
bool Fill(QSqlDatabase& database, const PackageContents& contents) {
  QSqlQuery query(database);
  // Table and Statements both insert straight into something named tiles; under Statements that
  // table, or whatever answers to the name, comes from contents.statements alone.
  const bool table = contents.layout != PackageLayout::Deduplicated;
  QStringList schema =
      contents.layout == PackageLayout::Statements ? QStringList()
      : table
          ? QStringList{QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)"),
                        QStringLiteral("CREATE TABLE tiles (zoom_level INTEGER, tile_column "
                                       "INTEGER, tile_row INTEGER, tile_data BLOB)"),
                        QStringLiteral("CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, "
                                       "tile_column, tile_row)")}
          : QStringList{QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)"),
                        QStringLiteral("CREATE TABLE map (zoom_level INTEGER, tile_column INTEGER, "
                                       "tile_row INTEGER, tile_id TEXT)"),
                        QStringLiteral("CREATE UNIQUE INDEX map_index ON map (zoom_level, "
                                       "tile_column, tile_row)"),
                        QStringLiteral("CREATE TABLE images (tile_data BLOB, tile_id TEXT)"),
                        QStringLiteral("CREATE UNIQUE INDEX images_id ON images (tile_id)"),
                        QStringLiteral("CREATE VIEW tiles AS SELECT map.zoom_level AS zoom_level, "
                                       "map.tile_column AS tile_column, map.tile_row AS tile_row, "
                                       "images.tile_data AS tile_data FROM map JOIN images ON "
                                       "images.tile_id = map.tile_id")};
  // The extra statements run after the built-in schema, so they can add to it or alter it, and
  // under Statements they are the whole schema.
  schema += contents.statements;
  for (const QString& statement : schema) {
    if (!Exec(query, statement)) {
      return false;
    }
  }
  // Nothing is prepared for a table that gets no rows: preparing an insert
  // into a view makes SQLite expand it, which a hostile view makes endless.
  if (!contents.metadata.empty()) {
    query.prepare(QStringLiteral("INSERT INTO metadata (name, value) VALUES (?, ?)"));
  }
  for (const auto& [name, value] : contents.metadata) {
    query.addBindValue(name);
    query.addBindValue(value);
    if (!query.exec()) {
      return false;
    }
  }
  QSqlQuery image(database);
  // With no tiles nothing more is prepared, the same rule as for metadata above.
  if (contents.tiles.empty()) {
    return true;
  }
  if (table) {
    query.prepare(QStringLiteral(
        "INSERT INTO tiles (zoom_level, tile_column, tile_row, tile_data) VALUES (?, ?, ?, ?)"));
  } else {
    query.prepare(QStringLiteral(
        "INSERT INTO map (zoom_level, tile_column, tile_row, tile_id) VALUES (?, ?, ?, ?)"));
    image.prepare(
        QStringLiteral("INSERT OR IGNORE INTO images (tile_data, tile_id) VALUES (?, ?)"));
  }
  for (const StoredTile& tile : contents.tiles) {
    query.addBindValue(tile.zoom);
    query.addBindValue(tile.column);
    query.addBindValue(tile.row);
    if (table) {
      query.addBindValue(tile.data);
    } else {
      // Deduplicated keys each image by the hex SHA-1 of its bytes; with INSERT OR IGNORE and the
      // unique images_id index, two tiles with identical bytes (two PngTile(Qt::red) tiles, say)
      // give two map rows but one images row.
      const QString id = QString::fromLatin1(
          QCryptographicHash::hash(tile.data, QCryptographicHash::Sha1).toHex());
      query.addBindValue(id);
      image.addBindValue(tile.data);
      image.addBindValue(id);
      // The image row goes in before the map row that names it, both inside the caller's
      // transaction.
      if (!image.exec()) {
        return false;
      }
    }
    if (!query.exec()) {
      qWarning("insert: %s", qPrintable(query.lastError().text()));
      return false;
    }
  }
  return true;
}

// Puts the file in WAL mode, which SQLite answers with the mode it is in.
bool ToWal(QSqlDatabase& database) {
  QSqlQuery query(database);
  return Exec(query, QStringLiteral("PRAGMA journal_mode = WAL")) && query.next() &&
         query.value(0).toString() == QLatin1String("wal");
}

QByteArray Png(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

}  // namespace

bool WritePackage(const QString& path, const PackageContents& contents) {
  static int written = 0;
  // Each call takes a fresh connection name from the counter, so packages written one after
  // another never reuse a name Qt still holds.
  const QString connection = QStringLiteral("test-package-writer-%1").arg(++written);
  bool ok = false;
  {
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    database.setDatabaseName(path);
    if (database.open()) {
      // WAL is set before the transaction opens, since SQLite cannot switch into WAL inside one;
      // && stops at the first failure, so commit runs only after a complete Fill.
      ok = (!contents.wal || ToWal(database)) && database.transaction() &&
           Fill(database, contents) && database.commit();
      database.close();
    }
  }
  QSqlDatabase::removeDatabase(connection);
  return ok;
}

QByteArray PngTile(QColor color, int side) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(color);
  return Png(image);
}

QByteArray QuarteredPngTile(QColor northWest, QColor northEast, QColor southWest, QColor southEast,
                            int side) {
  QImage image(side, side, QImage::Format_RGB32);
  // With an odd side the east and south parts get the extra pixel: side 255 gives 127 pixels west
  // or north and 128 east or south; the four rectangles cover every pixel, so the image needs no
  // fill first.
  const int half = side / 2;
  QPainter painter(&image);
  painter.fillRect(0, 0, half, half, northWest);
  painter.fillRect(half, 0, side - half, half, northEast);
  painter.fillRect(0, half, half, side - half, southWest);
  painter.fillRect(half, half, side - half, side - half, southEast);
  painter.end();
  return Png(image);
}

// Web Mercator: n = 2^zoom tiles per side, the column linear in longitude, the row from the north
// through asinh(tan). At latitude 0, longitude 0, zoom 1: n = 2, column floor(180/360*2) = 1, row
// floor((1-0)/2*2) = 1. A StoredTile's row from the south is n-1-row.
std::pair<int, int> TileAt(double latitude, double longitude, int zoom) {
  const double n = std::ldexp(1.0, zoom);
  const double lat = latitude * std::numbers::pi / 180.0;
  const auto column = static_cast<int>(std::floor((longitude + 180.0) / 360.0 * n));
  const auto row =
      static_cast<int>(std::floor((1.0 - std::asinh(std::tan(lat)) / std::numbers::pi) / 2.0 * n));
  return {column, row};
}

}  // namespace tabletmap::test
