// Fuzz target: the map package reader. The input is written into a new
// SQLite file as a package: its metadata rows, its tiles and any statements
// (views, tables) a package may bring, then opened and asked for tiles. The
// first byte picks the layout: bit 0 a tiles view over map and images
// tables (the deduplicated layout), else a tiles table; bit 1 leaves the
// tiles table's index out. The rest is parts separated by the bytes FF FF,
// each a kind byte and its body:
//   'm' a metadata row: name, a NUL byte, value;
//   't' a tile: level, column and row (two bytes each, little-endian, from
//       the south, taken modulo the level's side), then its bytes;
//   's' a statement run on the file as it is written (a view, a table).
// The package is read by the code of its worker (PackageWorker), which the
// program runs on a thread of its own, here in the target's thread, one call
// after another, so that a run is repeated exactly; a covering tile it
// decodes is handed to the look-ups after it, as the program's cache hands
// it. Whatever the file holds, opening it and every look-up end within their
// bounds; an open package reports what the page may be told, and each tile
// it serves is one of its formats, of no more than MaxTileBytes, and an
// enlarged tile is a PNG of 256 or 512 pixels a side.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QString>

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "map/provider/mappackage.h"
#include "map/provider/tile.h"

namespace {

using tabletmap::MapPackageInfo;
using tabletmap::PackageAnswer;
using tabletmap::PackageWorker;
using tabletmap::Tile;
using tabletmap::TileAddress;
using tabletmap::fuzz::Require;

// No open nor look-up takes this long within its bounds, even on a busy
// machine; before them, an endless view never returned.
constexpr qint64 LongestMs = 5000;
// What the writing may cost: a statement of the input is bounded too.
constexpr int WriterSteps = 1000000;

int StopWriter(void* steps) { return ++*static_cast<int*>(steps) > WriterSteps / 1000 ? 1 : 0; }

struct Written {
  std::vector<TileAddress> tiles;  // from the north, as the page asks
  bool ok = false;
};

void Run(sqlite3* db, const std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) ==
          SQLITE_OK &&
      statement != nullptr) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
  }
  sqlite3_finalize(statement);
}

void Insert(sqlite3* db, const char* sql, const std::vector<std::string_view>& texts,
            const std::vector<int>& numbers, std::string_view blob) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return;
  }
  int at = 1;
  for (const int number : numbers) {
    sqlite3_bind_int(statement, at++, number);
  }
  for (const std::string_view text : texts) {
    sqlite3_bind_text(statement, at++, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  if (blob.data() != nullptr) {
    sqlite3_bind_blob(statement, at, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  }
  sqlite3_step(statement);
  sqlite3_finalize(statement);
}

int Little16(std::string_view bytes, std::size_t at) {
  return at + 1 < bytes.size() ? static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8
                               : 0;
}

Written Write(const QString& path, std::string_view input) {
  Written written;
  QFile::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return written;
  }
  int steps = 0;
  sqlite3_progress_handler(db, 1000, &StopWriter, &steps);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 24);
  Run(db, "PRAGMA journal_mode = OFF");
  Run(db, "BEGIN");
  const unsigned layout = input.empty() ? 0U : static_cast<unsigned char>(input[0]);
  const bool deduplicated = (layout & 1U) != 0;
  Run(db, "CREATE TABLE metadata (name TEXT, value TEXT)");
  if (deduplicated) {
    Run(db,
        "CREATE TABLE map (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
        "tile_id INTEGER)");
    Run(db, "CREATE TABLE images (tile_data BLOB, tile_id INTEGER)");
    Run(db,
        "CREATE VIEW tiles AS SELECT map.zoom_level AS zoom_level, map.tile_column AS "
        "tile_column, map.tile_row AS tile_row, images.tile_data AS tile_data FROM map JOIN "
        "images ON images.tile_id = map.tile_id");
  } else {
    Run(db,
        "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
        "tile_data BLOB)");
  }
  if ((layout & 2U) == 0) {
    Run(db, deduplicated
                ? "CREATE UNIQUE INDEX map_index ON map (zoom_level, tile_column, tile_row)"
                : "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)");
  }
  const std::vector<std::string_view> parts =
      tabletmap::fuzz::SplitParts(input.empty() ? input : input.substr(1));
  for (const std::string_view part : parts) {
    if (part.empty()) {
      continue;
    }
    const std::string_view body = part.substr(1);
    if (part[0] == 'm') {
      const std::size_t split = body.find('\0');
      Insert(db, "INSERT INTO metadata (name, value) VALUES (?, ?)",
             {body.substr(0, split),
              split == std::string_view::npos ? std::string_view("") : body.substr(split + 1)},
             {}, {});
    } else if (part[0] == 't' && body.size() >= 5) {
      const int z = static_cast<unsigned char>(body[0]) % 31;
      const int side = 1 << z;
      const int x = Little16(body, 1) % side;
      const int row = Little16(body, 3) % side;
      // Within the input, so never null: an empty tile is a blob of no bytes.
      const std::string_view data = body.substr(5);
      const int id = static_cast<int>(written.tiles.size());
      if (deduplicated) {
        Insert(db, "INSERT INTO map VALUES (?, ?, ?, ?)", {}, {z, x, row, id}, {});
        Insert(db, "INSERT INTO images (tile_id, tile_data) VALUES (?, ?)", {}, {id}, data);
      } else {
        Insert(db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", {}, {z, x, row}, data);
      }
      written.tiles.push_back(TileAddress{z, x, side - 1 - row});
    } else if (part[0] == 's') {
      Run(db, body);
    }
  }
  Run(db, "COMMIT");
  written.ok = sqlite3_close(db) == SQLITE_OK;
  return written;
}

// A tile the package serves: one of the three formats as its bytes begin,
// never more than a stored tile may have; a tile above the package's levels
// is a PNG of 256 or 512 pixels a side.
void CheckTile(const MapPackageInfo& info, const TileAddress& address,
               const std::optional<Tile>& tile) {
  if (!tile) {
    return;
  }
  Require(tile->body.size() <= tabletmap::MaxTileBytes, "a tile of more than MaxTileBytes");
  if (address.z > info.maxZoom) {
    QImage image;
    Require(tile->mimeType == "image/png" && image.loadFromData(tile->body, "PNG"),
            "an enlarged tile that is no PNG");
    Require(image.width() == image.height() && (image.width() == 256 || image.width() == 512),
            "an enlarged tile of another size than 256 or 512 pixels");
    return;
  }
  const QByteArray& body = tile->body;
  const bool png = body.startsWith("\x89PNG\r\n\x1a\n") && tile->mimeType == "image/png";
  const bool jpeg = body.startsWith("\xff\xd8\xff") && tile->mimeType == "image/jpeg";
  const bool webp =
      body.startsWith("RIFF") && body.mid(8, 4) == "WEBP" && tile->mimeType == "image/webp";
  Require(png || jpeg || webp, "a tile of no format it names");
  if (png || jpeg) {
    const QImage image = QImage::fromData(body);
    Require(!image.isNull() && image.width() <= tabletmap::MaxTileSide &&
                image.height() <= tabletmap::MaxTileSide,
            "a tile that does not decode, or of more than MaxTileSide pixels a side");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Qt SQL loads its driver, and Qt Gui its JPEG reader, as plugins of an
  // application. It lives until the process ends: destroyed at exit, it
  // would call Qt SQL's clean-up after Qt SQL's own globals are gone.
  static const QCoreApplication* const app = new QCoreApplication(*argc, *argv);
  static_cast<void>(app);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const QString path =
      QDir::temp().filePath(QStringLiteral("tabletmap-mappackage-fuzz-%1.mbtiles")
                                .arg(QCoreApplication::applicationPid()));
  const Written written = Write(path, input);
  if (!written.ok) {
    return 0;
  }

  QElapsedTimer timer;
  timer.start();
  QString error;
  // Two seconds a query, not the program's 200 ms: a query that takes
  // longer on a busy machine than on an idle one would take another way.
  PackageWorker worker({.queryMs = 2000});
  const std::optional<MapPackageInfo> opened = worker.Open(path, error);
  Require(timer.elapsed() < LongestMs, "opening took seconds");
  if (!opened) {
    Require(!error.isEmpty(), "a package refused without a reason");
    return 0;
  }
  const MapPackageInfo& info = *opened;
  Require(info.format == "png" || info.format == "jpg" || info.format == "webp",
          "a format not PNG, JPEG or WebP");
  Require(info.minZoom >= 0 && info.minZoom <= info.maxZoom && info.maxZoom <= 30,
          "levels out of order or off the grid");
  Require(info.west >= -180 && info.west < info.east && info.east <= 180 &&
              info.south >= -85.0511287798 && info.south < info.north &&
              info.north <= 85.0511287798,
          "bounds out of order or off the map");
  Require(info.name.size() <= tabletmap::MaxMetadataText && !info.attribution.isEmpty() &&
              info.attribution.size() <= tabletmap::MaxMetadataText,
          "a name or attribution the page may not be given");

  // Each tile written, the same a level and three levels deeper, and the
  // world's tile.
  std::vector<TileAddress> asked{TileAddress{0, 0, 0}};
  for (std::size_t i = 0; i < written.tiles.size() && i < 8; ++i) {
    const TileAddress& tile = written.tiles[i];
    asked.push_back(tile);
    if (tile.z + 3 <= 30) {
      asked.push_back(TileAddress{tile.z + 1, tile.x * 2 + 1, tile.y * 2});
      asked.push_back(TileAddress{tile.z + 3, tile.x * 8 + 5, tile.y * 8 + 2});
    }
  }
  std::vector<std::pair<TileAddress, QImage>> covers;  // decoded, by the covering tile
  for (const TileAddress& address : asked) {
    const std::optional<TileAddress> cover = tabletmap::CoveringTile(info, address);
    tabletmap::PackageLookup lookup{address, {}};
    for (const auto& [at, picture] : covers) {
      if (cover && at == *cover) {
        lookup.cover = picture;
      }
    }
    timer.restart();
    PackageAnswer answer = worker.Look(lookup);
    Require(timer.elapsed() < LongestMs, "a look-up took seconds");
    Require(answer.cover.isNull() || (cover && lookup.cover.isNull()),
            "a covering tile decoded again, or for no enlarged tile");
    Require(answer.cover.width() <= tabletmap::MaxTileSide &&
                answer.cover.height() <= tabletmap::MaxTileSide,
            "a covering tile of more than MaxTileSide pixels a side");
    if (!answer.cover.isNull()) {
      covers.emplace_back(*cover, std::move(answer.cover));
    }
    CheckTile(info, address, answer.tile);
  }
  return 0;
}
