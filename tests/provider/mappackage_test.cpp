// Map packages without a browser: MBTiles files made here with Qt SQL, in
// both layouts, read through the provider's package origin: rows counted
// from the south, levels and bounds, deep tiles cut from the package's
// deepest level, bad files and bad tiles, and the data folders' search.
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// colours, and bounds around Moscow's centre.
class DeepTileTest : public MapPackageTest {
 protected:
  void SetUp() override {
    const auto [column, row] = TileAt(55.7520, 37.6175, 14);
    column_ = column;
    row_ = row;
    PackageContents contents{
        PackageLayout::Table,
        {{"name", "Kremlin"},
         {"format", "png"},
         {"minzoom", "10"},
         {"maxzoom", "14"},
         {"bounds", "37.55,55.70,37.70,55.80"}},
        {{14, column_, (1 << 14) - 1 - row_, QuarteredPngTile(Red, Green, Blue, Yellow)}}};
    package_ = Open(Make(QStringLiteral("kremlin.mbtiles"), contents));
    ASSERT_NE(package_, nullptr);
  }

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

TEST_F(DeepTileTest, LevelsAndBoundsDecideWhatThePackageServes) {
  const auto [farColumn, farRow] = TileAt(59.9386, 30.3141, 17);  // Saint Petersburg
  const struct {
    const char* what = nullptr;
    TileAddress tile;
    bool served = false;
  } rows[] = {
      {"its own level", {14, column_, row_}, true},
      {"a tile of its level it does not hold", {14, column_ + 1, row_}, false},
      {"above its level, inside its bounds", {17, column_ << 3, row_ << 3}, true},
      {"above its level, outside its bounds", {17, farColumn, farRow}, false},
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

  const QStringList bad{
      writeFile(QStringLiteral("text.mbtiles"), "This is not a database, just some text.\n"),
      writeFile(QStringLiteral("empty.mbtiles"), QByteArray()),
      writeFile(QStringLiteral("half.mbtiles"), fullBytes.left(fullBytes.size() / 2)),
      writeFile(QStringLiteral("header.mbtiles"), fullBytes.left(100)),
      Make(QStringLiteral("notiles.mbtiles"), noTiles),
      Make(QStringLiteral("vector.mbtiles"), vector),
      Make(QStringLiteral("svg.mbtiles"), svg),
      Renamed(Make(QStringLiteral("oldtiles.mbtiles"), good)),
      dir_.filePath(QStringLiteral("missing.mbtiles")),
      dir_.filePath(QStringLiteral("folder.mbtiles")),
      dir_.filePath(QStringLiteral("dangling.mbtiles")),
  };
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.mbtiles")));
  ASSERT_TRUE(QFile::link(dir_.filePath(QStringLiteral("gone")), bad.last()));

  for (const QString& path : bad) {
    SCOPED_TRACE(path.toStdString());
    QString error;
    EXPECT_EQ(MapPackage::Open(path, error), nullptr);
    EXPECT_FALSE(error.isEmpty());
  }

  // Among good ones: each bad file is one line on standard error, and the
  // good packages open, in order.
  QStringList all = bad;
  all.insert(3, good1);
  all << full;
  testing::internal::CaptureStderr();
  const std::vector<std::unique_ptr<MapPackage>> packages = OpenMapPackages(all);
  const QStringList lines = QString::fromLocal8Bit(testing::internal::GetCapturedStderr())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(packages.size(), 2U);
  EXPECT_EQ(packages[0]->Path(), QFileInfo(good1).absoluteFilePath());
  EXPECT_EQ(packages[1]->Path(), QFileInfo(full).absoluteFilePath());
  EXPECT_TRUE(packages[0]->Find({0, 0, 0}).has_value());
  ASSERT_EQ(lines.size(), bad.size()) << lines.join('\n').toStdString();
  for (qsizetype i = 0; i < bad.size(); ++i) {
    EXPECT_TRUE(lines[i].contains(bad[i])) << lines[i].toStdString();
  }
}

TEST_F(MapPackageTest, TilesThatDoNotDecodeAreMissing) {
  QByteArray cutPng = PngTile(Red);
  cutPng.truncate(cutPng.size() / 2);
  const PackageContents contents{PackageLayout::Deduplicated,
                                 {{"format", "png"}, {"minzoom", "1"}, {"maxzoom", "1"}},
                                 {{1, 0, 1, QByteArray("<html>not a tile</html>")},
                                  {1, 1, 1, cutPng},
                                  {1, 0, 0, QByteArray()},
                                  {1, 1, 0, PngTile(Green)}}};
  const std::unique_ptr<MapPackage> package = Open(Make(QStringLiteral("bad.mbtiles"), contents));
  ASSERT_NE(package, nullptr);
  EXPECT_FALSE(package->Find({1, 0, 0}).has_value()) << "not an image";
  EXPECT_FALSE(package->Find({1, 1, 0}).has_value()) << "a PNG cut short";
  EXPECT_FALSE(package->Find({2, 2, 0}).has_value()) << "deep, from a PNG cut short";
  EXPECT_FALSE(package->Find({1, 0, 1}).has_value()) << "an empty image";
  EXPECT_TRUE(package->Find({1, 1, 1}).has_value()) << "the good one";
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

  const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
  const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
  qputenv("XDG_DATA_HOME", QFile::encodeName(home));
  qputenv("XDG_DATA_DIRS", QFile::encodeName(system1 + QLatin1Char(':') + system2));
  const MapPackageFiles found = FindMapPackageFiles();
  qputenv("XDG_DATA_HOME", oldHome);
  qputenv("XDG_DATA_DIRS", oldDirs);

  const auto canonical = [](const QStringList& files) {
    QStringList out;
    for (const QString& file : files) {
      out << QFileInfo(file).canonicalFilePath();
    }
    return out;
  };
  EXPECT_EQ(canonical(found.street), canonical({a, b, c, d}));
  EXPECT_EQ(canonical(found.imagery), canonical({imagery}));
  EXPECT_EQ(canonical(found.labels), canonical({labels}));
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
