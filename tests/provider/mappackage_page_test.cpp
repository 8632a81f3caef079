// Map packages in the real Qt WebEngine: the map page, built as the window
// builds it, draws a package's tiles beside a loopback tile server, credits
// the package in plain text, and lets the package that serves the place
// decide how close the imagery goes.
#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include <tabletmap/settings.h>

#include "consolepage.h"
#include "core/mappage.h"
#include "core/pageloader.h"
#include "core/tabletclient.h"
#include "eventwait.h"
#include "examplepage.h"
#include "map/externallinkpage.h"
#include "map/provider/mapprovider.h"
#include "map/webenginebrowser.h"
#include "mapstandin.h"
#include "mbtiles.h"

namespace tabletmap::test {
namespace {

constexpr int WaitMs = 20000;
const QColor PackageColour(220, 40, 40);
const QColor ServerColour(30, 90, 200);
const QString Markup =
    QStringLiteral("<img src=x onerror=\"window.injected = 1\"><b>Field survey</b> & <i>co</i>");

// A tile server on loopback: every tile is one colour; it counts the tiles
// asked for, by path.
class TileServer {
 public:
  TileServer() : png_(PngTile(ServerColour)) {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { Accept(); });
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
  }

  [[nodiscard]] QString Base() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
  }

  QHash<QString, int> requests;  // by path

 private:
  void Accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      socket->setParent(&server_);
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        qsizetype end = 0;
        while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
          const QByteArray head = buffer->left(end);
          buffer->remove(0, end + 4);
          requests[QString::fromLatin1(head.split(' ').value(1))] += 1;
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                        QByteArray::number(png_.size()) + "\r\n\r\n" + png_);
        }
      });
    }
  }

  QTcpServer server_;
  QByteArray png_;
};

class MapPackagePageTest : public testing::Test {
 protected:
  // The provider's settings: the street map from the loopback server, no
  // labels, and the packages the test made.
  virtual MapProviderSettings Settings() = 0;

  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  void Start() {
    profile_ = std::make_unique<QWebEngineProfile>();
    InstallMapProvider(*profile_, Settings());
    view_ = std::make_unique<QWebEngineView>();
    page_ = new ConsolePage<ExternalLinkPage>(profile_.get(), view_.get());
    view_->setPage(page_);
    view_->resize(600, 450);
    view_->show();
    browser_ = std::make_unique<WebEngineBrowser>(*view_);
    loader_ = std::make_unique<PageLoader>(
        *browser_, [](const std::string& message) { ADD_FAILURE() << message; });
  }

  void TearDown() override {
    loader_.reset();
    browser_.reset();
    view_.reset();
    profile_.reset();
  }

  QString Package(const QString& name, const PackageContents& contents) {
    QString path = dir_.filePath(name);
    EXPECT_TRUE(WritePackage(path, contents));
    return path;
  }

  // The page for the view's size in the page's own pixels, as the window
  // builds it.
  void LoadMap(std::int32_t zoom, std::string center) {
    const MapScriptSource source{std::string(settings::MapApiKey), std::string(MapProviderBase)};
    const auto width = static_cast<std::int32_t>(view_->width() / view_->zoomFactor());
    const auto height = static_cast<std::int32_t>(view_->height() / view_->zoomFactor());
    ASSERT_TRUE(loader_->LoadPageIntoBrowser(BuildMapPage(ExamplePageData(std::move(center), zoom),
                                                          width - MapWidthMargin,
                                                          height - MapHeightMargin, source)));
    ASSERT_TRUE(
        WaitFor(QStringLiteral("document.readyState === 'complete' && "
                               "typeof map !== 'undefined' && map instanceof GMap2")))
        << page_->ScriptErrors().join('\n').toStdString();
  }

  QVariant Eval(const QString& script) {
    const auto value = test::RunScript(*page_, script, std::chrono::milliseconds(WaitMs));
    EXPECT_TRUE(value) << script.toStdString();
    return value.value_or(QVariant());
  }

  bool WaitFor(const QString& condition) {
    return WaitUntil([&] { return Eval(condition).toBool(); }, WaitMs);
  }

  // Waits until every tile of the page shows a picture.
  bool TilesShown() {
    return WaitFor(
        QStringLiteral("(function () { var t = document.querySelectorAll('img.leaflet-tile');"
                       " return t.length > 0 && Array.prototype.every.call(t, function (i) {"
                       " return i.complete && i.naturalWidth === 256 &&"
                       " i.classList.contains('leaflet-tile-loaded'); }); })()"));
  }

  QString AttributionText() {
    return Eval(QStringLiteral("document.querySelector('.leaflet-control-attribution')"
                               ".textContent"))
        .toString();
  }

  QTemporaryDir dir_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<QWebEngineView> view_;
  ConsolePage<ExternalLinkPage>* page_ = nullptr;  // owned by the view
  std::unique_ptr<WebEngineBrowser> browser_;
  std::unique_ptr<PageLoader> loader_;
};

// A street package of level 12 that holds the columns west of Moscow's
// centre, over a street server that has every tile.
class PackageBesideServerTest : public MapPackagePageTest {
 protected:
  MapProviderSettings Settings() override {
    const auto [column, row] = TileAt(55.75, 37.61, 12);
    centreColumn_ = column;
    PackageContents contents{PackageLayout::Deduplicated,
                             {{"name", "Streets west"},
                              {"attribution", Markup},
                              {"bounds", "37.0,55.5,37.6171875,56.0"},
                              {"format", "png"},
                              {"minzoom", "12"},
                              {"maxzoom", "12"}},
                             {}};
    for (int dx = -4; dx <= 0; ++dx) {
      for (int dy = -4; dy <= 4; ++dy) {
        contents.tiles.push_back(
            StoredTile{12, column + dx, (1 << 12) - 1 - (row + dy), PngTile(PackageColour)});
      }
    }
    MapProviderSettings settings = ConfiguredMapProvider();
    settings.sources[TileLayer::Street] = {
        server_.Base() + QStringLiteral("/street/{z}/{x}/{y}.png"), QStringLiteral("Test server"),
        19};
    settings.sources[TileLayer::Imagery] = {};
    settings.sources[TileLayer::Labels] = {};
    settings.packages = {};
    settings.packages[TileLayer::Street] = {Package(QStringLiteral("west.mbtiles"), contents)};
    return settings;
  }

  TileServer server_;
  int centreColumn_ = 0;
};

TEST_F(PackageBesideServerTest, TilesThePackageHoldsAreNeverAskedOfTheServer) {
  Start();
  LoadMap(12, "55.75,37.61");
  ASSERT_TRUE(TilesShown()) << page_->ScriptErrors().join('\n').toStdString();

  // The server was asked only for the columns east of the package's.
  ASSERT_FALSE(server_.requests.isEmpty());
  static const QRegularExpression path(QStringLiteral("^/street/12/([0-9]+)/([0-9]+)\\.png$"));
  for (auto it = server_.requests.cbegin(); it != server_.requests.cend(); ++it) {
    const QRegularExpressionMatch match = path.match(it.key());
    ASSERT_TRUE(match.hasMatch()) << it.key().toStdString();
    EXPECT_GT(match.captured(1).toInt(), centreColumn_) << it.key().toStdString();
  }

  // What is drawn: the package's colour west of the centre, the server's
  // east (the centre lies near its tile's east edge), below the bubble.
  const QPoint west = view_->rect().center() + QPoint(-150, 120);
  const QPoint east = view_->rect().center() + QPoint(150, 120);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const QImage shot = view_->grab().toImage();
        return shot.pixelColor(west) == PackageColour && shot.pixelColor(east) == ServerColour;
      },
      WaitMs));
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
}

TEST_F(PackageBesideServerTest, PackageAttributionIsShownAsPlainText) {
  Start();
  LoadMap(12, "55.75,37.61");
  ASSERT_TRUE(TilesShown());
  // The package's credit as the file has it, letter for letter, beside the
  // server's; none of its markup became an element or ran.
  EXPECT_TRUE(AttributionText().contains(Markup)) << AttributionText().toStdString();
  EXPECT_TRUE(AttributionText().contains(QStringLiteral("Test server")));
  EXPECT_EQ(Eval(QStringLiteral("document.querySelectorAll('.leaflet-control-attribution img,"
                                " .leaflet-control-attribution b,"
                                " .leaflet-control-attribution i').length"))
                .toInt(),
            0);
  EXPECT_FALSE(Eval(QStringLiteral("window.injected === 1")).toBool());

  // Away from the package, only the server is credited.
  Eval(QStringLiteral("map.setCenter(new GLatLng(-33.9, 18.4), 12); true"));
  EXPECT_TRUE(
      WaitFor(QStringLiteral("document.querySelector('.leaflet-control-attribution').textContent"
                             ".indexOf('Field survey') < 0")));
  EXPECT_TRUE(AttributionText().contains(QStringLiteral("Test server")));
}

// Imagery from the network to level 14, and an imagery package to level 18
// around Moscow: the imagery goes as close as the source that serves the
// place allows.
class ImageryPackageTest : public MapPackagePageTest {
 protected:
  MapProviderSettings Settings() override {
    const auto [column, row] = TileAt(55.75, 37.61, 18);
    PackageContents contents{PackageLayout::Table,
                             {{"name", "Moscow imagery"},
                              {"format", "png"},
                              {"minzoom", "10"},
                              {"maxzoom", "18"},
                              {"bounds", "37.5,55.7,37.7,55.8"}},
                             {}};
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        contents.tiles.push_back(
            StoredTile{18, column + dx, (1 << 18) - 1 - (row + dy), PngTile(PackageColour)});
      }
    }
    MapProviderSettings settings = ConfiguredMapProvider();
    settings.sources[TileLayer::Street] = {
        server_.Base() + QStringLiteral("/street/{z}/{x}/{y}.png"), QStringLiteral("Test server"),
        19};
    settings.sources[TileLayer::Imagery] = {
        server_.Base() + QStringLiteral("/imagery/{z}/{x}/{y}.png"), QStringLiteral("Test imagery"),
        14};
    settings.sources[TileLayer::Labels] = {};
    settings.packages = {};
    settings.packages[TileLayer::Imagery] = {Package(QStringLiteral("moscow.mbtiles"), contents)};
    return settings;
  }

  TileServer server_;
};

TEST_F(ImageryPackageTest, BlurRuleCountsTheSourceThatServesThePlace) {
  Start();
  LoadMap(19, "55.75,37.61");
  const QString street = QStringLiteral("tabletmap://maps/tiles/street/{z}/{x}/{y}");
  const QString imagery = QStringLiteral("tabletmap://maps/tiles/imagery/{z}/{x}/{y}");
  const struct {
    const char* what = nullptr;
    const char* center = nullptr;
    int zoom = 0;
    QString drawn;
  } rows[] = {
      {"package to 18, at 19", "55.75, 37.61", 19, imagery},
      {"package to 18, at 17", "55.75, 37.61", 17, imagery},
      {"network to 14, at 17", "59.94, 30.31", 17, street},
      {"network to 14, at 16", "59.94, 30.31", 16, imagery},
      {"below the package's levels: the network's", "55.75, 37.61", 9, imagery},
  };
  QString buttonsAt;  // the map type buttons' places on the first row
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Eval(QStringLiteral("map.setCenter(new GLatLng(%1), %2, G_HYBRID_MAP); true")
             .arg(QLatin1String(row.center))
             .arg(row.zoom));
    EXPECT_EQ(Eval(QStringLiteral("(function () { var out = []; map._leaflet.eachLayer("
                                  "function (l) { if (l instanceof L.TileLayer) out.push(l._url);"
                                  " }); return out; })()"))
                  .toStringList(),
              QStringList{row.drawn});
    const bool instead = row.drawn == street;
    EXPECT_EQ(AttributionText().contains(QStringLiteral("imagery does not reach this zoom")),
              instead);
    EXPECT_EQ(Eval(QStringLiteral("document.querySelector('.tabletmap-maptype-note')"
                                  ".offsetWidth > 0"))
                  .toBool(),
              instead);
    // The note comes and goes beside the buttons, which stay where they are.
    const QString buttons =
        Eval(QStringLiteral("Array.prototype.map.call(document.querySelectorAll("
                            "'.tabletmap-maptypes a'), function (a) {"
                            " var r = a.getBoundingClientRect();"
                            " return [r.left, r.top, r.width].join(); }).join(' ')"))
            .toString();
    if (buttonsAt.isEmpty()) {
      buttonsAt = buttons;
    }
    EXPECT_EQ(buttons, buttonsAt);
  }
  // At 19 over the package, its level-18 tile is drawn enlarged, and the
  // imagery server is asked for nothing deeper than it has.
  Eval(QStringLiteral("map.setCenter(new GLatLng(55.75, 37.61), 19, G_SATELLITE_MAP); true"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const QPoint below = view_->rect().center() + QPoint(100, 120);
        return view_->grab().toImage().pixelColor(below) == PackageColour;
      },
      WaitMs));
  for (auto it = server_.requests.cbegin(); it != server_.requests.cend(); ++it) {
    if (it.key().startsWith(QStringLiteral("/imagery/"))) {
      EXPECT_LE(it.key().section(QLatin1Char('/'), 2, 2).toInt(), 14) << it.key().toStdString();
    }
  }
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
}

// The default sources and their credits, and an imagery package over Moscow
// whose attribution is 300 characters long, asked after one over the whole
// world whose tiles the map refuses (5600 pixels a side).
class CreditsBesideButtonsTest : public MapPackagePageTest {
 protected:
  MapProviderSettings Settings() override {
    const auto [column, row] = TileAt(55.75, 37.61, 12);
    PackageContents survey{PackageLayout::Table,
                           {{"name", "Survey"},
                            {"attribution", LongCredit()},
                            {"format", "png"},
                            {"minzoom", "0"},
                            {"maxzoom", "12"},
                            {"bounds", "37.5,55.7,37.7,55.8"}},
                           {{12, column, (1 << 12) - 1 - row, PngTile(PackageColour)}}};
    QImage huge(5600, 5600, QImage::Format_Mono);
    huge.fill(0);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    huge.save(&png, "PNG");
    PackageContents refused{PackageLayout::Table,
                            {{"name", "Refused"},
                             {"attribution", QStringLiteral("Refused survey")},
                             {"format", "png"},
                             {"minzoom", "0"},
                             {"maxzoom", "12"}},
                            {{12, column, (1 << 12) - 1 - row, png.data()}}};
    MapProviderSettings settings = ConfiguredMapProvider();
    settings.packages = {};
    settings.packages[TileLayer::Imagery] = {Package(QStringLiteral("a-refused.mbtiles"), refused),
                                             Package(QStringLiteral("b-survey.mbtiles"), survey)};
    return settings;
  }

  static QString LongCredit() {
    QString credit = QStringLiteral("Field survey of the Moscow region, imagery flown in spring ");
    while (credit.size() < 300) {
      credit += QStringLiteral("and checked on the ground ");
    }
    return credit.left(300);
  }

  // Whether the element at the centre of each trail button, as the page
  // finds it, is that button or within it.
  bool ButtonsOnTop() {
    return Eval(QStringLiteral(
                    "['.tabletmap-trail-toggle', '.tabletmap-trail-clear'].every(function (s) {"
                    " var e = document.querySelector(s), r = e.getBoundingClientRect();"
                    " return r.width > 0 && e.contains(document.elementFromPoint("
                    "r.left + r.width / 2, r.top + r.height / 2)); })"))
        .toBool();
  }

  QString Toggle() {
    return Eval(QStringLiteral("document.querySelector('.tabletmap-trail-toggle').textContent"))
        .toString();
  }
};

// In Hybrid at zoom 12, with the default credits and with the package's
// long one, on a wide and a narrow map and at larger scales, the credits
// leave the trail's buttons free: the page finds each button at its centre,
// and a real click there acts.
TEST_F(CreditsBesideButtonsTest, TheCreditsNeverLieOverTheTrailButtons) {
  Start();
  const struct {
    const char* what;
    const char* center;
    bool package;  // the package's credit is on the line
    int width;
    double scale;
  } rows[] = {
      {"default credits", "-33.9,18.4", false, 600, 1},
      {"default credits, scale 2", "-33.9,18.4", false, 600, 2},
      {"package credit", "55.75,37.61", true, 600, 1},
      {"package credit, scale 1.25", "55.75,37.61", true, 600, 1.25},
      {"package credit, scale 1.5", "55.75,37.61", true, 600, 1.5},
      {"package credit, scale 2", "55.75,37.61", true, 600, 2},
      {"package credit, narrow map", "55.75,37.61", true, 250, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The page's text and controls at `scale` times their size: its pixels
    // are that many of the view's.
    view_->resize(row.width, 450);
    view_->setZoomFactor(row.scale);
    // The page of the row before is marked, to wait for the new one.
    Eval(QStringLiteral("window.pageBefore = true; true"));
    LoadMap(12, row.center);
    ASSERT_TRUE(
        WaitFor(QStringLiteral("!window.pageBefore && document.readyState === 'complete'"
                               " && typeof map !== 'undefined' && map instanceof GMap2")));
    ASSERT_EQ(
        Eval(QStringLiteral("map.getCurrentMapType().getName() + ' ' + map.getZoom()")).toString(),
        QStringLiteral("Hybrid 12"));
    EXPECT_TRUE(
        WaitUntil([&] { return AttributionText().contains(LongCredit()) == row.package; }, WaitMs))
        << AttributionText().toStdString();
    EXPECT_FALSE(AttributionText().contains(QStringLiteral("Refused")));
    EXPECT_TRUE(WaitUntil([&] { return ButtonsOnTop(); }, WaitMs))
        << "the credits lie over the trail's buttons: " << AttributionText().toStdString();

    // A real click on the button hides the trail, another shows it again.
    for (const QString& after : {QStringLiteral("Show trail"), QStringLiteral("Hide trail")}) {
      const std::optional<QPoint> at = ElementPoint(
          *page_, QStringLiteral(".tabletmap-trail-toggle"), 0.5, 0.5, std::chrono::seconds(10));
      ASSERT_TRUE(at);
      QWidget* input = view_->focusProxy();
      ASSERT_NE(input, nullptr);
      QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier,
                        QPoint(qRound(at->x() * row.scale), qRound(at->y() * row.scale)));
      EXPECT_TRUE(WaitUntil([&] { return Toggle() == after; }, WaitMs))
          << "the click did not reach the button: " << Toggle().toStdString();
    }
  }
  view_->setZoomFactor(1);
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
}

// The page's script carries what the packages hold, so it is served once
// every package's open has ended; an open that never ends (its budget
// lifted, so that only the worker's stop ends it) is set aside after a
// second, and the page then gets its script and the other package's tiles
// and credit.
class EndlessOpeningTest : public MapPackagePageTest {
 protected:
  MapProviderSettings Settings() override {
    const auto [column, row] = TileAt(55.75, 37.61, 12);
    PackageContents good{PackageLayout::Table,
                         {{"attribution", "Second survey"},
                          {"format", "png"},
                          {"minzoom", "0"},
                          {"maxzoom", "12"},
                          {"bounds", "37.0,55.5,38.0,56.0"}},
                         {}};
    for (int dx = -3; dx <= 3; ++dx) {
      for (int dy = -3; dy <= 3; ++dy) {
        good.tiles.push_back(
            StoredTile{12, column + dx, (1 << 12) - 1 - (row + dy), PngTile(PackageColour)});
      }
    }
    const PackageContents endless{
        PackageLayout::Statements,
        {},
        {},
        {QStringLiteral("CREATE TABLE n (x INTEGER)"),
         QStringLiteral("INSERT INTO n WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 "
                        "FROM c LIMIT 1000) SELECT x FROM c"),
         QStringLiteral("CREATE TABLE tiles (zoom_level, tile_column, tile_row, tile_data)"),
         QStringLiteral("CREATE VIEW metadata AS SELECT 'name' AS name, a.x AS value FROM n a, "
                        "n b, n c, n d WHERE a.x + b.x + c.x + d.x < 0")}};
    MapProviderSettings settings = ConfiguredMapProvider();
    settings.sources[TileLayer::Street] = {};
    settings.sources[TileLayer::Imagery] = {};
    settings.sources[TileLayer::Labels] = {};
    settings.packages = {};
    settings.packages[TileLayer::Street] = {Package(QStringLiteral("a-endless.mbtiles"), endless),
                                            Package(QStringLiteral("b-good.mbtiles"), good)};
    settings.packageBudgets = false;
    return settings;
  }
};

TEST_F(EndlessOpeningTest, TheScriptComesOnceTheEndlessOpeningIsSetAside) {
  Start();
  LoadMap(12, "55.75,37.61");
  ASSERT_TRUE(TilesShown()) << page_->ScriptErrors().join('\n').toStdString();
  EXPECT_TRUE(AttributionText().contains(QStringLiteral("Second survey")))
      << AttributionText().toStdString();
  // The script names the one package that opened.
  EXPECT_EQ(Eval(QStringLiteral("window.tabletmapMapConfig.street.packages.length")).toInt(), 1);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return view_->grab().toImage().pixelColor(view_->rect().center() + QPoint(-150, 120)) ==
               PackageColour;
      },
      WaitMs));
}

}  // namespace
}  // namespace tabletmap::test
