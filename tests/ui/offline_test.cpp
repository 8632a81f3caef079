// The real window without any network: a map package in the user's data
// folder draws the map around the tablet's position.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "clientwindow.h"
#include "eventwait.h"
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
  const QString folder = data_.filePath(QStringLiteral("home/tabletmap/maps/street"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(test::WritePackage(folder + QStringLiteral("/kremlin.mbtiles"), contents));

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

}  // namespace
}  // namespace tabletmap
