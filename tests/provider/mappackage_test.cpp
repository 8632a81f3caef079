// Map packages without a browser: MBTiles files made here with Qt SQL, in
// both layouts, read through the provider's package origin: rows counted
// from the south, levels and bounds, deep tiles cut from the package's
// deepest level, bad and hostile files and tiles within their bounds, and
// the data folders' search.
#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSize>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostileimages.h"
#include "map/provider/imagebounds.h"
#include "map/provider/mappackage.h"
#include "map/provider/mapprovider.h"
#include "mbtiles.h"

namespace tabletmap::test {
namespace {

const QColor Red(200, 30, 30);
const QColor Green(30, 160, 60);
const QColor Blue(40, 60, 200);
const QColor Yellow(230, 200, 20);

// The colour of a tile's picture when it is all one colour, else nullopt.
std::optional<QRgb> UniformColour(const std::optional<Tile>& tile) {
  QImage image;
  if (!tile || !image.loadFromData(tile->body) || image.width() != 256 || image.height() != 256) {
    return std::nullopt;
  }
  image = image.convertToFormat(QImage::Format_RGB32);
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != first) {
        return std::nullopt;
      }
    }
  }
  return first;
}

// The lines a call writes to standard error.
template <typename Call>
QStringList StderrLines(Call call) {
  testing::internal::CaptureStderr();
  call();
  return QString::fromLocal8Bit(testing::internal::GetCapturedStderr())
      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Whether a text holds a character a terminal acts on.
bool HasControls(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
  });
}

QByteArray Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes;
}

// A WebP file whose first chunk declares a size: lossy ("VP8 "), lossless
// ("VP8L") or extended ("VP8X"). Only the header is there.
QByteArray WebpHeader(const char* chunk, int width, int height) {
  QByteArray header;
  const auto add = [&header](int value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      header += static_cast<char>((value >> (8 * i)) & 0xff);
    }
  };
  header = QByteArray(chunk) + QByteArray("\x12\0\0\0", 4);
  if (std::strcmp(chunk, "VP8 ") == 0) {
    header += QByteArray("\x10\x02\0\x9d\x01\x2a", 6);
    add(width, 2);
    add(height, 2);
  } else if (std::strcmp(chunk, "VP8L") == 0) {
    header += '\x2f';
    add((width - 1) | (height - 1) << 14, 4);
  } else {
    header += QByteArray(4, '\0');
    add(width - 1, 3);
    add(height - 1, 3);
  }
  header += QByteArray(8, '\0');
  return QByteArray("RIFF\x20\0\0\0WEBP", 12) + header;
}

class MapPackageTest : public testing::Test {
 protected:
  QString Make(const QString& name, const PackageContents& contents) {
    QString path = dir_.filePath(name);
    EXPECT_TRUE(WritePackage(path, contents)) << name.toStdString();
    return path;
  }

  // A package whose tiles table has another name.
  static QString Renamed(const QString& path) {
    {
      QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "rename");
      database.setDatabaseName(path);
      EXPECT_TRUE(database.open());
      QSqlQuery query(database);
      EXPECT_TRUE(query.exec(QStringLiteral("ALTER TABLE tiles RENAME TO tiles_old")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("rename"));
    return path;
  }

  // The packages found with `home` as the user's data folder and `system`
  // as the system's (folders separated by colons).
  static MapPackageFiles FoundIn(const QString& home, const QString& system) {
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(system));
    MapPackageFiles found = FindMapPackageFiles();
    qputenv("XDG_DATA_HOME", oldHome);
    qputenv("XDG_DATA_DIRS", oldDirs);
    return found;
  }

  std::unique_ptr<MapPackage> Open(const QString& path) {
    QString error;
    std::unique_ptr<MapPackage> package = MapPackage::Open(path, error);
    EXPECT_NE(package, nullptr) << path.toStdString() << ": " << error.toStdString();
    return package;
  }

  QTemporaryDir dir_;
};

// Level 2 has 4 x 4 tiles; the file's row 3 is the northernmost (y 0).
class PackageLayoutTest : public MapPackageTest,
                          public testing::WithParamInterface<PackageLayout> {};

TEST_P(PackageLayoutTest, TilesComeByTheirRowsCountedFromTheSouth) {
  const QByteArray north = PngTile(Red);
  const QByteArray south = PngTile(Blue);
  const QByteArray middle = PngTile(Green);
  PackageContents contents{GetParam(),
                           {{"name", "Test area"},
                            {"format", "png"},
                            {"minzoom", "2"},
                            {"maxzoom", "3"},
                            {"bounds", "-180,-85.0511,180,85.0511"},
                            {"attribution", "Survey team"}},
                           {{2, 1, 3, north},
                            {2, 1, 0, south},
                            {2, 2, 1, middle},
                            {2, 3, 1, middle},  // the same image twice: one row of images
                            {3, 5, 6, north}}};
  const std::unique_ptr<MapPackage> package = Open(Make(QStringLiteral("area.mbtiles"), contents));
  ASSERT_NE(package, nullptr);

  const MapPackageInfo& info = package->Info();
  EXPECT_EQ(info.name, QStringLiteral("Test area"));
  EXPECT_EQ(info.attribution, QStringLiteral("Survey team"));
  EXPECT_EQ(info.format, "png");
  EXPECT_EQ(info.minZoom, 2);
  EXPECT_EQ(info.maxZoom, 3);

  const struct {
    const char* what = nullptr;
    TileAddress tile;
    std::optional<QByteArray> body;
  } rows[] = {
      {"north row", {2, 1, 0}, north},     {"south row", {2, 1, 3}, south},
      {"shared image", {2, 2, 2}, middle}, {"shared image again", {2, 3, 2}, middle},
      {"deepest level", {3, 5, 1}, north}, {"not held", {2, 0, 0}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::optional<Tile> tile = package->Find(row.tile);
    ASSERT_EQ(tile.has_value(), row.body.has_value());
    if (tile) {
      EXPECT_EQ(tile->body, *row.body);
      EXPECT_EQ(tile->mimeType, "image/png");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PackageLayoutTest,
                         testing::Values(PackageLayout::Table, PackageLayout::Deduplicated),
                         [](const testing::TestParamInfo<PackageLayout>& layout) {
                           return std::string(layout.param == PackageLayout::Table
                                                  ? "TilesTable"
                                                  : "MapAndImages");
                         });

// A package made to level 14 around the Kremlin: the one tile there, in four
// colours, the tiles on its bounds' north and south edges, and bounds
// around Moscow's centre.
class DeepTileTest : public MapPackageTest {
 protected:
  void SetUp() override {
    const auto [column, row] = TileAt(55.7520, 37.6175, 14);
    column_ = column;
    row_ = row;
    northRow_ = TileAt(North, 37.6175, 14).second;
    southRow_ = TileAt(South, 37.6175, 14).second;
    PackageContents contents{
        PackageLayout::Table,
        {{"name", "Kremlin"},
         {"format", "png"},
         {"minzoom", "10"},
         {"maxzoom", "14"},
         {"bounds", "37.55,55.70,37.70,55.80"}},
        {{14, column_, (1 << 14) - 1 - row_, QuarteredPngTile(Red, Green, Blue, Yellow)},
         {14, column_, (1 << 14) - 1 - northRow_, PngTile(Green)},
         {14, column_, (1 << 14) - 1 - southRow_, PngTile(Blue)}}};
    package_ = Open(Make(QStringLiteral("kremlin.mbtiles"), contents));
    ASSERT_NE(package_, nullptr);
  }

  static constexpr double North = 55.80;
  static constexpr double South = 55.70;
  int northRow_ = 0;
  int southRow_ = 0;

  int column_ = 0;
  int row_ = 0;
  std::unique_ptr<MapPackage> package_;
};

TEST_F(DeepTileTest, DeeperLevelsAreThePartOfTheDeepestTileEnlarged) {
  const struct {
    const char* what = nullptr;
    int levels = 0;   // below the package's deepest
    int dx = 0;       // column and row within the covering tile's
    int dy = 0;       // 2^levels x 2^levels parts
    QColor expected;  // the quarter it lies in
  } rows[] = {
      {"one level, north-west", 1, 0, 0, Red},
      {"one level, north-east", 1, 1, 0, Green},
      {"one level, south-west", 1, 0, 1, Blue},
      {"one level, south-east", 1, 1, 1, Yellow},
      {"level 19, north-east corner", 5, 31, 0, Green},
      {"level 19, just south-west of the middle", 5, 15, 16, Blue},
      {"level 19, just north-east of the middle", 5, 16, 15, Green},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const TileAddress tile{14 + row.levels, (column_ << row.levels) + row.dx,
                           (row_ << row.levels) + row.dy};
    const std::optional<Tile> found = package_->Find(tile);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->mimeType, "image/png");
    EXPECT_EQ(UniformColour(found), std::optional<QRgb>(row.expected.rgb()));
  }
}

// A look-up that decodes the covering tile hands it back to be kept; one
// handed it decodes nothing and cuts from what it is handed (here painted
// over, so the tile shows which it was cut from).
TEST_F(DeepTileTest, TheCoveringTileIsDecodedOnceForTheCallerToKeep) {
  const PackageAnswer decoded = package_->Look({{15, column_ * 2, row_ * 2}, {}});
  ASSERT_TRUE(decoded.tile.has_value());
  EXPECT_EQ(UniformColour(decoded.tile), std::optional<QRgb>(Red.rgb()));
  ASSERT_EQ(decoded.cover.size(), QSize(256, 256));
  EXPECT_EQ(package_->CoverOf({15, column_ * 2 + 1, row_ * 2}),
            std::optional<TileAddress>(TileAddress{14, column_, row_}));

  QImage painted = decoded.cover;
  painted.fill(Yellow);
  const PackageAnswer cut = package_->Look({{15, column_ * 2 + 1, row_ * 2}, painted});
  EXPECT_TRUE(cut.cover.isNull());
  EXPECT_EQ(UniformColour(cut.tile), std::optional<QRgb>(Yellow.rgb()));
  // A tile of the package's own level has no covering tile.
  EXPECT_FALSE(package_->CoverOf({14, column_, row_}).has_value());
  EXPECT_TRUE(package_->Look({{14, column_, row_}, {}}).cover.isNull());
}

TEST_F(DeepTileTest, LevelsAndBoundsDecideWhatThePackageServes) {
  const auto [farColumn, farRow] = TileAt(59.9386, 30.3141, 17);  // Saint Petersburg
  // Deep tiles across the north and the south bound, most of each beyond
  // it: level 17's row runs from 55.79974 to 55.80128 degrees, level 18's
  // from 55.69926 to 55.70003.
  const int acrossNorth = TileAt(North, 37.6175, 17).second;
  const int acrossSouth = TileAt(South, 37.6175, 18).second;
  ASSERT_EQ(acrossNorth >> 3, northRow_);
  ASSERT_EQ(acrossSouth >> 4, southRow_);
  const struct {
    const char* what = nullptr;
    TileAddress tile;
    bool served = false;
  } rows[] = {
      {"its own level", {14, column_, row_}, true},
      {"a tile of its level it does not hold", {14, column_ + 1, row_}, false},
      {"above its level, inside its bounds", {17, column_ << 3, row_ << 3}, true},
      {"above its level, outside its bounds", {17, farColumn, farRow}, false},
      {"above its level, across its north bound", {17, column_ << 3, acrossNorth}, true},
      {"above its level, across its south bound", {18, column_ << 4, acrossSouth}, true},
      {"below its lowest level", {9, column_ >> 5, row_ >> 5}, false},
      {"a column off the map", {15, 1 << 15, row_ << 1}, false},
      {"a level deeper than the grid", {31, 0, 0}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(package_->Find(row.tile).has_value(), row.served);
  }
}

TEST_F(MapPackageTest, BadPackagesAreSkippedAndNamedOnceEach) {
  const PackageContents good{
      PackageLayout::Table,
      {{"name", "Good"}, {"format", "png"}, {"minzoom", "0"}, {"maxzoom", "0"}},
      {{0, 0, 0, PngTile(Green)}}};
  // A package large enough that cutting it short loses pages.
  PackageContents large = good;
  for (int column = 0; column < 64; ++column) {
    large.tiles.push_back(StoredTile{6, column, 0, PngTile(QColor(column * 4, 0, 0))});
  }
  const QString good1 = Make(QStringLiteral("good.mbtiles"), good);
  const QString full = Make(QStringLiteral("full.mbtiles"), large);

  const auto writeFile = [&](const QString& name, const QByteArray& bytes) {
    QFile file(dir_.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  QFile fullFile(full);
  ASSERT_TRUE(fullFile.open(QIODevice::ReadOnly));
  const QByteArray fullBytes = fullFile.readAll();
  ASSERT_GT(fullBytes.size(), 16 * 4096);

  PackageContents noTiles = good;
  noTiles.tiles.clear();
  PackageContents vector = good;
  vector.metadata = {{"name", "Vector"}, {"format", "pbf"}};
  vector.tiles = {{0, 0, 0, QByteArray("\x1a\x03\x0a\x01\x61", 5)}};
  PackageContents svg = good;
  svg.metadata = {{"format", "svg"}};
  // A format that is terminal commands, and a view of a table since dropped,
  // named so that SQLite's message about it is one.
  PackageContents escapes = good;
  escapes.metadata = {{"format", "\x1b]0;owned\x07\x1b[2J"}};
  PackageContents gone = good;
  gone.layout = PackageLayout::Statements;
  gone.tiles.clear();
  gone.statements = {
      QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)"),
      QStringLiteral("CREATE TABLE \"x\x1b[31m\" (x)"),
      QStringLiteral(
          "CREATE VIEW tiles AS SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, "
          "x AS tile_data FROM \"x\x1b[31m\""),
      QStringLiteral("DROP TABLE \"x\x1b[31m\"")};
  // Packages whose first tile the map would refuse, as all their others: a
  // picture of 5600 pixels a side, and no picture.
  QImage huge(5600, 5600, QImage::Format_Mono);
  huge.fill(0);
  PackageContents hugeTiles = good;
  hugeTiles.tiles = {{0, 0, 0, Encoded(huge, "PNG")}, {1, 0, 0, Encoded(huge, "PNG")}};
  PackageContents notPictures = good;
  notPictures.tiles = {{0, 0, 0, QByteArray("<html>not a tile</html>")}};
  PackageContents manyRows = good;
  for (int i = 0; i < MaxMetadataRows; ++i) {
    manyRows.metadata.emplace_back(QStringLiteral("key %1").arg(i), QStringLiteral("value"));
  }

  // Hostile packages made of views: one that never ends, scanning a cross
  // join of a thousand rows four times over, or with a WITH RECURSIVE
  // clause; views or common tables that name each other twice over, so that
  // SQLite's copies of them take seconds and up to a gigabyte before a step
  // runs; a million values of 64 KB to sort in memory; a tile of 900 MB of
  // zeros. Each holds a good tile, in a table.
  const QString endless = QStringLiteral("FROM n a, n b, n c, n d WHERE a.x + b.x + c.x + d.x < 0");
  const auto hostile = [&](const QStringList& statements) {
    PackageContents contents = good;
    contents.layout = PackageLayout::Statements;
    contents.tiles.clear();
    contents.statements =
        QStringList{QStringLiteral("CREATE TABLE n (x INTEGER)"),
                    QStringLiteral("INSERT INTO n WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL "
                                   "SELECT x + 1 FROM c LIMIT 1000) SELECT x FROM c")} +
        statements;
    if (!statements.join(' ').contains(QRegularExpression(QStringLiteral("VIEW \"?tiles")))) {
      contents.statements += QStringLiteral(
          "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
          "tile_data BLOB)");
      contents.tiles = good.tiles;
    }
    if (!statements.join(' ').contains(QLatin1String("VIEW metadata"))) {
      contents.statements += QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)");
    } else {
      contents.metadata.clear();
    }
    return contents;
  };
  QStringList nested{QStringLiteral(
      "CREATE VIEW v0 AS SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, x'00' AS "
      "tile_data")};
  QStringList commonTables{QStringLiteral(
      "c0 AS (SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, x'00' AS tile_data)")};
  constexpr int Levels = 18;
  for (int i = 1; i <= Levels; ++i) {
    nested << QStringLiteral("CREATE VIEW v%1 AS SELECT * FROM v%2 UNION ALL SELECT * FROM v%2")
                  .arg(i)
                  .arg(i - 1);
    commonTables << QStringLiteral("c%1 AS (SELECT * FROM c%2 UNION ALL SELECT * FROM c%2)")
                        .arg(i)
                        .arg(i - 1);
  }
  nested << QStringLiteral("CREATE VIEW tiles AS SELECT * FROM v%1").arg(Levels);
  // The same with every view's name in double quotes.
  QStringList quotedNested;
  for (const QString& statement : nested) {
    QString quoted = statement;
    quotedNested << quoted.replace(QRegularExpression(QStringLiteral("\\b(v\\d+|tiles)\\b")),
                                   QStringLiteral("\"\\1\""));
  }

  const QStringList bad{
      writeFile(QStringLiteral("text.mbtiles"), "This is not a database, just some text.\n"),
      writeFile(QStringLiteral("empty.mbtiles"), QByteArray()),
      writeFile(QStringLiteral("half.mbtiles"), fullBytes.left(fullBytes.size() / 2)),
      writeFile(QStringLiteral("header.mbtiles"), fullBytes.left(100)),
      Make(QStringLiteral("notiles.mbtiles"), noTiles),
      Make(QStringLiteral("vector.mbtiles"), vector),
      Make(QStringLiteral("svg.mbtiles"), svg),
      Renamed(Make(QStringLiteral("oldtiles.mbtiles"), good)),
      Make(QStringLiteral("escapes.mbtiles"), escapes),
      Make(QStringLiteral("gone.mbtiles"), gone),
      Make(QStringLiteral("manyrows.mbtiles"), manyRows),
      Make(QStringLiteral("huge-tiles.mbtiles"), hugeTiles),
      Make(QStringLiteral("not-pictures.mbtiles"), notPictures),
      Make(QStringLiteral("endless-metadata.mbtiles"),
           hostile({QStringLiteral("CREATE VIEW metadata AS SELECT 'name' AS name, a.x AS value ") +
                    endless})),
      Make(QStringLiteral("recursive-metadata.mbtiles"),
           hostile({QStringLiteral("CREATE VIEW metadata AS WITH RECURSIVE r(n) AS (SELECT 1 UNION "
                                   "ALL SELECT n + 1 FROM r) SELECT 'name' AS name, n AS value "
                                   "FROM r")})),
      Make(QStringLiteral("endless-tiles.mbtiles"),
           hostile({QStringLiteral("CREATE VIEW tiles AS SELECT a.x AS zoom_level, b.x AS "
                                   "tile_column, c.x AS tile_row, x'00' AS tile_data ") +
                    endless})),
      Make(QStringLiteral("nested-views.mbtiles"), hostile(nested)),
      Make(QStringLiteral("nested-views-quoted.mbtiles"), hostile(quotedNested)),
      Make(QStringLiteral("common-tables.mbtiles"),
           hostile({QStringLiteral("CREATE VIEW tiles AS WITH ") + commonTables.join(", ") +
                    QStringLiteral(" SELECT * FROM c%1").arg(Levels)})),
      Make(QStringLiteral("sorted-blobs.mbtiles"),
           hostile({QStringLiteral("CREATE VIEW tiles AS SELECT a.x AS zoom_level, b.x AS "
                                   "tile_column, 0 AS tile_row, row_number() OVER (ORDER BY "
                                   "zeroblob(65536) || a.x || b.x) AS tile_data FROM n a, n b")})),
      Make(QStringLiteral("zero-blob.mbtiles"),
           hostile({QStringLiteral("CREATE VIEW tiles AS SELECT 0 AS zoom_level, 0 AS tile_column, "
                                   "0 AS tile_row, zeroblob(900000000) AS tile_data")})),
      dir_.filePath(QStringLiteral("missing.mbtiles")),
      dir_.filePath(QStringLiteral("folder.mbtiles")),
      dir_.filePath(QStringLiteral("dangling.mbtiles")),
  };
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.mbtiles")));
  ASSERT_TRUE(QFile::link(dir_.filePath(QStringLiteral("gone")), bad.last()));

  // Each is refused within its budget; before, the endless ones never
  // returned.
  QElapsedTimer timer;
  timer.start();
  QStringList errors;
  for (const QString& path : bad) {
    SCOPED_TRACE(path.toStdString());
    QString error;
    EXPECT_EQ(MapPackage::Open(path, error), nullptr);
    EXPECT_FALSE(error.isEmpty());
    errors << error;
  }
  EXPECT_LT(timer.elapsed(), 20000);
  // Views that name views are refused for it, before SQLite copies them.
  for (const char* name : {"nested-views.mbtiles", "nested-views-quoted.mbtiles"}) {
    const QString error = errors.value(bad.indexOf(dir_.filePath(QLatin1String(name))));
    EXPECT_TRUE(error.contains(QLatin1String("reads another view")))
        << name << ": " << error.toStdString();
  }

  // Among good ones: each bad file is one line on standard error, with no
  // character a terminal would act on, and the good packages open, in order;
  // as many files at a time as a map type may have.
  QStringList lines;
  for (qsizetype first = 0; first < bad.size(); first += MaxMapPackagesPerType - 2) {
    QStringList some = bad.mid(first, MaxMapPackagesPerType - 2);
    some.insert(std::min<qsizetype>(3, some.size()), good1);
    some << full;
    std::vector<std::unique_ptr<MapPackage>> packages;
    lines += StderrLines([&] { packages = OpenMapPackages(some); });
    ASSERT_EQ(packages.size(), 2U);
    EXPECT_EQ(packages[0]->Path(), QFileInfo(good1).absoluteFilePath());
    EXPECT_EQ(packages[1]->Path(), QFileInfo(full).absoluteFilePath());
    EXPECT_TRUE(packages[0]->Find({0, 0, 0}).has_value());
  }
  ASSERT_EQ(lines.size(), bad.size()) << lines.join('\n').toStdString();
  for (qsizetype i = 0; i < bad.size(); ++i) {
    EXPECT_TRUE(lines[i].contains(bad[i])) << lines[i].toStdString();
    EXPECT_FALSE(HasControls(lines[i])) << lines[i].toStdString();
  }
  for (const char* name : {"escapes.mbtiles", "gone.mbtiles"}) {
    const qsizetype at = bad.indexOf(dir_.filePath(QLatin1String(name)));
    EXPECT_TRUE(lines.value(at).contains(QLatin1String("\\x1b["))) << lines.value(at).toStdString();
  }
}

TEST_F(MapPackageTest, APackageWhoseLookUpNeverEndsIsClosedAtTheFirst) {
  // A tile in a table, and a view that answers it at once and never ends
  // for any other.
  QByteArray hex = PngTile(Green).toHex();
  const PackageContents contents{
      PackageLayout::Statements,
      {{"format", "png"}, {"minzoom", "0"}, {"maxzoom", "1"}},
      {},
      {QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)"),
       QStringLiteral("CREATE TABLE n (x INTEGER)"),
       QStringLiteral("INSERT INTO n WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM "
                      "c LIMIT 1000) SELECT x FROM c"),
       QStringLiteral("CREATE TABLE stored (zoom_level, tile_column, tile_row, tile_data)"),
       QStringLiteral("INSERT INTO stored VALUES (0, 0, 0, x'%1')").arg(QLatin1String(hex)),
       QStringLiteral(
           "CREATE VIEW tiles AS SELECT * FROM stored UNION ALL SELECT a.x + b.x + c.x + "
           "d.x + 100, a.x + b.x, c.x + d.x, x'00' FROM n a, n b, n c, n d")}};
  const std::unique_ptr<MapPackage> package = Open(Make(QStringLiteral("slow.mbtiles"), contents));
  ASSERT_NE(package, nullptr);
  EXPECT_TRUE(package->Find({0, 0, 0}).has_value());

  QElapsedTimer timer;
  timer.start();
  const QStringList lines = StderrLines([&] {
    for (int round = 0; round < 10; ++round) {
      EXPECT_FALSE(package->Find({1, 1, 1}).has_value());
      EXPECT_FALSE(package->Find({2, 0, 0}).has_value()) << "cut from a tile of level 1";
      EXPECT_FALSE(package->Find({0, 0, 0}).has_value()) << "closed for the rest of the run";
    }
  });
  EXPECT_LT(timer.elapsed(), 10000);
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].contains(package->Path()) && lines[0].contains(QLatin1String("skipped")))
      << lines[0].toStdString();
}

TEST_F(MapPackageTest, OnlyTheFirstPackagesOfATypeAreOpened) {
  const PackageContents good{PackageLayout::Table,
                             {{"format", "png"}, {"minzoom", "0"}, {"maxzoom", "0"}},
                             {{0, 0, 0, PngTile(Green)}}};
  QStringList files;
  for (int i = 0; i < MaxMapPackagesPerType + 4; ++i) {
    files << Make(QStringLiteral("%1.mbtiles").arg(i, 3, 10, QLatin1Char('0')), good);
  }
  const auto openFiles = [] {
    return QDir(QStringLiteral("/proc/self/fd")).count();
  };
  static_cast<void>(OpenMapPackages({files.first()}));  // Qt SQL's driver is loaded
  const qsizetype before = openFiles();

  std::vector<std::unique_ptr<MapPackage>> packages;
  const QStringList lines = StderrLines([&] { packages = OpenMapPackages(files); });
  ASSERT_EQ(packages.size(), static_cast<std::size_t>(MaxMapPackagesPerType));
  EXPECT_EQ(packages.back()->Path(),
            QFileInfo(files.at(MaxMapPackagesPerType - 1)).absoluteFilePath());
  EXPECT_LE(openFiles() - before, MaxMapPackagesPerType);
  ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(lines[i].contains(files.at(MaxMapPackagesPerType + i))) << lines[i].toStdString();
  }
}

TEST_F(MapPackageTest, TheTextsThePageShowsAreCut) {
  const PackageContents contents{PackageLayout::Table,
                                 {{"format", "png"},
                                  {"name", QString(3000, u'n')},
                                  {"attribution", QStringLiteral("  ") + QString(5000, u'a')}},
                                 {{0, 0, 0, PngTile(Green)}}};
  const std::unique_ptr<MapPackage> package = Open(Make(QStringLiteral("long.mbtiles"), contents));
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->Info().name, QString(MaxMetadataText, u'n'));
  EXPECT_EQ(package->Info().attribution, QString(MaxMetadataText, u'a'));

  // A character outside the BMP (two UTF-16 units) across the cut goes
  // whole; one just before it stays whole.
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
  const PackageContents astral{PackageLayout::Table,
                               {{"format", "png"},
                                {"name", QString(MaxMetadataText - 1, u'n') + face + "tail"},
                                {"attribution", QString(MaxMetadataText - 2, u'a') + face + "b"}},
                               {{0, 0, 0, PngTile(Green)}}};
  const std::unique_ptr<MapPackage> cut = Open(Make(QStringLiteral("astral.mbtiles"), astral));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->Info().name, QString(MaxMetadataText - 1, u'n'));
  EXPECT_EQ(cut->Info().attribution, QString(MaxMetadataText - 2, u'a') + face);
}

// A package of exactly as many metadata rows as are read opens; one more
// row is refused.
TEST_F(MapPackageTest, MetadataIsReadUpToItsRowBound) {
  for (const int rows : {MaxMetadataRows, MaxMetadataRows + 1}) {
    SCOPED_TRACE(rows);
    PackageContents contents{PackageLayout::Table,
                             {{"format", "png"}, {"minzoom", "0"}, {"maxzoom", "0"}},
                             {{0, 0, 0, PngTile(Green)}}};
    while (static_cast<int>(contents.metadata.size()) < rows) {
      contents.metadata.emplace_back(QStringLiteral("key %1").arg(contents.metadata.size()),
                                     QStringLiteral("value"));
    }
    QString error;
    const std::unique_ptr<MapPackage> package =
        MapPackage::Open(Make(QStringLiteral("rows%1.mbtiles").arg(rows), contents), error);
    if (rows <= MaxMetadataRows) {
      EXPECT_NE(package, nullptr) << error.toStdString();
    } else {
      EXPECT_EQ(package, nullptr);
      EXPECT_EQ(error, QStringLiteral("has more than %1 metadata rows").arg(MaxMetadataRows));
    }
  }
}

// Once a package has opened, SQLite may allocate no more than its hard heap
// limit in all, and no text or blob longer than a tile may be: a tiles view
// over a stored blob of 20 MB fails inside SQLite, before the blob is read.
TEST_F(MapPackageTest, SqlitesHeapAndValuesAreBounded) {
  const PackageContents good{PackageLayout::Table,
                             {{"format", "png"}, {"minzoom", "0"}, {"maxzoom", "0"}},
                             {{0, 0, 0, PngTile(Green)}}};
  ASSERT_NE(Open(Make(QStringLiteral("good.mbtiles"), good)), nullptr);
  EXPECT_EQ(sqlite3_hard_heap_limit64(-1), sqlite3_int64{32} * 1024 * 1024);

  PackageContents large{PackageLayout::Statements,
                        {{"format", "png"}},
                        {},
                        {QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)"),
                         QStringLiteral("CREATE TABLE big (b BLOB)"),
                         QStringLiteral("INSERT INTO big VALUES (zeroblob(20000000))"),
                         QStringLiteral("CREATE VIEW tiles AS SELECT 0 AS zoom_level, 0 AS "
                                        "tile_column, 0 AS tile_row, b AS tile_data FROM big")}};
  const QString path = Make(QStringLiteral("large.mbtiles"), large);
  sqlite3_memory_highwater(1);
  QString error;
  EXPECT_EQ(MapPackage::Open(path, error), nullptr);
  EXPECT_TRUE(error.contains(QLatin1String("too big"))) << error.toStdString();
  EXPECT_LT(sqlite3_memory_highwater(0), sqlite3_int64{MaxTileBytes} * 2);
}

// A tiles view whose steps are few but each slow (a cross join that compares
// stored blobs of megabytes, row after row) is stopped by the time a query
// may take, long before its steps would run out.
TEST_F(MapPackageTest, AQueryOfFewSlowStepsEndsAtItsTimeBudget) {
  const PackageContents slow{
      PackageLayout::Statements,
      {{"format", "png"}},
      {},
      {QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)"),
       QStringLiteral("CREATE TABLE n (x INTEGER)"),
       QStringLiteral("INSERT INTO n WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM "
                      "c LIMIT 200) SELECT x FROM c"),
       QStringLiteral("CREATE TABLE big (b BLOB)"),
       QStringLiteral("INSERT INTO big SELECT zeroblob(2000000) FROM n LIMIT 8"),
       QStringLiteral("CREATE VIEW tiles AS SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS "
                      "tile_row, x'00' AS tile_data FROM n, big a, big b WHERE a.b < b.b")}};
  const QString path = Make(QStringLiteral("slow.mbtiles"), slow);
  QElapsedTimer timer;
  timer.start();
  QString error;
  EXPECT_EQ(MapPackage::Open(path, error), nullptr);
  const qint64 elapsed = timer.elapsed();
  EXPECT_TRUE(error.contains(QLatin1String("takes too long"))) << error.toStdString();
  // Ten times the budget: far below what the steps alone would allow.
  EXPECT_LT(elapsed, 10 * MapPackageQueryMs);
}

// Each row's tile is stored at level 4 in a column of its own, and asked for
// as it is and a level deeper, cut from it and enlarged.
TEST_F(MapPackageTest, TilesAreServedOnlyWhenTheyDecodeWithinTheirBounds) {
  QByteArray cutPng = PngTile(Red);
  cutPng.truncate(cutPng.size() / 2);
  // A PNG of a few kilobytes whose picture takes megabytes, and gigabytes
  // once enlarged at its own size.
  QImage mono(5600, 5600, QImage::Format_Mono);
  mono.fill(0);
  const auto filled = [](int width, int height, const QColor& colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
  };
  // Bytes after the image's end, which a decoder never reads.
  QByteArray oversized = PngTile(Green);
  oversized += QByteArray(MaxTileBytes + 1 - oversized.size(), '\0');

  const struct {
    const char* what = nullptr;
    QByteArray data;
    bool served = false;
    int deepSide = 0;  // of the tile cut from it a level deeper; 0: none
  } rows[] = {
      // First: a package whose first tile would be refused is not opened.
      {"a PNG of 256 pixels", PngTile(Green), true, 256},
      {"not an image", "<html>not a tile</html>", false, 0},
      {"a PNG cut short", cutPng, false, 0},
      {"an empty image", {}, false, 0},
      {"a JPEG of 512 pixels", Encoded(filled(512, 512, Blue), "JPEG"), true, 512},
      {"a PNG of 1024 pixels", Encoded(filled(1024, 1024, Yellow), "PNG"), true, 512},
      {"a PNG declaring 5600 x 5600 pixels", Encoded(mono, "PNG"), false, 0},
      {"a JPEG of 2048 x 8 pixels", Encoded(filled(2048, 8, Red), "JPEG"), false, 0},
      // WebP is the browser's to decode: its header is read, and Qt here
      // cannot cut it.
      {"a lossy WebP of 256 pixels", WebpHeader("VP8 ", 256, 256), true, 0},
      {"a lossless WebP of 512 x 256 pixels", WebpHeader("VP8L", 512, 256), true, 0},
      {"a lossless WebP declaring 256 x 5000 pixels", WebpHeader("VP8L", 256, 5000), false, 0},
      {"an extended WebP declaring 5000 x 5000 pixels", WebpHeader("VP8X", 5000, 5000), false, 0},
      {"a WebP declaring no size", WebpHeader("ALPH", 256, 256), false, 0},
      {"a tile of more bytes than a tile may have", oversized, false, 0},
      // 494 KB, inflated to 64 x 7.9 MB while its header is read.
      {"a PNG of 64 zTXt chunks", WithChunks(PngTile(Green), ZtxtChunk(7900000).repeated(64)),
       false, 0},
      // 1.2 MB, decoded in seconds.
      {"a progressive JPEG of 100,000 scans", ProgressiveJpeg(512, 100000), false, 0},
  };
  PackageContents contents{
      PackageLayout::Deduplicated, {{"format", "png"}, {"minzoom", "4"}, {"maxzoom", "4"}}, {}};
  ASSERT_LE(std::size(rows), 16U);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    contents.tiles.push_back(StoredTile{4, static_cast<int>(i), 15, rows[i].data});
  }
  const std::unique_ptr<MapPackage> package = Open(Make(QStringLiteral("tiles.mbtiles"), contents));
  ASSERT_NE(package, nullptr);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.what);
    const int column = static_cast<int>(i);
    const std::optional<Tile> tile = package->Find({4, column, 0});
    EXPECT_EQ(tile.has_value(), row.served);
    if (tile) {
      EXPECT_EQ(tile->body, row.data);
    }
    const std::optional<Tile> deep = package->Find({5, column * 2 + 1, 1});
    EXPECT_EQ(deep.has_value(), row.deepSide > 0);
    if (deep) {
      QImage image;
      ASSERT_TRUE(image.loadFromData(deep->body, "PNG"));
      EXPECT_EQ(image.size(), QSize(row.deepSide, row.deepSide));
    }
  }
}

// The walk before any decoder, at the edges of its bounds, for a package's
// tiles and a server's alike.
TEST(DecodingBoundedTest, ChunksAndScansAreCountedBeforeDecoding) {
  const QByteArray png = PngTile(Green);
  QByteArray noEnd = png;
  noEnd.chop(12);  // IEND
  QByteArray longChunk = png;
  longChunk.replace(8, 4, BigEndian(0x7fffffffU, 4));
  const QByteArray jpeg64 = ProgressiveJpeg(64, MaxJpegScans);
  const struct {
    const char* what = nullptr;
    QByteArray data;
    const char* type = nullptr;
    bool bounded = false;
  } rows[] = {
      {"a PNG as Qt writes it", png, "image/png", true},
      {"a tEXt of 1 KiB", WithChunks(png, TextChunk(MaxPngTextBytes)), "image/png", true},
      {"a tEXt of 1 KiB and a byte", WithChunks(png, TextChunk(MaxPngTextBytes + 1)), "image/png",
       false},
      {"four tEXt of 1 KiB", WithChunks(png, TextChunk(MaxPngTextBytes).repeated(4)), "image/png",
       true},
      {"four tEXt of 1 KiB and one of a byte",
       WithChunks(png, TextChunk(MaxPngTextBytes).repeated(4) + PngChunk("tEXt", "a")), "image/png",
       false},
      {"the ancillary chunks a tile may have",
       WithChunks(png, PngChunk("gAMA", BigEndian(45455, 4)) + PngChunk("sRGB", "\0") +
                           PngChunk("pHYs", QByteArray(9, '\1')) +
                           PngChunk("tIME", QByteArray(7, '\1'))),
       "image/png", true},
      {"a small zTXt", WithChunks(png, ZtxtChunk(10)), "image/png", false},
      {"an iTXt", WithChunks(png, PngChunk("iTXt", QByteArray("a\0\0\0\0\0b", 7))), "image/png",
       false},
      {"an iCCP", WithChunks(png, PngChunk("iCCP", QByteArray("a\0\0x", 4))), "image/png", false},
      {"an animation's chunk", WithChunks(png, PngChunk("acTL", QByteArray(8, '\0'))), "image/png",
       false},
      {"a chunk before the header", png.left(8) + PngChunk("tEXt", "a") + png.mid(8), "image/png",
       false},
      {"no end", noEnd, "image/png", false},
      {"a chunk longer than the file", longChunk, "image/png", false},
      {"a JPEG of 64 scans", jpeg64, "image/jpeg", true},
      {"a JPEG of 65 scans", ProgressiveJpeg(64, MaxJpegScans + 1), "image/jpeg", false},
      {"a JPEG of 64 scans cut short", jpeg64.left(jpeg64.size() - 40), "image/jpeg", true},
      {"a PNG sent as a JPEG", png, "image/jpeg", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const ImageType* type = ImageTypeNamed(row.type, TileFrom::Network);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(DecodingBounded(row.data, *type), row.bounded);
  }
  // The fixtures decode where they are bounded.
  EXPECT_FALSE(QImage::fromData(WithChunks(png, TextChunk(MaxPngTextBytes))).isNull());
  EXPECT_FALSE(QImage::fromData(jpeg64).isNull());
}

// Packages whose SQL would run more than plain reads of their tables: each
// is refused for what it is, at once. Without the check each names, the
// first three run an instr() of seconds or a module's code at each read and
// are used, and the last two are stopped only by SQLite's heap bound, after
// half a second each.
TEST_F(MapPackageTest, PackagesWhoseSqlDoesMoreThanReadAreRefused) {
  const QByteArray tile = PngTile(Green);
  const QString hex = QString::fromLatin1(tile.toHex());
  // A text of 400,000 characters searched for one of 200,001 that is not
  // in it: about 200,000 x 200,000 comparisons in one call.
  const QString instr =
      QStringLiteral("instr(hex(zeroblob(200000)), hex(zeroblob(100000)) || '1') = 0");
  const QStringList metadata{
      QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)"),
      QStringLiteral("INSERT INTO metadata VALUES ('format', 'png'), ('minzoom', '0'), "
                     "('maxzoom', '0')")};
  const QStringList stored{
      QStringLiteral("CREATE TABLE stored (zoom_level, tile_column, tile_row, tile_data)"),
      QStringLiteral("INSERT INTO stored VALUES (0, 0, 0, x'%1')").arg(hex)};
  // 18 levels of views, each reading the one before twice, named as `name`
  // gives each level's name.
  const auto nested = [&](const auto& name) {
    QStringList views{QStringLiteral("CREATE VIEW %1 AS SELECT 0 AS zoom_level, 0 AS tile_column, "
                                     "0 AS tile_row, x'%2' AS tile_data")
                          .arg(name(0), hex)};
    for (int i = 1; i <= 18; ++i) {
      views << QStringLiteral("CREATE VIEW %1 AS SELECT * FROM %2 UNION ALL SELECT * FROM %2")
                   .arg(name(i), name(i - 1));
    }
    return views << QStringLiteral("CREATE VIEW tiles AS SELECT * FROM %1").arg(name(18));
  };
  const auto plain = [](int level) {
    return QStringLiteral("v%1").arg(level);
  };
  // U+00B7, a middle dot: no letter, but SQLite takes its bytes (C2 B7) as
  // part of the name.
  const auto dotted = [](int level) {
    return QStringLiteral("v\u00b7%1").arg(level);
  };

  const struct {
    const char* what = nullptr;
    QStringList statements;
    const char* reason = nullptr;
  } rows[] = {
      {"a tiles view calling instr()",
       metadata + stored +
           QStringList{QStringLiteral("CREATE VIEW tiles AS SELECT * FROM stored WHERE ") + instr},
       "not authorized"},
      {"a generated column calling instr()",
       metadata + QStringList{QStringLiteral("CREATE TABLE tiles (zoom_level, tile_column, "
                                             "tile_row, stored, tile_data AS (CASE WHEN %1 "
                                             "THEN stored END))")
                                  .arg(instr),
                              QStringLiteral("INSERT INTO tiles (zoom_level, tile_column, "
                                             "tile_row, stored) VALUES (0, 0, 0, x'%1')")
                                  .arg(hex)},
       "generated column"},
      {"a full-text table as tiles",
       metadata + QStringList{QStringLiteral("CREATE VIRTUAL TABLE tiles USING fts4(zoom_level, "
                                             "tile_column, tile_row, tile_data)"),
                              QStringLiteral("INSERT INTO tiles VALUES (0, 0, 0, x'%1')").arg(hex)},
       "virtual table"},
      {"views of type VIEW in capitals",
       metadata + nested(plain) +
           QStringList{QStringLiteral("PRAGMA writable_schema = ON"),
                       QStringLiteral("UPDATE sqlite_master SET type = 'VIEW' WHERE type = 'view'"),
                       QStringLiteral("PRAGMA writable_schema = OFF")},
       "reads another view"},
      {"views named with bytes from 0x80", metadata + nested(dotted), "reads another view"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const QString path = dir_.filePath(QString::fromLatin1(row.what).replace(' ', '-'));
    ASSERT_TRUE(WritePackage(path, {PackageLayout::Statements, {}, {}, row.statements}));
    QString error;
    EXPECT_TRUE(MapPackage::Open(path, error) == nullptr);
    EXPECT_TRUE(error.contains(QLatin1String(row.reason))) << error.toStdString();
  }
}

TEST_F(MapPackageTest, APackageThatFailsWhileOpenHasNoTilesAndWritesNothing) {
  PackageContents contents{
      PackageLayout::Table, {{"format", "png"}, {"minzoom", "5"}, {"maxzoom", "5"}}, {}};
  for (int column = 0; column < 32; ++column) {
    // Tiles of a few kilobytes each, so that they fill many pages.
    QByteArray tile = PngTile(QColor(0, column * 8, 0));
    tile += QByteArray(4000, static_cast<char>(column));
    contents.tiles.push_back(StoredTile{5, column, 7, tile});
  }
  const QString path = Make(QStringLiteral("area.mbtiles"), contents);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();
  const QStringList filesBefore = QDir(dir_.path()).entryList(QDir::Files);

  const std::unique_ptr<MapPackage> package = Open(path);
  ASSERT_NE(package, nullptr);
  for (int column = 0; column < 2; ++column) {
    EXPECT_TRUE(package->Find({5, column, (1 << 5) - 1 - 7}).has_value()) << column;
  }
  // Reading wrote nothing: no journal, no -wal or -shm file, the same bytes.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), filesBefore);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
  file.close();

  // Another program replaces the file's contents meanwhile: lookups of
  // tiles not read before fail quietly as missing tiles.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QByteArray(4096, 'x'));
  file.close();
  for (int column = 16; column < 32; ++column) {
    EXPECT_FALSE(package->Find({5, column, (1 << 5) - 1 - 7}).has_value()) << column;
  }
}

TEST_F(MapPackageTest, PackagesAreFoundInTheDataFoldersUserFirstThenByName) {
  const QString home = dir_.filePath(QStringLiteral("home"));
  const QString system1 = dir_.filePath(QStringLiteral("usr-local"));
  const QString system2 = dir_.filePath(QStringLiteral("usr"));
  const auto touch = [](const QString& folder, const QString& name) {
    EXPECT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QLatin1Char('/') + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return QFileInfo(file).filePath();
  };
  const QString maps = QStringLiteral("/tabletmap/maps/");
  const QString b = touch(home + maps + "street", QStringLiteral("b.mbtiles"));
  const QString a = touch(home + maps + "street", QStringLiteral("a.mbtiles"));
  touch(home + maps + "street", QStringLiteral("notes.txt"));
  const QString c = touch(system1 + maps + "street", QStringLiteral("0.mbtiles"));
  const QString d = touch(system2 + maps + "street", QStringLiteral("0.mbtiles"));
  const QString imagery = touch(system2 + maps + "imagery", QStringLiteral("sat.mbtiles"));
  const QString labels = touch(home + maps + "labels", QStringLiteral("names.mbtiles"));
  touch(home + maps + "other", QStringLiteral("x.mbtiles"));

  const MapPackageFiles found = FoundIn(home, system1 + QLatin1Char(':') + system2);

  const auto canonical = [](const QStringList& files) {
    QStringList out;
    for (const QString& file : files) {
      out << QFileInfo(file).canonicalFilePath();
    }
    return out;
  };
  EXPECT_EQ(canonical(found[TileLayer::Street]), canonical({a, b, c, d}));
  EXPECT_EQ(canonical(found[TileLayer::Imagery]), canonical({imagery}));
  EXPECT_EQ(canonical(found[TileLayer::Labels]), canonical({labels}));
}

TEST_F(MapPackageTest, PackagesOfAFolderAreTriedByName) {
  // Made in an order that is neither the names' nor its reverse, so that a
  // folder listed as its files were made or newest first is out of order
  // unless sorted, and one listed by its names' hashes most likely is. Each
  // has its own colour at the same address.
  const QString folder = dir_.filePath(QStringLiteral("home/tabletmap/maps/street"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString names = QStringLiteral("bdaec");
  for (const QChar name : names) {
    const PackageContents contents{
        PackageLayout::Table,
        {{"format", "png"}, {"minzoom", "0"}, {"maxzoom", "0"}},
        {{0, 0, 0, PngTile(QColor::fromHsv((name.unicode() - u'a') * 60, 200, 200))}}};
    ASSERT_TRUE(
        WritePackage(folder + QLatin1Char('/') + name + QStringLiteral(".mbtiles"), contents));
  }

  const MapPackageFiles found = FoundIn(dir_.filePath(QStringLiteral("home")), dir_.path());
  QString foundNames;
  for (const QString& file : found[TileLayer::Street]) {
    foundNames += QFileInfo(file).completeBaseName();
  }
  EXPECT_EQ(foundNames.toStdString(), "abcde");

  // The first package that has a tile gives it.
  const std::vector<std::unique_ptr<MapPackage>> packages =
      OpenMapPackages(found[TileLayer::Street]);
  ASSERT_EQ(packages.size(), 5U);
  std::optional<Tile> tile;
  for (const std::unique_ptr<MapPackage>& package : packages) {
    tile = package->Find({0, 0, 0});
    if (tile) {
      break;
    }
  }
  EXPECT_EQ(UniformColour(tile), std::optional<QRgb>(QColor::fromHsv(0, 200, 200).rgb()));
}

// Opening a pipe waits for a writer: one named like a package in a package
// folder would hang the start.
TEST_F(MapPackageTest, APipeInAPackageFolderIsSkippedAtOnce) {
  const QString folder = dir_.filePath(QStringLiteral("home/tabletmap/maps/street"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString good = folder + QStringLiteral("/a.mbtiles");
  ASSERT_TRUE(WritePackage(good, {PackageLayout::Table,
                                  {{"format", "png"}, {"minzoom", "0"}, {"maxzoom", "0"}},
                                  {{0, 0, 0, PngTile(Green)}}}));
  const QString pipe = folder + QStringLiteral("/b.mbtiles");
  const QByteArray pipePath = QFile::encodeName(pipe);
  ASSERT_EQ(mkfifo(pipePath.constData(), 0600), 0);

  // Should the pipe be opened, a writer comes after a while and goes, so
  // that the test fails rather than hangs.
  std::atomic<bool> done = false;
  std::thread writer([&] {
    QElapsedTimer waited;
    waited.start();
    while (!done) {
      if (waited.elapsed() > 10000) {
        const int fd = ::open(pipePath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          ::close(fd);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  QElapsedTimer timer;
  timer.start();
  std::vector<std::unique_ptr<MapPackage>> packages;
  const QStringList lines = StderrLines([&] {
    packages = OpenMapPackages(
        FoundIn(dir_.filePath(QStringLiteral("home")), dir_.path())[TileLayer::Street]);
  });
  const qint64 elapsed = timer.elapsed();
  done = true;
  writer.join();

  EXPECT_LT(elapsed, 5000);
  ASSERT_EQ(packages.size(), 1U);
  EXPECT_EQ(packages[0]->Path(), QFileInfo(good).absoluteFilePath());
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].contains(pipe) && lines[0].contains(QLatin1String("skipped")))
      << lines[0].toStdString();
}

// The line that names a skipped package is exactly the documented one, as
// Qt's default message pattern prints the provider's logging category.
TEST_F(MapPackageTest, ASkippedPackageIsNamedInTheDocumentedLine) {
  const QString empty = dir_.filePath(QStringLiteral("empty.mbtiles"));
  QFile file(empty);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  std::vector<std::unique_ptr<MapPackage>> packages;
  const QStringList lines = StderrLines([&] { packages = OpenMapPackages({empty}); });
  EXPECT_TRUE(packages.empty());
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("tabletmap: map package %1 skipped: is empty")
                          .arg(QDir::toNativeSeparators(empty)));
}

// A reader that may write beside a WAL file makes its -wal and -shm files
// there, even when it only reads.
TEST_F(MapPackageTest, AWalPackageIsReadAndNothingIsWrittenBesideIt) {
  const QByteArray stored = PngTile(Green);
  PackageContents contents{PackageLayout::Table,
                           {{"format", "png"}, {"minzoom", "0"}, {"maxzoom", "0"}},
                           {{0, 0, 0, stored}}};
  contents.wal = true;
  const QString path = Make(QStringLiteral("wal.mbtiles"), contents);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The header's read and write versions: 2 is WAL.
  ASSERT_EQ(file.read(20).mid(18), QByteArray("\x02\x02"));
  file.close();
  const QDir folder(dir_.path());
  const QDir::Filters all = QDir::Files | QDir::Hidden | QDir::System;
  ASSERT_EQ(folder.entryList(all).join(' ').toStdString(), "wal.mbtiles");

  const std::unique_ptr<MapPackage> package = Open(path);
  ASSERT_NE(package, nullptr);
  const std::optional<Tile> tile = package->Find({0, 0, 0});
  ASSERT_TRUE(tile.has_value());
  EXPECT_EQ(tile->body, stored);
  EXPECT_TRUE(package->Find({1, 1, 0}).has_value()) << "enlarged";
  EXPECT_EQ(folder.entryList(all).join(' ').toStdString(), "wal.mbtiles");
}

}  // namespace
}  // namespace tabletmap::test

// Qt SQL loads its driver only under an application object; nothing here
// needs more than the core one.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
