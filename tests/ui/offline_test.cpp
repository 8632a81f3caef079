// The real window without any network: a map package in the user's data
// folder draws the map around the tablet's position, and a package that
// never answers holds neither the window nor the other packages.
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "clientwindow.h"
#include "eventwait.h"
#include "map/provider/mapprovider.h"
#include "mapstandin.h"
#include "mbtiles.h"
#include "net/protocol.h"
#include "net/udpsock.h"
#include "udppeer.h"

namespace tabletmap {
namespace {

constexpr int WaitMs = 30000;
const QColor PackageColour(210, 50, 40);

class OfflineTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { SocketsStartup(); }
  static void TearDownTestSuite() { SocketsCleanup(); }

  void SetUp() override {
    ASSERT_TRUE(data_.isValid());
    oldHome_ = qgetenv("XDG_DATA_HOME");
    oldDirs_ = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(data_.filePath(QStringLiteral("system"))));
  }

  void TearDown() override {
    qputenv("XDG_DATA_HOME", oldHome_);
    qputenv("XDG_DATA_DIRS", oldDirs_);
  }

  // The street package of level 14 around the Kremlin, in one colour, as
  // `name` in the user's data folder.
  void WriteKremlin(const QString& name) {
    const auto [column, row] = test::TileAt(55.7520, 37.6175, 14);
    test::PackageContents contents{test::PackageLayout::Table,
                                   {{"name", "Kremlin streets"},
                                    {"attribution", "Kremlin survey"},
                                    {"format", "png"},
                                    {"minzoom", "14"},
                                    {"maxzoom", "14"},
                                    {"bounds", "37.55,55.70,37.70,55.80"}},
                                   {}};
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        contents.tiles.push_back(test::StoredTile{14, column + dx, (1 << 14) - 1 - (row + dy),
                                                  test::PngTile(PackageColour)});
      }
    }
    ASSERT_TRUE(test::WritePackage(Folder() + QLatin1Char('/') + name, contents));
  }

  // A package of the same place whose opening is quick and whose every
  // look-up never ends: a view that reads its one stored tile, then a cross
  // join of a thousand rows four times over. Only its budget would stop it,
  // and the test lifts that. With `endlessOpening`, its metadata is such a
  // view too, so that its opening never ends either.
  void WriteStall(const QString& name, bool endlessOpening) {
    const QString endless =
        QStringLiteral("FROM n a, n b, n c, n d WHERE a.x + b.x + c.x + d.x < 0");
    QStringList statements{
        QStringLiteral("CREATE TABLE n (x INTEGER)"),
        QStringLiteral("INSERT INTO n WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 "
                       "FROM c LIMIT 1000) SELECT x FROM c"),
        QStringLiteral("CREATE TABLE stored (zoom_level, tile_column, tile_row, tile_data)"),
        QStringLiteral("INSERT INTO stored VALUES (0, 0, 0, x'%1')")
            .arg(QLatin1String(test::PngTile(Qt::black).toHex())),
        // Each column the sum of all four, so that no condition of a look-up
        // can be tested before the innermost of the four loops.
        QStringLiteral("CREATE VIEW tiles AS SELECT * FROM stored UNION ALL SELECT s + 100, s, s, "
                       "x'00' FROM (SELECT a.x + b.x + c.x + d.x AS s FROM n a, n b, n c, n d)")};
    if (endlessOpening) {
      statements << QStringLiteral("CREATE VIEW metadata AS SELECT 'name' AS name, a.x AS value ") +
                        endless;
    } else {
      statements << QStringLiteral("CREATE TABLE metadata (name TEXT, value TEXT)")
                 << QStringLiteral(
                        "INSERT INTO metadata VALUES ('format', 'png'), ('minzoom', "
                        "'14'), ('maxzoom', '14'), ('bounds', '37.55,55.70,37.70,55.80')");
    }
    ASSERT_TRUE(test::WritePackage(Folder() + QLatin1Char('/') + name,
                                   {test::PackageLayout::Statements, {}, {}, statements}));
  }

  QString Folder() {
    const QString folder = data_.filePath(QStringLiteral("home/tabletmap/maps/street"));
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
  }

  QString Evaluate(QWebEnginePage& page, const QString& script) {
    const auto value = test::RunScript(page, script, std::chrono::milliseconds(WaitMs));
    EXPECT_TRUE(value);
    return value.value_or(QVariant()).toString();
  }

  QTemporaryDir data_;
  QByteArray oldHome_;
  QByteArray oldDirs_;
  test::UdpPeer tablet_{TabletPort};
};

TEST_F(OfflineTest, WindowDrawsAPackagesTilesWithNoNetwork) {
  // A street package made to level 14 around the Kremlin; the page's first
  // screen is zoom 19, where the provider enlarges those tiles.
  WriteKremlin(QStringLiteral("kremlin.mbtiles"));

  const auto form = test::OpenWindow();
  ASSERT_TRUE(tablet_.IsOpen());
  ASSERT_TRUE(tablet_.SendTo(ListenPort, "Latitude: 55.7520"));
  ASSERT_TRUE(tablet_.SendTo(ListenPort, "Longitude: 37.6175"));

  auto* view = test::Child<QWebEngineView>(*form, "wb");
  QWebEnginePage& page = test::MapPage(*form);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return Evaluate(page, QStringLiteral("(function () { var t = document.querySelectorAll("
                                             "'img.leaflet-tile-loaded');"
                                             " return t.length > 0 ? String(t.length) : ''; })()"))
                   .toInt() > 0;
      },
      WaitMs))
      << "no tile drawn";
  // The package's credit says which map is in use.
  EXPECT_TRUE(Evaluate(page, QStringLiteral("document.querySelector("
                                            "'.leaflet-control-attribution').textContent"))
                  .contains(QStringLiteral("Kremlin survey")));

  // What the window shows: the package's colour in the map's corners, away
  // from the controls, the marker and its bubble.
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        const QImage shot = view->grab().toImage();
        const QRect map = view->rect().adjusted(0, 0, -40, -50);
        return shot.pixelColor(map.left() + 110, map.bottom() - 30) == PackageColour &&
               shot.pixelColor(map.right() - 30, map.bottom() - 30) == PackageColour &&
               shot.pixelColor(map.center().x() - 100, map.center().y() + 60) == PackageColour;
      },
      WaitMs))
      << "the view does not show the package's tiles";
}

// The window's thread never waits on a package. The first street package
// never answers a look-up (its budget lifted, as it would be for a look-up
// that one call holds); its worker is set aside after a second, and the
// second package draws the map. The tablet sends a new position each time
// the last one is shown, and each shows at the next tick or the one after.
TEST_F(OfflineTest, APackageThatNeverAnswersHoldsNeitherTheWindowNorTheOtherPackage) {
  LiftMapPackageBudgetsForTesting();
  WriteStall(QStringLiteral("a-stall.mbtiles"), false);
  WriteKremlin(QStringLiteral("b-kremlin.mbtiles"));
  testing::internal::CaptureStderr();
  const auto form = test::OpenWindow();
  ASSERT_TRUE(tablet_.IsOpen());
  auto* view = test::Child<QWebEngineView>(*form, "wb");
  QLabel* latitude = test::StatusPanel(*form, 0);

  const auto drawn = [&] {
    const QImage shot = view->grab().toImage();
    const QRect map = view->rect().adjusted(0, 0, -40, -50);
    return shot.pixelColor(map.left() + 110, map.bottom() - 30) == PackageColour &&
           shot.pixelColor(map.right() - 30, map.bottom() - 30) == PackageColour;
  };
  // Positions a metre or so apart at the Kremlin, each a text of its own.
  QElapsedTimer feeding;
  feeding.start();
  qint64 longestWait = 0;
  bool mapDrawn = false;
  for (int i = 0; i < 24 || !mapDrawn; ++i) {
    ASSERT_LT(i, 60) << "the map did not draw the second package's tiles";
    const QString lat = QStringLiteral("55.75%1").arg(2000 + i);
    ASSERT_TRUE(tablet_.SendTo(ListenPort, ("Latitude: " + lat).toStdString()));
    ASSERT_TRUE(tablet_.SendTo(ListenPort, "Longitude: 37.6175"));
    QElapsedTimer shown;
    shown.start();
    // Two ticks of 500 ms, and some room.
    ASSERT_TRUE(test::WaitUntil([&] { return latitude->text().contains(lat); }, 1500))
        << "position " << i << " was not shown: " << latitude->text().toStdString();
    longestWait = std::max(longestWait, shown.elapsed());
    mapDrawn = mapDrawn || drawn();
  }
  const QStringList lines = QString::fromLocal8Bit(testing::internal::GetCapturedStderr())
                                .split(QLatin1Char('\n'))
                                .filter(QStringLiteral("a-stall.mbtiles skipped"));
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines[0].contains(QLatin1String("to look a tile up"))) << lines[0].toStdString();
  std::printf("[ stall    ] %lld ms of feed, longest wait for a position %lld ms\n",
              static_cast<long long>(feeding.elapsed()), static_cast<long long>(longestWait));
}

// The names of this process's threads.
QStringList ThreadNames() {
  QStringList names;
  for (const QString& task :
       QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
    if (comm.open(QIODevice::ReadOnly)) {
      names << QString::fromLocal8Bit(comm.readAll()).trimmed();
    }
  }
  return names;
}

// The window closes while a package's query runs (its opening never ends):
// SQLite's interrupt ends the query, and no worker outlives the window.
// Without the interrupt the window's destruction would wait for ever; a
// watchdog ends the test then.
TEST_F(OfflineTest, ClosingTheWindowEndsAPackagesQuery) {
  LiftMapPackageBudgetsForTesting();
  WriteStall(QStringLiteral("a-stall.mbtiles"), true);
  auto form = test::OpenWindow();
  ASSERT_EQ(ThreadNames().filter(QStringLiteral("tabletmap pack")).size(), 1)
      << ThreadNames().join(' ').toStdString();

  std::atomic<bool> closed = false;
  std::thread watchdog([&closed] {
    for (int i = 0; i < 200 && !closed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!closed) {
      static_cast<void>(
          std::fputs("the window did not close within 20 s of a package's query\n", stderr));
      std::abort();
    }
  });
  QElapsedTimer closing;
  closing.start();
  form.reset();
  closed = true;
  watchdog.join();
  EXPECT_TRUE(ThreadNames().filter(QStringLiteral("tabletmap pack")).isEmpty())
      << ThreadNames().join(' ').toStdString();
  std::printf("[ close    ] the window closed in %lld ms during a package's query\n",
              static_cast<long long>(closing.elapsed()));
}

}  // namespace
}  // namespace tabletmap
