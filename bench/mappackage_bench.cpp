// Map packages: how fast a package's tile reaches the page, and what ten
// large open packages add to the program's memory.
//
//   mappackage_bench latency            tiles through the real page and provider
//   mappackage_bench make DIR [N] [MiB] writes N packages of about MiB each
//   mappackage_bench footprint DIR      opens every package in DIR, reads tiles
//   mappackage_bench hostile CASE [DATA_HOME]
//                                       a hostile package under the page and provider,
//                                       or written into DATA_HOME for the client
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostileimages.h"
#include "map/mapview.h"
#include "map/provider/mappackage.h"
#include "map/provider/mapprovider.h"
#include "mbtiles.h"
#include "percentile.h"

namespace tabletmap {
namespace {

// Median and 95th percentile, in the unit given.
void Report(const char* what, const std::vector<double>& values, const char* unit) {
  using bench::Percentile;
  std::printf("%s: median %.2f %s, p95 %.2f %s, max %.2f %s (n=%zu)\n", what,
              Percentile(values, 0.5), unit, Percentile(values, 0.95), unit,
              Percentile(values, 1.0), unit, values.size());
}

// A tile of noise: as large as a photographic tile gets, and incompressible.
QByteArray NoiseTile(QRandomGenerator& random, int side) {
  QImage image(side, side, QImage::Format_RGB32);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      image.setPixel(x, y, random.generate() | 0xff000000U);
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// A memory field of this process's status ("VmRSS:", "VmHWM:") in KiB.
long StatusKiB(const QByteArray& field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) {
      return line.mid(field.size()).trimmed().split(' ').value(0).toLong();
    }
  }
  return -1;
}

// Resident memory of this process in KiB.
long ResidentKiB() { return StatusKiB("VmRSS:"); }

// The page asks for street tiles of a level-16 package, one after another,
// each as Leaflet does (an image element), and times each from setting its
// address to its load event.
int Latency() {
  QTemporaryDir dir;
  QRandomGenerator random(16);
  constexpr int Zoom = 16;
  constexpr int Side = 16;  // tiles on a side
  const std::pair<int, int> origin = test::TileAt(55.75, 37.61, Zoom);
  const int column0 = origin.first;
  const int row0 = origin.second;
  test::PackageContents contents{
      test::PackageLayout::Deduplicated,
      {{"name", "Bench"}, {"format", "png"}, {"minzoom", "0"}, {"maxzoom", QString::number(Zoom)}},
      {}};
  // Photographic tiles are about 20 to 40 KB; 64 x 64 noise makes such a size.
  for (int dx = 0; dx < Side; ++dx) {
    for (int dy = 0; dy < Side; ++dy) {
      QImage image = QImage::fromData(NoiseTile(random, 96)).scaled(256, 256);
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
      contents.tiles.push_back(
          test::StoredTile{Zoom, column0 + dx, (1 << Zoom) - 1 - (row0 + dy), png});
    }
  }
  const QString path = dir.filePath(QStringLiteral("bench.mbtiles"));
  if (!test::WritePackage(path, contents)) {
    std::cerr << "could not write the package\n";
    return 1;
  }
  std::printf("package: %lld bytes, %zu tiles of about %lld bytes\n",
              static_cast<long long>(QFileInfo(path).size()), contents.tiles.size(),
              static_cast<long long>(contents.tiles.front().data.size()));

  // The package's own lookups, without the browser.
  {
    QString error;
    const std::unique_ptr<MapPackage> package = MapPackage::Open(path, error);
    std::vector<double> own;
    std::vector<double> deep;
    for (int round = 0; round < 4; ++round) {
      for (int dx = 0; dx < Side; ++dx) {
        for (int dy = 0; dy < Side; ++dy) {
          QElapsedTimer timer;
          timer.start();
          const bool found = package->Find({Zoom, column0 + dx, row0 + dy}).has_value();
          own.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
          timer.restart();
          const bool enlarged =
              package->Find({19, (column0 + dx) * 8 + 3, (row0 + dy) * 8 + 5}).has_value();
          deep.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
          if (!found || !enlarged) {
            std::cerr << "a tile is missing\n";
            return 1;
          }
        }
      }
    }
    Report("MapPackage::Find, a stored tile", own, "ms");
    Report("MapPackage::Find, a level-19 tile cut from level 16", deep, "ms");
  }

  MapProviderSettings settings = ConfiguredMapProvider();
  settings.sources[TileLayer::Street] = {QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"),
                                         QStringLiteral("none"), 19};
  settings.packages = {};
  settings.packages[TileLayer::Street] = {path};
  QWebEngineProfile profile;
  InstallMapProvider(profile, settings);
  QWebEnginePage page(&profile);
  QEventLoop loop;
  QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
  page.setHtml(QStringLiteral("<!DOCTYPE html><title>bench</title>"),
               QUrl(QStringLiteral("about:blank")));
  loop.exec();

  // Runs a script and returns its value, with the event loop running.
  const auto evaluate = [&](const QString& script) {
    QVariant result;
    bool done = false;
    page.runJavaScript(script, [&](const QVariant& value) {
      result = value;
      done = true;
      loop.quit();
    });
    while (!done) {
      loop.exec();
    }
    return result;
  };
  const auto run = [&](int zoom, int scale, int rounds, const char* address = nullptr) {
    // runJavaScript does not wait for a promise: the script leaves its
    // figures in a global, which is polled.
    evaluate(
        QStringLiteral("window.benchTimes = null; (async function () { var out = [];"
                       " for (var r = 0; r < %6; ++r) for (var dx = 0; dx < %4; ++dx)"
                       "  for (var dy = 0; dy < %4; ++dy) {"
                       "   var url = %7 || 'tabletmap://maps/tiles/street/%1/' +"
                       "     ((%2 + dx) * %5 + (%5 >> 1)) + '/' + ((%3 + dy) * %5 + (%5 >> 2));"
                       "   url += '?round=' + r + '&n=' + (dx * 100 + dy);"
                       "   var t0 = performance.now();"
                       "   var ok = await new Promise(function (done) { var img = new Image();"
                       "    img.onload = function () { done(true); };"
                       "    img.onerror = function () { done(false); }; img.src = url; });"
                       "   out.push(ok ? performance.now() - t0 : -1); }"
                       " window.benchTimes = out; })(); true")
            .arg(zoom)
            .arg(column0)
            .arg(row0)
            .arg(Side)
            .arg(scale)
            .arg(rounds)
            .arg(address == nullptr ? QStringLiteral("null")
                                    : QStringLiteral("'%1'").arg(QLatin1String(address))));
    QVariant times;
    QTimer pause;
    pause.setSingleShot(true);
    QObject::connect(&pause, &QTimer::timeout, &loop, &QEventLoop::quit);
    while ((times = evaluate(QStringLiteral("window.benchTimes"))).isNull()) {
      pause.start(100);
      loop.exec();
    }
    std::vector<double> out;
    for (const QVariant& value : times.toList()) {
      if (value.toDouble() < 0) {
        return std::vector<double>{};
      }
      out.push_back(value.toDouble());
    }
    return out;
  };
  // Warm-up, then the figures.
  run(Zoom, 1, 1);
  const std::vector<double> stored = run(Zoom, 1, 4);
  const std::vector<double> deep = run(19, 8, 4);
  // The floor: Leaflet's marker image, which the provider serves from memory.
  const std::vector<double> floor =
      run(Zoom, 1, 4, "tabletmap://maps/leaflet/images/marker-icon.png");
  if (stored.empty() || deep.empty() || floor.empty()) {
    std::cerr << "the page loaded no tiles\n";
    return 1;
  }
  Report("page: request to loaded image, a stored tile", stored, "ms");
  Report("page: request to loaded image, a level-19 tile cut from level 16", deep, "ms");
  Report("page: request to loaded image, an image from memory", floor, "ms");
  return 0;
}

// Packages of noise tiles, each about `mib` MiB, all different files.
int Make(const QString& dir, int count, int mib) {
  QRandomGenerator random(42);
  std::vector<QByteArray> tiles;
  tiles.reserve(16);
  for (int i = 0; i < 16; ++i) {
    tiles.push_back(NoiseTile(random, 256));
  }
  const qint64 tileBytes = tiles.front().size();
  const qint64 perPackage = qint64{mib} * 1024 * 1024 / tileBytes;
  QDir().mkpath(dir);
  for (int n = 0; n < count; ++n) {
    const QString path = QStringLiteral("%1/big-%2.mbtiles").arg(dir).arg(n);
    QFile::remove(path);
    {
      QSqlDatabase database =
          QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make"));
      database.setDatabaseName(path);
      if (!database.open()) {
        return 1;
      }
      QSqlQuery query(database);
      query.exec(QStringLiteral("PRAGMA journal_mode = OFF"));
      query.exec(QStringLiteral("PRAGMA synchronous = OFF"));
      query.exec(QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)"));
      query.exec(
          QStringLiteral("INSERT INTO metadata VALUES ('format', 'png'), ('name', 'big'), "
                         "('minzoom', '0'), ('maxzoom', '18')"));
      query.exec(
          QStringLiteral("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, "
                         "tile_row INTEGER, tile_data BLOB)"));
      query.exec(QStringLiteral(
          "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)"));
      database.transaction();
      query.prepare(QStringLiteral("INSERT INTO tiles VALUES (18, ?, ?, ?)"));
      for (qint64 i = 0; i < perPackage; ++i) {
        query.addBindValue(static_cast<int>(i % 1024));
        query.addBindValue(static_cast<int>(i / 1024));
        query.addBindValue(tiles[static_cast<std::size_t>(i % 16)]);
        query.exec();
      }
      database.commit();
      database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("make"));
    std::printf("%s: %lld tiles, %lld bytes\n", qPrintable(path), perPackage,
                static_cast<long long>(QFileInfo(path).size()));
  }
  return 0;
}

// Opens every package of `dir`, reads 200 tiles from each, and reports the
// resident memory before and after.
int Footprint(const QString& dir) {
  const QStringList files =
      QDir(dir).entryList({QStringLiteral("*.mbtiles")}, QDir::Files, QDir::Name);
  // Qt SQL's driver and SQLite are loaded before the first figure.
  {
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("small.mbtiles"));
    test::PackageContents small{
        test::PackageLayout::Table, {{"format", "png"}}, {{0, 0, 0, test::PngTile(Qt::white)}}};
    QString error;
    if (!test::WritePackage(path, small) || !MapPackage::Open(path, error)) {
      return 1;
    }
  }
  const long before = ResidentKiB();
  std::vector<std::unique_ptr<MapPackage>> packages;
  qint64 bytes = 0;
  for (const QString& file : files) {
    QString error;
    std::unique_ptr<MapPackage> package = MapPackage::Open(QDir(dir).filePath(file), error);
    if (!package) {
      std::cerr << qPrintable(file) << ": " << qPrintable(error) << '\n';
      return 1;
    }
    bytes += QFileInfo(QDir(dir).filePath(file)).size();
    packages.push_back(std::move(package));
  }
  const long opened = ResidentKiB();
  QRandomGenerator random(7);
  int found = 0;
  for (int round = 0; round < 200; ++round) {
    for (const std::unique_ptr<MapPackage>& package : packages) {
      const int column = random.bounded(1024);
      const int row = random.bounded(4);
      found += package->Find({18, column, (1 << 18) - 1 - row}).has_value() ? 1 : 0;
    }
  }
  const long after = ResidentKiB();
  std::printf("%zu packages, %.1f GiB in all; %d tiles read\n", packages.size(),
              static_cast<double>(bytes) / (1024.0 * 1024 * 1024), found);
  std::printf("resident: before %ld KiB, opened %+ld KiB, after reading %+ld KiB\n", before,
              opened - before, after - before);
  return 0;
}

// Peak resident memory of this process in KiB.
long PeakKiB() { return StatusKiB("VmHWM:"); }

// A package whose SQL does more than read its tables, holding `first`: a
// tiles view whose WHERE clause calls instr() over a text of 400,000
// characters (seconds in one call), a tiles table whose tile_data is a
// generated column doing the same, a full-text table as tiles, and 18
// levels of views each reading the one before twice, of type VIEW in
// capitals or named with a byte from 0x80.
test::PackageContents SqlCase(const QString& name, const test::StoredTile& first) {
  const QString instr =
      QStringLiteral("instr(hex(zeroblob(200000)), hex(zeroblob(100000)) || '1') = 0");
  const QString hex = QLatin1String(first.data.toHex());
  const QString address =
      QStringLiteral("%1, %2, %3").arg(first.zoom).arg(first.column).arg(first.row);
  QStringList statements{
      QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)"),
      QStringLiteral("INSERT INTO metadata VALUES ('format', 'png'), ('minzoom', '0'), "
                     "('maxzoom', '16')")};
  const auto nested = [&](const QString& prefix) {
    const auto view = [&prefix](int level) {
      return prefix + QString::number(level);
    };
    statements << QStringLiteral(
                      "CREATE VIEW %1 AS SELECT %2 AS zoom_level, %3 AS tile_column, "
                      "%4 AS tile_row, x'%5' AS tile_data")
                      .arg(view(0))
                      .arg(first.zoom)
                      .arg(first.column)
                      .arg(first.row)
                      .arg(hex);
    for (int i = 1; i <= 18; ++i) {
      statements << QStringLiteral("CREATE VIEW %1 AS SELECT * FROM %2 UNION ALL SELECT * FROM %2")
                        .arg(view(i), view(i - 1));
    }
    statements << QStringLiteral("CREATE VIEW tiles AS SELECT * FROM %1").arg(view(18));
  };
  if (name == QLatin1String("instr-view")) {
    statements << QStringLiteral(
                      "CREATE TABLE stored (zoom_level, tile_column, tile_row, "
                      "tile_data)")
               << QStringLiteral("INSERT INTO stored VALUES (%1, x'%2')").arg(address, hex)
               << QStringLiteral("CREATE VIEW tiles AS SELECT * FROM stored WHERE ") + instr;
  } else if (name == QLatin1String("generated-column")) {
    statements << QStringLiteral(
                      "CREATE TABLE tiles (zoom_level, tile_column, tile_row, stored, "
                      "tile_data AS (CASE WHEN %1 THEN stored END))")
                      .arg(instr)
               << QStringLiteral(
                      "INSERT INTO tiles (zoom_level, tile_column, tile_row, stored) "
                      "VALUES (%1, x'%2')")
                      .arg(address, hex);
  } else if (name == QLatin1String("fts-tiles")) {
    statements << QStringLiteral(
                      "CREATE VIRTUAL TABLE tiles USING fts4(zoom_level, tile_column, "
                      "tile_row, tile_data)")
               << QStringLiteral("INSERT INTO tiles VALUES (%1, x'%2')").arg(address, hex);
  } else if (name == QLatin1String("view-caps")) {
    nested(QStringLiteral("v"));
    statements << QStringLiteral("PRAGMA writable_schema = ON")
               << QStringLiteral("UPDATE sqlite_master SET type = 'VIEW' WHERE type = 'view'")
               << QStringLiteral("PRAGMA writable_schema = OFF");
  } else {
    nested(QStringLiteral("v\u00b7"));
  }
  return {test::PackageLayout::Statements, {}, {}, statements};
}

// The street packages of a hostile case, written into `dir`, and the 4 x 4
// tiles of level 16 around Moscow's centre that the page asks for; a good
// package holds the first of them.
QStringList HostilePackages(const QString& name, const QString& dir, int column0, int row0) {
  constexpr int Zoom = 16;
  const test::StoredTile first{Zoom, column0, (1 << Zoom) - 1 - row0, test::PngTile(Qt::green)};
  const test::PackageContents good{
      test::PackageLayout::Table,
      {{"format", "png"}, {"minzoom", "0"}, {"maxzoom", QString::number(Zoom)}},
      {first}};
  const QString thousand = QStringLiteral(
      "CREATE TABLE n (x INTEGER); INSERT INTO n WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL "
      "SELECT x + 1 FROM c LIMIT 1000) SELECT x FROM c");
  const QString tilesTable = QStringLiteral(
      "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
      "tile_data BLOB)");
  const QString metadataTable = QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)");
  test::PackageContents contents = good;
  contents.layout = test::PackageLayout::Statements;
  if (name == QLatin1String("endless-metadata")) {
    contents.statements =
        thousand.split(QStringLiteral("; ")) +
        QStringList{tilesTable, QStringLiteral("CREATE VIEW metadata AS SELECT 'name' AS "
                                               "name, a.x AS value FROM n a, n b, n c, n d "
                                               "WHERE a.x + b.x + c.x + d.x < 0")};
    contents.metadata.clear();
  } else if (name == QLatin1String("recursive-metadata")) {
    contents.statements = {tilesTable,
                           QStringLiteral("CREATE VIEW metadata AS WITH RECURSIVE r(n) AS (SELECT "
                                          "1 UNION ALL SELECT n + 1 FROM r) SELECT 'name' AS "
                                          "name, n AS value FROM r")};
    contents.metadata.clear();
  } else if (name == QLatin1String("endless-tiles")) {
    // The first tile at once from a table; any other the page asks for
    // never ends.
    contents.statements =
        thousand.split(QStringLiteral("; ")) +
        QStringList{metadataTable,
                    QStringLiteral("CREATE TABLE stored (zoom_level, tile_column, tile_row, "
                                   "tile_data)"),
                    QStringLiteral("INSERT INTO stored VALUES (%1, %2, %3, x'%4')")
                        .arg(first.zoom)
                        .arg(first.column)
                        .arg(first.row)
                        .arg(QLatin1String(first.data.toHex())),
                    QStringLiteral("CREATE TABLE asked (zoom_level, tile_column, tile_row)"),
                    QStringLiteral("INSERT INTO asked SELECT %1, %2 + a.x % 4, %3 - a.x / 4 "
                                   "FROM n a WHERE a.x < 16")
                        .arg(first.zoom)
                        .arg(first.column)
                        .arg(first.row),
                    QStringLiteral("CREATE VIEW tiles AS SELECT * FROM stored UNION ALL SELECT "
                                   "q.*, x'00' FROM asked q, n a, n b, n c, n d WHERE "
                                   "a.x + b.x + c.x + d.x < 0")};
    contents.tiles.clear();
  } else if (name == QLatin1String("zero-blob")) {
    contents.statements = {metadataTable,
                           QStringLiteral("CREATE VIEW tiles AS SELECT zoom_level, tile_column, "
                                          "tile_row, zeroblob(900000000) AS tile_data FROM "
                                          "(SELECT %1 AS zoom_level, %2 AS tile_column, %3 AS "
                                          "tile_row)")
                               .arg(first.zoom)
                               .arg(first.column)
                               .arg(first.row)};
    contents.tiles.clear();
  } else if (name == QLatin1String("nested-views")) {
    contents.statements = {metadataTable,
                           QStringLiteral("CREATE VIEW v0 AS SELECT 0 AS zoom_level, 0 AS "
                                          "tile_column, 0 AS tile_row, x'00' AS tile_data")};
    for (int i = 1; i <= 18; ++i) {
      contents.statements << QStringLiteral(
                                 "CREATE VIEW v%1 AS SELECT * FROM v%2 UNION ALL SELECT * FROM v%2")
                                 .arg(i)
                                 .arg(i - 1);
    }
    contents.statements << QStringLiteral("CREATE VIEW tiles AS SELECT * FROM v18");
    contents.tiles.clear();
  } else if (name == QLatin1String("large-tile")) {
    // A PNG of a few kilobytes declaring 5600 x 5600 pixels, the package's
    // deepest tile at level 14: the page's level-16 tiles are cut from it.
    QImage mono(5600, 5600, QImage::Format_Mono);
    mono.fill(0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    mono.save(&buffer, "PNG");
    contents = good;
    contents.metadata = {{"format", "png"}, {"minzoom", "0"}, {"maxzoom", "14"}};
    contents.tiles = {{14, column0 >> 2, (1 << 14) - 1 - (row0 >> 2), png}};
    std::printf("large tile: %lld bytes\n", static_cast<long long>(png.size()));
  } else if (name == QLatin1String("ztxt") || name == QLatin1String("jpeg-scans")) {
    // The first tile: a PNG of 64 zTXt chunks that inflate to 7.9 MB each
    // while its header is read (494 KB), or a progressive JPEG of 1024
    // pixels and 100,000 scans (1.2 MB).
    const bool png = name == QLatin1String("ztxt");
    contents = good;
    contents.metadata = {{"format", png ? "png" : "jpg"}, {"minzoom", "0"}, {"maxzoom", "16"}};
    contents.tiles.front().data =
        png ? test::WithChunks(test::PngTile(Qt::green), test::ZtxtChunk(7900000).repeated(64))
            : test::ProgressiveJpeg(1024, 100000);
    std::printf("%s tile: %lld bytes\n", qPrintable(name),
                static_cast<long long>(contents.tiles.front().data.size()));
  } else if (name == QLatin1String("instr-view") || name == QLatin1String("generated-column") ||
             name == QLatin1String("fts-tiles") || name == QLatin1String("view-caps") ||
             name == QLatin1String("high-byte-names")) {
    contents = SqlCase(name, first);
  } else if (name == QLatin1String("many") || name == QLatin1String("good")) {
    const int count = name == QLatin1String("many") ? 2000 : 1;
    const QString path = QStringLiteral("%1/0000.mbtiles").arg(dir);
    if (!test::WritePackage(path, good)) {
      return {};
    }
    QStringList files{path};
    for (int i = 1; i < count; ++i) {
      files << QStringLiteral("%1/%2.mbtiles").arg(dir).arg(i, 4, 10, QLatin1Char('0'));
      QFile::copy(path, files.last());
    }
    return files;
  } else {
    return {};
  }
  const QString path = QStringLiteral("%1/%2.mbtiles").arg(dir, name);
  return test::WritePackage(path, contents) ? QStringList{path} : QStringList{};
}

int Hostile(const QString& name, const QString& dataHome) {
  QTemporaryDir dir;
  constexpr int Zoom = 16;
  constexpr int Side = 4;
  const auto [column0, row0] = test::TileAt(55.75, 37.61, Zoom);
  // With a data folder, the packages are written where the client finds
  // its street packages, for a run of the client itself.
  const QString folder = dataHome.isEmpty() ? dir.path() : dataHome + "/tabletmap/maps/street";
  QDir().mkpath(folder);
  const QStringList files = HostilePackages(name, folder, column0, row0);
  if (!dataHome.isEmpty()) {
    return files.isEmpty() ? 1 : 0;
  }
  if (files.isEmpty()) {
    std::cerr << "cases: good many endless-metadata recursive-metadata endless-tiles zero-blob "
                 "nested-views large-tile ztxt jpeg-scans instr-view generated-column fts-tiles "
                 "view-caps high-byte-names\n";
    return 2;
  }
  const long before = PeakKiB();

  // The window's tick: a 500 ms timer on this thread, while the page asks
  // for the tiles (opening the packages holds the thread for as long as it
  // takes, printed apart).
  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = 0;
  qint64 longestGap = 0;
  QTimer tick;
  tick.setInterval(500);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
  });
  tick.start();

  MapProviderSettings settings = ConfiguredMapProvider();
  settings.sources[TileLayer::Street] = {};
  settings.packages = {};
  settings.packages[TileLayer::Street] = files;
  QWebEngineProfile profile;
  QElapsedTimer opening;
  opening.start();
  InstallMapProvider(profile, settings);
  const qint64 openMs = opening.elapsed();
  QDir fds(QStringLiteral("/proc/self/fd"));
  const qsizetype openFiles = fds.count();

  QWebEnginePage page(&profile);
  QEventLoop loop;
  QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
  page.setHtml(QStringLiteral("<!DOCTYPE html><title>bench</title>"),
               QUrl(QStringLiteral("about:blank")));
  loop.exec();
  // The gap counts from here: starting Qt WebEngine's page above holds the
  // thread for a second whatever the packages.
  lastTick = clock.elapsed();
  longestGap = 0;
  QVariant times;
  page.runJavaScript(
      QStringLiteral(
          "window.benchTimes = null; (async function () { var out = [];"
          " for (var dx = 0; dx < %3; ++dx) for (var dy = 0; dy < %3; ++dy) {"
          "  var url = 'tabletmap://maps/tiles/street/%4/' + (%1 + dx) + '/' + (%2 + dy);"
          "  var t0 = performance.now();"
          "  var ok = await new Promise(function (done) { var img = new Image();"
          "   img.onload = function () { done(true); };"
          "   img.onerror = function () { done(false); }; img.src = url; });"
          "  out.push([ok, performance.now() - t0]); }"
          " window.benchTimes = out; })(); true")
          .arg(column0)
          .arg(row0)
          .arg(Side)
          .arg(Zoom));
  QTimer poll;
  poll.setInterval(100);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    page.runJavaScript(QStringLiteral("window.benchTimes"), [&](const QVariant& value) {
      if (!value.isNull()) {
        times = value;
        loop.quit();
      }
    });
  });
  poll.start();
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  loop.exec();
  poll.stop();
  // A few more ticks after the tiles, so a gap at their end shows.
  QTimer::singleShot(1200, &loop, &QEventLoop::quit);
  loop.exec();

  std::vector<double> waits;
  int served = 0;
  for (const QVariant& entry : times.toList()) {
    served += entry.toList().value(0).toBool() ? 1 : 0;
    waits.push_back(entry.toList().value(1).toDouble());
  }
  std::sort(waits.begin(), waits.end());
  std::printf("%s: %lld package file(s); opening %lld ms, %lld files open after; ",
              qPrintable(name), static_cast<long long>(files.size()),
              static_cast<long long>(openMs), static_cast<long long>(openFiles));
  if (waits.empty()) {
    std::printf("the page's tiles did not end within 120 s; ");
  } else {
    std::printf("tiles served %d of %zu, request to load or error: median %.1f ms, max %.1f ms; ",
                served, waits.size(), bench::Percentile(waits, 0.5), waits.back());
  }
  std::printf(
      "longest gap of the 500 ms timer while the page asked %lld ms; peak resident %ld KiB "
      "(%+ld KiB)\n",
      static_cast<long long>(longestGap), PeakKiB(), PeakKiB() - before);
  return 0;
}

}  // namespace
}  // namespace tabletmap

int main(int argc, char** argv) {
  tabletmap::PrepareMapView();
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const QString mode = args.value(1);
  if (mode == QLatin1String("latency")) {
    return tabletmap::Latency();
  }
  if (mode == QLatin1String("make") && args.size() >= 3) {
    return tabletmap::Make(args[2], args.value(3, QStringLiteral("10")).toInt(),
                           args.value(4, QStringLiteral("1024")).toInt());
  }
  if (mode == QLatin1String("footprint") && args.size() >= 3) {
    return tabletmap::Footprint(args[2]);
  }
  if (mode == QLatin1String("hostile") && args.size() >= 3) {
    return tabletmap::Hostile(args[2], args.value(3));
  }
  std::cerr << "usage: mappackage_bench latency | make DIR [count] [MiB] | footprint DIR | "
               "hostile CASE [DATA_HOME]\n";
  return 2;
}
