// The built-in map provider in the real Qt WebEngine: the map page, built as
// the window builds it and loaded by the page loader, draws its map, marker
// and bubble through our compatibility script on Leaflet. There is no network
// in the test's namespace, so tile requests go nowhere; their addresses are
// checked against the configured templates.
#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPoint>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QStyleHints>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tabletmap/providerconfig.h>
#include <tabletmap/settings.h>

#include "consolepage.h"
#include "core/mappage.h"
#include "core/pageloader.h"
#include "core/tabletclient.h"
#include "eventwait.h"
#include "examplepage.h"
#include "hostileimages.h"
#include "map/externallinkpage.h"
#include "map/provider/mapprovider.h"
#include "map/provider/tilecache.h"
#include "map/provider/tilefetcher.h"
#include "map/webenginebrowser.h"
#include "mapstandin.h"
#include "streetfetcher.h"
#include "tileserver.h"

namespace tabletmap::test {
namespace {

constexpr int WaitMs = 20000;

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The window's page class, keeping what its scripts write to the console.
using WindowPage = ConsolePage<ExternalLinkPage>;

// Stands in for the system's browser: keeps the addresses handed to it.
class SystemBrowser : public QObject {
  Q_OBJECT

 public:
  SystemBrowser() {
    for (const char* scheme : Schemes) {
      QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "Open");
    }
  }
  SystemBrowser(const SystemBrowser&) = delete;
  SystemBrowser& operator=(const SystemBrowser&) = delete;
  ~SystemBrowser() override {
    for (const char* scheme : Schemes) {
      QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
  }

  QStringList opened;

  // Called by QDesktopServices::openUrl, by name.
  Q_INVOKABLE void Open(const QUrl& url) { opened << url.toString(); }

 private:
  // Every scheme the tests' links use, so that nothing the page hands over
  // reaches a real program, and a link opened by mistake shows here.
  static constexpr const char* Schemes[] = {"http", "https", "mailto",
                                            "file", "ftp",   "x-tabletmap-test"};
};

// The template of the provider's route to a source's tiles, which the page
// asks for; empty for a source not configured.
QString Route(std::string_view name, std::string_view configuredTemplate) {
  return configuredTemplate.empty()
             ? QString()
             : QStringLiteral("tabletmap://maps/tiles/%1/{z}/{x}/{y}").arg(Text(name));
}

// The routes of the configured sources as a JSON text for the page's scripts.
QString TileTemplatesJson() {
  namespace cfg = providerconfig;
  const QJsonObject templates{{QStringLiteral("street"), Route("street", cfg::StreetTiles)},
                              {QStringLiteral("imagery"), Route("imagery", cfg::ImageryTiles)},
                              {QStringLiteral("labels"), Route("labels", cfg::LabelsTiles)}};
  return QString::fromUtf8(QJsonDocument(templates).toJson(QJsonDocument::Compact));
}

// A tile template as a pattern of the addresses Leaflet makes from it.
QRegularExpression TilePattern(std::string_view tileTemplate) {
  QString pattern = QRegularExpression::escape(Text(tileTemplate));
  for (const char* axis : {"z", "x", "y"}) {
    pattern.replace(QRegularExpression::escape(QStringLiteral("{%1}").arg(QLatin1String(axis))),
                    QStringLiteral("-?[0-9]+"));
  }
  pattern.replace(QRegularExpression::escape(QStringLiteral("{s}")), QStringLiteral("[a-z]"));
  return QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$'));
}

// What the tests read of the page's map, through Leaflet's public API but for
// the tile layers' templates.
const QString TestKit = QStringLiteral(
    "window.testkit = {"
    " layers: function () { var out = []; map._leaflet.eachLayer(function (l) {"
    " out.push(l); }); return out; },"
    " markers: function () { return testkit.layers().filter(function (l) {"
    " return l instanceof L.Marker; }); },"
    " templates: function () { return testkit.layers().filter(function (l) {"
    " return l instanceof L.TileLayer; }).map(function (l) { return l._url; }); },"
    " at: function (ll) { var lat = typeof ll.lat === 'function' ? ll.lat() : ll.lat;"
    " var lng = typeof ll.lng === 'function' ? ll.lng() : ll.lng;"
    " return Math.round(lat * 1e6) / 1e6 + ',' + Math.round(lng * 1e6) / 1e6; } }; true");

class ProviderTest : public ::testing::Test {
 protected:
  // The provider's settings for the test's profile.
  virtual MapProviderSettings Settings() { return ConfiguredMapProvider(); }

  void SetUp() override {
    // No storage name: off the record, as the window's profile.
    profile_ = std::make_unique<QWebEngineProfile>();
    InstallMapProvider(*profile_, Settings());
    view_ = std::make_unique<QWebEngineView>();
    page_ = new WindowPage(profile_.get(), view_.get());
    view_->setPage(page_);
    view_->resize(667, 357);
    view_->show();
    browser_ = std::make_unique<WebEngineBrowser>(*view_);
    loader_ = std::make_unique<PageLoader>(
        *browser_, [](const std::string& message) { ADD_FAILURE() << message; });
    clock_.start();
  }

  void TearDown() override {
    loader_.reset();
    browser_.reset();
    view_.reset();
    profile_.reset();
  }

  // Builds the page as the window does, at the browser's size less the
  // margins, with the provider's address, and waits until initialize() ran.
  void LoadMap(std::int32_t zoom, std::string center = "55.75,37.61") {
    page_->messages.clear();
    clickEpoch_ += QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1;
    const MapScriptSource source{std::string(settings::MapApiKey), std::string(MapProviderBase)};
    const std::string page =
        BuildMapPage(ExamplePageData(std::move(center), zoom), view_->width() - MapWidthMargin,
                     view_->height() - MapHeightMargin, source);
    // The load goes on in the background: mark the page it replaces, so the
    // wait below cannot end on that one.
    Eval(QStringLiteral("window.replacedPage = true"));
    ASSERT_TRUE(loader_->LoadPageIntoBrowser(page));
    ASSERT_TRUE(
        WaitFor(QStringLiteral("window.replacedPage === undefined && "
                               "document.readyState === 'complete' && "
                               "typeof GMap2 === 'function' && map instanceof GMap2 && "
                               "document.querySelector('.leaflet-popup') !== null && "
                               "!document.querySelector('.leaflet-pan-anim')")))
        << "the map did not draw; console errors: "
        << page_->ScriptErrors().join(QLatin1Char('\n')).toStdString();
    // The map is at rest: no pan (the info window's own, to fit it in the
    // view) runs or starts over two frames, so the centre and zoom a test
    // reads now are the page's, not a point along the way.
    ASSERT_TRUE(WaitUntil(
        [&] {
          Eval(QStringLiteral(
              "window.atRest = undefined; (function () { var l = map._leaflet;"
              " var was = l.getCenter().toString() + l.getZoom();"
              " requestAnimationFrame(function () { requestAnimationFrame(function () {"
              " window.atRest = !document.querySelector('.leaflet-pan-anim') &&"
              " !document.querySelector('.leaflet-zoom-anim') &&"
              " l.getCenter().toString() + l.getZoom() === was; }); }); })(); true"));
          return WaitFor(QStringLiteral("window.atRest !== undefined")) &&
                 Eval(QStringLiteral("window.atRest")).toBool();
        },
        WaitMs));
    Eval(TestKit);
  }

  // The page's tiles once each has loaded or failed: how many show a
  // picture, and how many there are; {0, 0} when they did not settle.
  std::pair<int, int> SettledTiles(int timeoutMs = WaitMs) {
    const QString state = QStringLiteral(
        "(function () { var t = document.querySelectorAll('img.leaflet-tile');"
        " if (t.length === 0 || !Array.prototype.every.call(t, function (i) {"
        " return i.complete; })) { return ''; }"
        " return Array.prototype.filter.call(t, function (i) {"
        " return i.naturalWidth === 256; }).length + '/' + t.length; })()");
    QString last;
    if (!WaitUntil(
            [&] {
              last = Eval(state).toString();
              return !last.isEmpty();
            },
            timeoutMs)) {
      return {0, 0};
    }
    const QStringList parts = last.split(QLatin1Char('/'));
    return parts.size() == 2 ? std::pair(parts[0].toInt(), parts[1].toInt()) : std::pair(0, 0);
  }

  // Runs a script in the page and returns its value.
  QVariant Eval(const QString& script) {
    const auto value = test::RunScript(*page_, script, std::chrono::milliseconds(WaitMs));
    EXPECT_TRUE(value) << script.toStdString();
    return value.value_or(QVariant());
  }

  // Waits until a script's value is true.
  bool WaitFor(const QString& condition) {
    return WaitUntil([&] { return Eval(condition).toBool(); }, WaitMs);
  }

  // A real mouse click at a point of the page.
  void Click(QPoint point) {
    SendMouse(QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton);
    SendMouse(QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
    SendMouse(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
  }

  // Two clicks in quick succession at one point.
  void DoubleClick(QPoint point) {
    Click(point);
    Settle(std::chrono::milliseconds(50));
    Click(point);
  }

  // A point of an element of the page, at fractions of its width and height.
  QPoint At(const QString& selector, double fx = 0.5, double fy = 0.5) {
    const auto point =
        test::ElementPoint(*page_, selector, fx, fy, std::chrono::milliseconds(WaitMs));
    EXPECT_TRUE(point) << selector.toStdString();
    return point.value_or(QPoint());
  }

  // Sends a mouse event stamped with the real time: the view counts presses
  // close in time and place as double clicks.
  void SendMouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* input = view_->focusProxy();
    ASSERT_NE(input, nullptr);
    QMouseEvent event(type, QPointF(at), QPointF(input->mapToGlobal(at)), button, buttons,
                      modifiers);
    event.setTimestamp(static_cast<quint64>(clock_.elapsed() + clickEpoch_));
    QCoreApplication::sendEvent(input, &event);
  }

  // A real drag with the left button, in steps as a hand moves.
  void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    SendMouse(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton, modifiers);
    SendMouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, modifiers);
    constexpr int Steps = 10;
    for (int step = 1; step <= Steps; ++step) {
      Settle(std::chrono::milliseconds(15));
      SendMouse(QEvent::MouseMove, from + (to - from) * step / Steps, Qt::NoButton, Qt::LeftButton,
                modifiers);
    }
    Settle(std::chrono::milliseconds(15));
    SendMouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, modifiers);
  }

  void Wheel(QPoint at, int angle) {
    QWidget* input = view_->focusProxy();
    QWheelEvent event(QPointF(at), QPointF(input->mapToGlobal(at)), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(input, &event);
  }

  // Where a point of the map lies in the view.
  QPoint ViewPointOf(const QString& latlngExpression) {
    const QVariantList xy =
        Eval(
            QStringLiteral("(function () { var ll = %1;"
                           " var p = map._leaflet.latLngToContainerPoint([ll.lat(), ll.lng()]);"
                           " var r = document.getElementById('map_canvas').getBoundingClientRect();"
                           " return [Math.round(r.left + p.x), Math.round(r.top + p.y)]; })()")
                .arg(latlngExpression))
            .toList();
    return xy.size() == 2 ? QPoint(xy[0].toInt(), xy[1].toInt()) : QPoint();
  }

  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<QWebEngineView> view_;
  // The time the view has been up, for the mouse events' timestamps.
  QElapsedTimer clock_;
  // Added to the mouse events' times: each page starts past the double-click
  // interval, so that no press on it pairs with one on the page before,
  // however soon after that one it came.
  qint64 clickEpoch_ = 0;
  WindowPage* page_ = nullptr;  // owned by the view
  std::unique_ptr<WebEngineBrowser> browser_;
  std::unique_ptr<PageLoader> loader_;
};

TEST_F(ProviderTest, ScriptStylesAndImagesComeFromTheBuiltInScheme) {
  LoadMap(10);
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();

  EXPECT_TRUE(Eval(QStringLiteral("document.scripts[0].src"))
                  .toString()
                  .startsWith(QStringLiteral("tabletmap://maps/maps?file=api&v=2&key=")));
  // Leaflet's stylesheet applies (it positions the panes), and the layer's
  // own (it sizes the pan control) ...
  EXPECT_EQ(
      Eval(QStringLiteral("getComputedStyle(document.querySelector('.leaflet-pane')).position"))
          .toString(),
      QStringLiteral("absolute"));
  EXPECT_EQ(
      Eval(QStringLiteral("Array.prototype.map.call(document.styleSheets, function (s) {"
                          " return s.href; }).join()"))
          .toString(),
      QStringLiteral("tabletmap://maps/leaflet/leaflet.css,tabletmap://maps/layer/tabletmap.css"));
  EXPECT_EQ(Eval(QStringLiteral("getComputedStyle(document.querySelector('.tabletmap-pan')).width"))
                .toString(),
            QStringLiteral("78px"));
  // ... and the marker's image is served and decoded.
  EXPECT_TRUE(WaitFor(
      QStringLiteral("(function () { var img = document.querySelector('img.leaflet-marker-icon');"
                     " return img.src === 'tabletmap://maps/leaflet/images/marker-icon.png' &&"
                     " img.complete && img.naturalWidth === 25; })()")));

  // The console watch behind the checks above does see a script's error.
  Eval(QStringLiteral("setTimeout(function () { noSuchFunction(); }, 0); true"));
  EXPECT_TRUE(WaitUntil(
      [&] { return page_->ScriptErrors().join(QLatin1Char(' ')).contains("noSuchFunction"); },
      WaitMs));
}

TEST_F(ProviderTest, PageDrawsOneMapOneMarkerAndTheOpenBubble) {
  LoadMap(19);
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();

  EXPECT_EQ(Eval(QStringLiteral("document.querySelectorAll('.leaflet-container').length")).toInt(),
            1);
  EXPECT_EQ(Eval(QStringLiteral("document.getElementById('map_canvas').classList"
                                ".contains('leaflet-container')"))
                .toBool(),
            true);
  EXPECT_EQ(
      Eval(QStringLiteral("document.querySelectorAll('.leaflet-marker-icon').length")).toInt(), 1);
  EXPECT_EQ(Eval(QStringLiteral("document.querySelector('.leaflet-marker-icon').title")).toString(),
            QStringLiteral("GPS: 55.75,37.61"));
  // The marker stands at the centre the page gave.
  EXPECT_EQ(Eval(QStringLiteral("testkit.at(testkit.markers()[0].getLatLng())")).toString(),
            QStringLiteral("55.75,37.61"));

  EXPECT_EQ(Eval(QStringLiteral("document.querySelectorAll('.leaflet-popup').length")).toInt(), 1);
  EXPECT_EQ(
      Eval(QStringLiteral("document.querySelector('.leaflet-popup-content').innerHTML"
                          ".split(/<br\\s*\\/?>/)"))
          .toStringList(),
      (QStringList{QStringLiteral("Getting GPS coordinates from the tablet"),
                   QStringLiteral("Here could be your ad :)"), QStringLiteral("GPS: 55.75,37.61"),
                   QStringLiteral("https://example.com/tabletmap"), QString()}));
}

TEST_F(ProviderTest, TilesAreTheConfiguredSourcesWithTheirAttribution) {
  LoadMap(10);
  const bool hasImagery = !providerconfig::ImageryTiles.empty();
  const bool hasLabels = hasImagery && !providerconfig::LabelsTiles.empty();

  // The page asks for the hybrid type: imagery and labels where configured,
  // else the street map.
  QStringList expectedTemplates;
  if (hasImagery) {
    expectedTemplates << Route("imagery", providerconfig::ImageryTiles);
    if (hasLabels) {
      expectedTemplates << Route("labels", providerconfig::LabelsTiles);
    }
  } else {
    expectedTemplates << Route("street", providerconfig::StreetTiles);
  }
  const QString layerTemplates = QStringLiteral("testkit.templates()");
  EXPECT_EQ(Eval(layerTemplates).toStringList(), expectedTemplates);

  // Every tile asked for is an address of one of those templates, and each
  // template is asked for.
  ASSERT_TRUE(WaitFor(QStringLiteral("document.querySelectorAll('img.leaflet-tile').length > 0")));
  const QStringList tiles =
      Eval(QStringLiteral("Array.prototype.map.call(document.querySelectorAll('img.leaflet-tile'),"
                          " function (img) { return img.src; })"))
          .toStringList();
  std::vector<int> hits(static_cast<std::size_t>(expectedTemplates.size()), 0);
  for (const QString& tile : tiles) {
    bool matched = false;
    for (qsizetype i = 0; i < expectedTemplates.size(); ++i) {
      if (TilePattern(expectedTemplates[i].toStdString()).match(tile).hasMatch()) {
        matched = true;
        ++hits[static_cast<std::size_t>(i)];
      }
    }
    EXPECT_TRUE(matched) << tile.toStdString();
  }
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_GT(hits[i], 0) << expectedTemplates[static_cast<qsizetype>(i)].toStdString();
  }
  // At zoom 10 the tiles are of level 10 (or the imagery's own highest level).
  EXPECT_TRUE(Eval(QStringLiteral("Array.prototype.every.call("
                                  "document.querySelectorAll('img.leaflet-tile'),"
                                  " function (img) { return /\\/(10|%1)\\//.test(img.src); })")
                       .arg(std::min(10, providerconfig::ImageryMaxZoom)))
                  .toBool());

  // The attribution of each drawn source is shown.
  QStringList attributions;
  if (hasImagery) {
    attributions << Text(providerconfig::ImageryAttribution);
    if (hasLabels) {
      attributions << Text(providerconfig::LabelsAttribution);
    }
  } else {
    attributions << Text(providerconfig::StreetAttribution);
  }
  EXPECT_TRUE(
      Eval(QStringLiteral("(function (attributions) {"
                          " var shown = document.querySelector('.leaflet-control-attribution')"
                          ".textContent;"
                          " return attributions.every(function (html) {"
                          "  var div = document.createElement('div'); div.innerHTML = html;"
                          "  return shown.indexOf(div.textContent) >= 0; }); })(%1)")
               .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(attributions))
                                          .toJson(QJsonDocument::Compact))))
          .toBool());
}

// Imagery is drawn at most two levels above its source's highest level;
// closer in, Satellite and Hybrid draw the street map and say so. The
// expectations follow from the configured sources.
TEST_F(ProviderTest, ImageryTooCoarseForTheZoomGivesWayToTheStreetMap) {
  namespace cfg = providerconfig;
  const bool hasImagery = !cfg::ImageryTiles.empty();
  const bool hasLabels = hasImagery && !cfg::LabelsTiles.empty();
  const QString street = Route("street", cfg::StreetTiles);
  const struct {
    const char* type;
    int zoom;
  } rows[] = {{"G_HYBRID_MAP", 19}, {"G_HYBRID_MAP", 17},    {"G_HYBRID_MAP", 16},
              {"G_HYBRID_MAP", 10}, {"G_SATELLITE_MAP", 17}, {"G_SATELLITE_MAP", 16},
              {"G_NORMAL_MAP", 19}, {"G_HYBRID_MAP", 18}};
  // The page's first screen: Hybrid at 19.
  LoadMap(19);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.zoom));
    const std::string_view type = row.type;
    std::vector<std::pair<std::string_view, int>> imagery;  // source, highest level
    if (hasImagery && type != "G_NORMAL_MAP") {
      imagery.emplace_back("imagery", cfg::ImageryMaxZoom);
      if (hasLabels && type == "G_HYBRID_MAP") {
        imagery.emplace_back("labels", cfg::LabelsMaxZoom);
      }
    }
    const bool instead = std::any_of(imagery.begin(), imagery.end(), [&](const auto& source) {
      return row.zoom > source.second + 2;
    });
    QStringList drawn;
    if (imagery.empty() || instead) {
      drawn << street;
    } else {
      for (const auto& source : imagery) {
        drawn << Route(source.first, "configured");
      }
    }
    Eval(QStringLiteral("map.setMapType(%1); map.setZoom(%2); true")
             .arg(QLatin1String(row.type))
             .arg(row.zoom));
    EXPECT_EQ(Eval(QStringLiteral("testkit.templates()")).toStringList(), drawn);
    EXPECT_EQ(Eval(QStringLiteral("document.querySelector('.leaflet-control-attribution')"
                                  ".textContent.indexOf('imagery does not reach this zoom') >= 0"))
                  .toBool(),
              instead);
    EXPECT_EQ(Eval(QStringLiteral("document.querySelector('.tabletmap-maptype-note')"
                                  ".offsetWidth > 0"))
                  .toBool(),
              instead);
    // The type stays what the page asked for.
    EXPECT_TRUE(Eval(QStringLiteral("map.getCurrentMapType() === %1 && %2 === map.getZoom()")
                         .arg(QLatin1String(row.type))
                         .arg(row.zoom))
                    .toBool());
  }
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
}

TEST_F(ProviderTest, MapZoomIsThePageZoom) {
  // The page's zoom is the map's; -1 (no scale chosen) keeps the map usable
  // at the nearest level.
  const struct {
    std::int32_t pageZoom;
    int mapZoom;
  } rows[] = {{0, 0}, {10, 10}, {19, 19}, {-1, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pageZoom);
    LoadMap(row.pageZoom);
    EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
    EXPECT_EQ(Eval(QStringLiteral("map.getZoom()")).toInt(), row.mapZoom);
    EXPECT_EQ(Eval(QStringLiteral("map._leaflet.getZoom()")).toInt(), row.mapZoom);
  }
  // Still at the level -1 gave: the map zooms on from there.
  EXPECT_EQ(Eval(QStringLiteral("map.zoomIn(); map.getZoom()")).toInt(), 1);
}

TEST_F(ProviderTest, PositionsOutsideTheMapNeverBlankIt) {
  // A number of hundreds of digits reads as Infinity in the page's script.
  const std::string huge = "1" + std::string(400, '0');
  const QString markers =
      QStringLiteral("document.querySelectorAll('.leaflet-marker-icon').length");
  const QString notice = QStringLiteral(
      "(function () { var n = document.querySelector('.leaflet-popup .tabletmap-unshowable');"
      " return n ? n.textContent : ''; })()");
  const struct {
    std::string center;
    int zoom;            // the map's zoom after the page's setCenter
    int markers;         // marker icons drawn
    const char* marker;  // the marker's point, when drawn
    bool notice;         // the bubble says why the marker is missing
  } rows[] = {
      {huge + ",37.61", 0, 0, "", true},          {"55.75," + huge, 0, 0, "", true},
      {"-" + huge + ",-" + huge, 0, 0, "", true}, {"95,190", 12, 1, "90,-170", false},
      {"-95,-190", 12, 1, "-90,170", false},      {"55.75,397.61", 12, 1, "55.75,37.61", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.center.size() > 40 ? row.center.substr(0, 40) + "..." : row.center);
    LoadMap(12, row.center);
    EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
    EXPECT_EQ(Eval(QStringLiteral("map.getZoom()")).toInt(), row.zoom);
    EXPECT_EQ(Eval(markers).toInt(), row.markers);
    if (row.markers > 0) {
      EXPECT_EQ(Eval(QStringLiteral("testkit.at(testkit.markers()[0].getLatLng())")).toString(),
                QLatin1String(row.marker));
    }
    // The map has its tiles' pane and controls, and the bubble the page's text.
    EXPECT_EQ(
        Eval(QStringLiteral("document.querySelectorAll('.leaflet-tile-pane').length")).toInt(), 1);
    EXPECT_TRUE(Eval(QStringLiteral("document.querySelector('.leaflet-popup-content').textContent"
                                    ".indexOf('Here could be your ad') >= 0"))
                    .toBool());
    EXPECT_EQ(Eval(notice).toString().contains(QStringLiteral("not a place on the map")),
              row.notice);
  }
}

TEST_F(ProviderTest, ClickedLinksOpenInTheSystemBrowserAndTheMapStays) {
  SystemBrowser system;
  LoadMap(12);
  // Links of every kind the page may hold: the attribution's own, and ones
  // put into the bubble.
  Eval(
      QStringLiteral("var c = document.querySelector('.leaflet-popup-content');"
                     " c.insertAdjacentHTML('beforeend', '<a id=\"blank\" target=\"_blank\""
                     " href=\"https://example.org/new\">new window</a> "
                     "<a id=\"file\" href=\"file:///etc/hostname\">file</a> "
                     "<a id=\"hash\" href=\"#top\">top</a> "
                     "<a id=\"mail\" href=\"mailto:someone@example.org\">mail</a> "
                     "<a id=\"plain\" href=\"http://example.org/plain\">plain</a> "
                     "<a id=\"ftp\" href=\"ftp://example.org/file\">ftp</a> "
                     "<a id=\"custom\" href=\"x-tabletmap-test:run\">custom</a>'); true"));
  const QString attribution =
      Eval(QStringLiteral(
               "document.querySelector('.leaflet-control-attribution a:last-of-type').href"))
          .toString();
  ASSERT_TRUE(attribution.startsWith(QStringLiteral("http"))) << attribution.toStdString();
  const struct {
    const char* selector;
    QString opened;  // what the system's browser gets; empty: nothing
  } rows[] = {
      {".leaflet-control-attribution a:last-of-type", attribution},
      {"#blank", QStringLiteral("https://example.org/new")},
      {"#mail", QStringLiteral("mailto:someone@example.org")},
      {"#plain", QStringLiteral("http://example.org/plain")},
      {"#file", QString()},
      {"#ftp", QString()},
      {"#custom", QString()},
      {"#hash", QString()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.selector);
    system.opened.clear();
    const QVariantList xy =
        Eval(QStringLiteral("(function () { var r = document.querySelector('%1')"
                            ".getBoundingClientRect();"
                            " return [Math.round(r.left + r.width / 2),"
                            " Math.round(r.top + r.height / 2)]; })()")
                 .arg(QLatin1String(row.selector)))
            .toList();
    ASSERT_EQ(xy.size(), 2);
    Eval(QStringLiteral("window.clicks = 0; document.querySelector('%1').addEventListener("
                        "'click', function () { clicks++; }); true")
             .arg(QLatin1String(row.selector)));
    Click(QPoint(xy[0].toInt(), xy[1].toInt()));
    if (!row.opened.isEmpty()) {
      EXPECT_TRUE(WaitUntil([&] { return !system.opened.isEmpty(); }, WaitMs));
      EXPECT_EQ(system.opened, QStringList{row.opened});
    } else {
      // The link's click has reached the page; a navigation it started
      // reaches the view within some 20 ms, well inside this bound.
      ASSERT_TRUE(WaitFor(QStringLiteral("clicks === 1")));
      Settle(std::chrono::milliseconds(200));
      EXPECT_TRUE(system.opened.isEmpty()) << system.opened.join(' ').toStdString();
    }
    // The view still shows the map page, with its marker and bubble.
    EXPECT_EQ(page_->url().scheme(), QStringLiteral("about"));
    EXPECT_TRUE(Eval(QStringLiteral("typeof map === 'object' && map instanceof GMap2 &&"
                                    " document.querySelectorAll('.leaflet-marker-icon').length"
                                    " === 1 && document.getElementById('blank') !== null"))
                    .toBool());
  }
  // The loader still replaces the page at will.
  LoadMap(10);
  EXPECT_EQ(Eval(QStringLiteral("map.getZoom()")).toInt(), 10);
}

// Whatever a page's script does, the view keeps the map page and loads no
// other document into it or into a frame: a document of another origin
// there could speak on the map's channel. A loopback server counts what
// reaches it; a mark set on the page shows it was not replaced. (A reload or
// a step back never asks the page; they reach only documents it took.)
TEST_F(ProviderTest, NoNavigationButTheProgramsReachesTheView) {
  SystemBrowser system;
  QTcpServer elsewhere;
  int connections = 0;
  QObject::connect(&elsewhere, &QTcpServer::newConnection, &elsewhere, [&] {
    while (QTcpSocket* socket = elsewhere.nextPendingConnection()) {
      ++connections;
      socket->close();
      socket->deleteLater();
    }
  });
  ASSERT_TRUE(elsewhere.listen(QHostAddress::LocalHost, 0));
  const QString there = QStringLiteral("http://127.0.0.1:%1/page").arg(elsewhere.serverPort());
  const struct {
    const char* what;
    QString script;
  } rows[] = {
      {"a frame of another origin",
       QStringLiteral("var f = document.createElement('iframe'); f.src = '%1';"
                      " document.body.appendChild(f);")
           .arg(there)},
      {"a frame of the provider's",
       QStringLiteral(
           "var f = document.createElement('iframe');"
           " f.src = 'tabletmap://maps/layer/tabletmap.css'; document.body.appendChild(f);"
           " window.framed = f;")},
      {"a refresh to another origin",
       QStringLiteral("var m = document.createElement('meta'); m.httpEquiv = 'refresh';"
                      " m.content = '0;url=%1'; document.head.appendChild(m);")
           .arg(there)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LoadMap(12);
    Eval(QStringLiteral("window.stays = 1; ") + row.script + QStringLiteral(" true"));
    Settle(std::chrono::milliseconds(500));
    EXPECT_EQ(page_->url().scheme(), QStringLiteral("about"));
    EXPECT_TRUE(Eval(QStringLiteral("window.stays === 1 && typeof map === 'object'")).toBool());
    // A frame that was refused keeps its own blank document, which the page
    // may read; one that loaded the provider's stylesheet is another origin's.
    EXPECT_TRUE(Eval(QStringLiteral("(function () { try { return !window.framed ||"
                                    " window.framed.contentDocument !== null &&"
                                    " window.framed.contentDocument.URL === 'about:blank'; }"
                                    " catch (e) { return false; } })()"))
                    .toBool());
    EXPECT_EQ(connections, 0);
    EXPECT_TRUE(system.opened.isEmpty()) << system.opened.join(' ').toStdString();
  }
}

// A coordinate of a thousand digits is a number by the tablet's rule; its
// line is cut at the bubble's edge, the whole text still in the page, and
// the bubble is no larger than the map's inner area (the map less a fifth of
// its size on each side) and stays inside the map, whether the position is
// on the map or not; the notice of a position off the map wraps.
TEST_F(ProviderTest, LongCoordinateIsCutInsideABubbleNoLargerThanTheInnerArea) {
  const std::string digits(1000, '7');
  const struct {
    const char* name;
    std::string center;
  } rows[] = {
      {"on the map", "55." + digits + ",37.61"},
      {"not a place on the map", digits + ".5,37.61"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoadMap(12, row.center);
    EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
    // The whole line is there, and nothing of the bubble runs out of it or
    // out of the map.
    EXPECT_TRUE(Eval(QStringLiteral("document.querySelector('.leaflet-popup-content')"
                                    ".textContent.indexOf('%1') >= 0")
                         .arg(QString::fromStdString(digits)))
                    .toBool());
    const QString inside = QStringLiteral(
        "(function () {"
        " var map = document.getElementById('map_canvas').getBoundingClientRect();"
        " var content = document.querySelector('.leaflet-popup-content');"
        " var bubble = document.querySelector('.leaflet-popup-content-wrapper')"
        ".getBoundingClientRect();"
        " var notice = document.querySelector('.tabletmap-unshowable');"
        " return [Math.round(bubble.left - map.left), Math.round(map.right - bubble.right),"
        " Math.round(bubble.top - map.top), Math.round(map.bottom - bubble.bottom),"
        " Math.floor(map.width * 0.6 - bubble.width), Math.floor(map.height * 0.6 - bubble.height),"
        " notice ? notice.clientWidth - notice.scrollWidth : 0].join(); })()");
    QString margins;
    const bool reached = WaitUntil(
        [&] {
          margins = Eval(inside).toString();
          const QStringList parts = margins.split(QLatin1Char(','));
          return parts.size() == 7 && std::all_of(parts.begin(), parts.end(),
                                                  [](const QString& p) { return p.toInt() >= 0; });
        },
        WaitMs);
    EXPECT_TRUE(reached) << "left, right, top, bottom, room in the inner area's width and height,"
                            " the notice's overflow: "
                         << margins.toStdString();
    // The digits' line runs past the bubble's edge, where it is cut with an
    // ellipsis rather than drawn beyond it.
    EXPECT_TRUE(Eval(QStringLiteral("(function () {"
                                    " var c = document.querySelector('.tabletmap-info') ||"
                                    " document.querySelector('.leaflet-popup-content');"
                                    " var style = getComputedStyle(c);"
                                    " return c.scrollWidth > c.clientWidth &&"
                                    " style.textOverflow === 'ellipsis' &&"
                                    " style.overflowX === 'hidden'; })()"))
                    .toBool());
    // The map's controls stay above the bubble, where a click finds them.
    EXPECT_TRUE(
        Eval(QStringLiteral("['a[title=\"Zoom In\"]', 'a[title=\"Pan left\"]',"
                            " '.tabletmap-maptypes a:last-of-type'].every(function (s) {"
                            " var e = document.querySelector(s), r = e.getBoundingClientRect();"
                            " return e.contains(document.elementFromPoint("
                            "r.left + r.width / 2, r.top + r.height / 2)); })"))
            .toBool());
  }
}

TEST_F(ProviderTest, BrowserSmallerThanTheMarginsStillDrawsTheMap) {
  // The page then asks for a negative size, which the browser ignores: the
  // map block is as wide as the page and has no height.
  view_->resize(15, 20);
  LoadMap(10);
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
  EXPECT_EQ(Eval(QStringLiteral("map.getZoom()")).toInt(), 10);
  EXPECT_EQ(
      Eval(QStringLiteral("document.querySelectorAll('.leaflet-marker-icon').length")).toInt(), 1);
}

TEST_F(ProviderTest, ClickOnMapPlacesDraggableMarkerWhoseClickOpensTheForm) {
  LoadMap(12);
  const QString markers =
      QStringLiteral("document.querySelectorAll('.leaflet-marker-icon').length");

  // A click on the page's marker reaches the map as a click on an overlay,
  // without a point: no new marker.
  Eval(
      QStringLiteral("window.clicks = []; GEvent.addListener(map, 'click', function (o, ll) {"
                     " clicks.push((o instanceof GMarker) + ' ' + ll); });"));
  const QPoint gpsMarker = ViewPointOf(QStringLiteral("new GLatLng(55.75,37.61)"));
  Click(gpsMarker - QPoint(0, 12));
  ASSERT_TRUE(WaitFor(QStringLiteral("clicks.length === 1")));
  EXPECT_EQ(Eval(QStringLiteral("clicks[0]")).toString(), QStringLiteral("true undefined"));
  EXPECT_EQ(Eval(markers).toInt(), 1);

  // A click on the map, away from the bubble and the controls.
  const QPoint spot(120, 300);
  Click(spot);
  ASSERT_TRUE(WaitFor(markers + QStringLiteral(" === 2")));
  EXPECT_TRUE(Eval(QStringLiteral("document.querySelectorAll('.leaflet-marker-icon')[1]"
                                  ".classList.contains('leaflet-marker-draggable')"))
                  .toBool());
  const QPoint placed = ViewPointOf(QStringLiteral(
      "(function () { var ll = testkit.markers().filter(function (l) {"
      " return l.options.draggable; })[0].getLatLng(); return new GLatLng(ll.lat, ll.lng); })()"));
  EXPECT_LE((placed - spot).manhattanLength(), 2);

  // A click on the new marker opens the form in the one info window.
  Click(placed - QPoint(0, 12));
  ASSERT_TRUE(WaitFor(QStringLiteral("document.getElementById('name') !== null")));
  // The bubble it replaces fades out first.
  EXPECT_TRUE(WaitFor(QStringLiteral("document.querySelectorAll('.leaflet-popup').length === 1")));
  EXPECT_EQ(Eval(QStringLiteral("document.querySelectorAll('.leaflet-popup input[type=text]')"
                                ".length"))
                .toInt(),
            2);
  EXPECT_TRUE(Eval(QStringLiteral("document.getElementById('address') !== null")).toBool());
  EXPECT_EQ(Eval(QStringLiteral("document.querySelector('.leaflet-popup input[type=button]')"
                                ".value"))
                .toString(),
            QStringLiteral(u"Сохранить"));
  EXPECT_EQ(Eval(markers).toInt(), 2);
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
}

// The version 2 map's interaction defaults, driven by real mouse, wheel and
// key events in the view. Each row starts from a fresh page at zoom 12; the
// page's own click handler stays, so clicks on the map add markers.
// `before` holds the map's zoom and centre before the row acts; rows whose
// expected outcome is "nothing happens" give the map time to do wrong.
TEST_F(ProviderTest, InteractionsAreTheVersion2Defaults) {
  const bool hasImagery = !providerconfig::ImageryTiles.empty();
  const QString templates = TileTemplatesJson();
  const QPoint open(460, 270);  // on the map, off the marker, bubble and controls
  const QString layers = QStringLiteral("testkit.templates().join(' ')");
  const QString activeType = QStringLiteral(
      "Array.prototype.map.call(document.querySelectorAll('.tabletmap-maptype-active'),"
      " function (b) { return b.textContent + ':' + b.getAttribute('aria-pressed'); }).join()");
  const QString slider = QStringLiteral(".tabletmap-slider");
  const struct {
    const char* name;
    std::function<void()> act;
    QString expected;  // a script that must come true
    // For rows that expect no change: the input events the page must have
    // seen (counted in window.inputs by type) before Leaflet is given time
    // to do wrong; empty for the other rows.
    QString reached;
  } rows[] = {
      {"dragging moves the map",
       [&] { Drag(open, open - QPoint(100, 50)); },
       QStringLiteral("map.getZoom() === before.zoom && map.getCenter().lng() > before.lng &&"
                      " map.getCenter().lat() < before.lat"),
       {}},
      {"double click zooms in one level, centred on the point",
       [&] {
         Eval(
             QStringLiteral("var r = document.getElementById('map_canvas').getBoundingClientRect();"
                            " window.target = map._leaflet.containerPointToLatLng("
                            "[%1 - r.left, %2 - r.top]); true")
                 .arg(open.x())
                 .arg(open.y()));
         DoubleClick(open);
       },
       QStringLiteral("map.getZoom() === before.zoom + 1 && map._leaflet.latLngToContainerPoint("
                      "target).distanceTo(map._leaflet.getSize().divideBy(2)) < 2"),
       {}},
      {"the wheel does not zoom",
       [&] {
         Wheel(open, 120);
         Wheel(open, 120);
         Wheel(open, -360);
         // The page is not told of these wheel events (no wheel event
         // reaches its listeners here), so no page event says when they
         // have arrived: a fixed bound stays for this row.
         Settle(std::chrono::milliseconds(800));
       },
       QStringLiteral("map.getZoom() === before.zoom"), QStringLiteral("true")},
      {"shift and drag draws no zoom box",
       [&] { Drag(open, open - QPoint(150, 100), Qt::ShiftModifier); },
       QStringLiteral("map.getZoom() === before.zoom &&"
                      " document.querySelectorAll('.leaflet-zoom-box').length === 0"),
       QStringLiteral("inputs.mouseup === 1")},
      {"keys neither pan nor zoom",
       [&] {
         Click(open);
         for (const Qt::Key key : {Qt::Key_Plus, Qt::Key_Equal, Qt::Key_Minus, Qt::Key_Left,
                                   Qt::Key_Up, Qt::Key_Right, Qt::Key_Down}) {
           QTest::keyClick(view_->focusProxy(), key);
         }
       },
       QStringLiteral("map.getZoom() === before.zoom && testkit.at(map.getCenter()) === "
                      "testkit.at(before.center)"),
       QStringLiteral("inputs.mouseup === 1 && inputs.keydown === 7")},
      {"a click on the map closes the info window",
       [&] { Click(open); },
       QStringLiteral("document.querySelectorAll('.leaflet-popup').length === 0"),
       {}},
      {"a click on the marker keeps the info window",
       [&] { Click(At(QStringLiteral(".leaflet-marker-icon"), 0.5, 0.8)); },
       QStringLiteral("document.querySelectorAll('.leaflet-popup').length === 1"),
       QStringLiteral("inputs.mouseup === 1")},
      {"zoom in button",
       [&] { Click(At(QStringLiteral("a[title=\"Zoom In\"]"))); },
       QStringLiteral("map.getZoom() === before.zoom + 1"),
       {}},
      {"zoom out button",
       [&] { Click(At(QStringLiteral("a[title=\"Zoom Out\"]"))); },
       QStringLiteral("map.getZoom() === before.zoom - 1"),
       {}},
      {"pan up button shows what lies north",
       [&] { Click(At(QStringLiteral("a[title=\"Pan up\"]"))); },
       QStringLiteral("map.getCenter().lat() > before.lat &&"
                      " Math.abs(map.getCenter().lng() - before.lng) < 1e-3"),
       {}},
      {"pan left button shows what lies west",
       [&] { Click(At(QStringLiteral("a[title=\"Pan left\"]"))); },
       QStringLiteral("map.getCenter().lng() < before.lng &&"
                      " Math.abs(map.getCenter().lat() - before.lat) < 1e-3"),
       {}},
      {"the slider's knob marks the zoom level",
       [] {},
       QStringLiteral("document.querySelector('.tabletmap-slider-knob').offsetTop === 7 * 7"),
       {}},
      {"a click at the slider's top zooms to 19",
       [&] { Click(At(slider, 0.5, 0.01)); },
       QStringLiteral("map.getZoom() === 19"),
       {}},
      {"a click at the slider's foot zooms to 0",
       [&] { Click(At(slider, 0.5, 0.99)); },
       QStringLiteral("map.getZoom() === 0"),
       {}},
      {"the knob follows a drag along the slider",
       [&] { Drag(At(slider, 0.5, 0.99), At(slider, 0.5, 0.3)); },
       QStringLiteral("map.getZoom() === 13 &&"
                      " document.querySelector('.tabletmap-slider-knob').offsetTop === 6 * 7"),
       {}},
      {"the type buttons are a row with the page's type marked",
       [] {},
       QStringLiteral("(function () { var b = document.querySelectorAll('.tabletmap-maptypes a');"
                      " return Array.prototype.map.call(b, function (e) { return e.textContent; })"
                      ".join() === '%1' && b.length > 0 &&"
                      " b[b.length - 1].getBoundingClientRect().top === b[0]"
                      ".getBoundingClientRect().top; })() && %2 === '%3'")
           .arg(hasImagery ? QStringLiteral("Map,Satellite,Hybrid") : QStringLiteral("Map"))
           .arg(activeType)
           .arg(hasImagery ? QStringLiteral("Hybrid:true") : QString()),
       {}},
      {"the Map button draws the street map and is marked",
       [&] { Click(At(QStringLiteral(".tabletmap-maptypes a:first-child"))); },
       QStringLiteral("%1 === 'Map:true' && %2 === %3.street &&"
                      " map.getCurrentMapType() === G_NORMAL_MAP")
           .arg(activeType, layers, templates),
       {}},
      {"the Satellite button draws the imagery and is marked",
       [&] {
         if (hasImagery) {
           Click(At(QStringLiteral(".tabletmap-maptypes a:nth-child(2)")));
         }
       },
       hasImagery ? QStringLiteral("%1 === 'Satellite:true' && %2 === %3.imagery")
                        .arg(activeType, layers, templates)
                  : QStringLiteral("true"),
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoadMap(12);
    Eval(
        QStringLiteral("var c = map.getCenter();"
                       " window.before = {zoom: map.getZoom(), center: c, lat: c.lat(),"
                       " lng: c.lng()}; true"));
    Eval(QStringLiteral(
        "window.inputs = {wheel: 0, mouseup: 0, keydown: 0}; ['wheel', 'mouseup', 'keydown']"
        ".forEach(function (type) { window.addEventListener(type, function () {"
        " inputs[type]++; }, true); }); true"));
    row.act();
    if (!row.reached.isEmpty()) {
      // Leaflet's handlers ran with the last of the events; what they may
      // start runs later: the wheel's zoom after a 40 ms pause, animations
      // on the next frames. Past the pause and two frames, the map has done
      // whatever the input makes it do.
      ASSERT_TRUE(WaitFor(row.reached))
          << row.reached.toStdString() << ' '
          << Eval(QStringLiteral("JSON.stringify(inputs)")).toString().toStdString();
      Eval(QStringLiteral(
          "window.settled = false; setTimeout(function () { requestAnimationFrame(function () {"
          " requestAnimationFrame(function () { settled = true; }); }); }, 100); true"));
      ASSERT_TRUE(WaitFor(QStringLiteral("settled")));
    }
    EXPECT_TRUE(WaitFor(row.expected))
        << row.expected.toStdString() << "\nbefore and now: "
        << Eval(QStringLiteral("JSON.stringify([before, map.getZoom(), map.getCenter()])"))
               .toString()
               .toStdString();
    EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
  }
}

// The compatibility script's own behaviours, each row run in the loaded page:
// a script that sets up, then an expression that must come to the expected
// value (rows whose effect is asynchronous are waited for).
TEST_F(ProviderTest, CompatibilityBehaviours) {
  LoadMap(10);
  const bool hasImagery = !providerconfig::ImageryTiles.empty();
  const QString templates = TileTemplatesJson();
  const struct {
    const char* name;
    QString setup;
    QString value;
    QString expected;
  } rows[] = {
      {"tiles and the info window appear without fading",
       {},
       QStringLiteral("document.querySelectorAll('.leaflet-fade-anim').length + ' ' +"
                      " getComputedStyle(document.querySelector('.leaflet-popup')).opacity"),
       QStringLiteral("0 1")},
      {"latitude is clamped",
       {},
       QStringLiteral("String(new GLatLng(95, 10).lat())"),
       QStringLiteral("90")},
      {"longitude is wrapped",
       {},
       QStringLiteral("String(new GLatLng(0, 190).lng())"),
       QStringLiteral("-170")},
      {"a point that is no number keeps its marker off the map",
       QStringLiteral("window.nan = new GMarker(new GLatLng('north', 1), {title: 'nan'});"
                      " map.addOverlay(nan); nan.openInfoWindowHtml('<b>x</b>');"),
       QStringLiteral("document.querySelectorAll('[title=\"nan\"]').length + ' ' +"
                      " document.querySelector('.leaflet-popup-content').textContent"),
       QStringLiteral("0 The position (NaN, 1) is not a place on the map; the marker is not"
                      " shown.x")},
      {"setCenter centres at once", QStringLiteral("map.setCenter(new GLatLng(48.5, 2.25), 12);"),
       QStringLiteral("testkit.at(map.getCenter()) + ' ' + map.getZoom()"),
       QStringLiteral("48.5,2.25 12")},
      {"zoom above 19 is 19", QStringLiteral("map.setCenter(new GLatLng(10, 20), 25);"),
       QStringLiteral("String(map.getZoom())"), QStringLiteral("19")},
      {"listener gets source and arguments",
       QStringLiteral("var o = {}; window.got = '';"
                      " GEvent.addListener(o, 'x', function (a, b) {"
                      " window.got = (this === o) + ',' + a + ',' + b; });"
                      " GEvent.trigger(o, 'x', 1, 2);"),
       QStringLiteral("window.got"), QStringLiteral("true,1,2")},
      {"removed listener is not called",
       QStringLiteral("var o = {}; window.got = 'no';"
                      " var h = GEvent.addListener(o, 'x', function () { window.got = 'yes'; });"
                      " GEvent.removeListener(h); GEvent.trigger(o, 'x');"),
       QStringLiteral("window.got"), QStringLiteral("no")},
      {"map click passes no overlay and the point",
       QStringLiteral("window.got = ''; GEvent.addListener(map, 'click', function (overlay, ll) {"
                      " window.got = overlay + ' ' + testkit.at(ll); });"
                      " map._leaflet.fire('click', {latlng: L.latLng(1.5, 2.5)});"),
       QStringLiteral("window.got"), QStringLiteral("null 1.5,2.5")},
      {"type control lists the configured types",
       {},
       QStringLiteral("Array.prototype.map.call(document.querySelectorAll("
                      "'.tabletmap-maptypes a'), function (l) {"
                      " return l.textContent.trim(); }).join(',')"),
       hasImagery ? QStringLiteral("Map,Satellite,Hybrid") : QStringLiteral("Map")},
      {"normal type draws the street map", QStringLiteral("map.setMapType(G_NORMAL_MAP);"),
       QStringLiteral("testkit.templates().join(' ') === %1.street").arg(templates),
       QStringLiteral("true")},
      {"satellite type draws the imagery alone",
       QStringLiteral("map.setZoom(10); map.setMapType(G_SATELLITE_MAP);"),
       QStringLiteral("testkit.templates().join(' ') === (%1.imagery || %1.street)").arg(templates),
       QStringLiteral("true")},
      {"one info window at a time",
       QStringLiteral("var m = new GMarker(new GLatLng(1, 1)); map.addOverlay(m);"
                      " var n = new GMarker(new GLatLng(2, 2)); map.addOverlay(n);"
                      " m.openInfoWindowHtml('first'); n.openInfoWindowHtml('second');"),
       QStringLiteral("Array.prototype.map.call(document.querySelectorAll("
                      "'.leaflet-popup-content'), function (p) { return p.textContent; }).join()"),
       QStringLiteral("second")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.setup.isEmpty()) {
      Eval(row.setup);
    }
    const QString expected = row.expected;
    QString last;
    const bool reached = WaitUntil(
        [&] {
          last = Eval(row.value).toString();
          return last == expected;
        },
        WaitMs);
    EXPECT_TRUE(reached) << "got \"" << last.toStdString() << "\", want \""
                         << expected.toStdString() << '"';
  }
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
}

// The layer's file runs by itself on Leaflet, configured through its one
// global, defines only the names the page uses, and draws the page's map.
TEST_F(ProviderTest, LayerStandsAloneOnLeaflet) {
  const auto read = [](const QString& name) {
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromUtf8(file.readAll());
  };
  auto loaded = std::make_shared<bool>(false);
  QObject::connect(page_, &QWebEnginePage::loadFinished, page_, [loaded] { *loaded = true; });
  page_->setHtml(
      QStringLiteral("<html><head></head><body>"
                     "<div id=\"m\" style=\"width: 400px; height: 300px\"></div>"
                     "</body></html>"));
  ASSERT_TRUE(WaitUntil([&] { return *loaded; }, WaitMs));
  ASSERT_EQ(Eval(read(QStringLiteral(TABLETMAP_LEAFLET_DIR "/leaflet.min.js")) +
                 QStringLiteral("\n; window.before = Object.keys(window); 'ok'"))
                .toString(),
            QStringLiteral("ok"));
  ASSERT_EQ(Eval(QStringLiteral("window.tabletmapMapConfig = {base: 'tabletmap://maps', street:"
                                " {url: 'https://street.invalid/{z}/{x}/{y}.png', attribution: 'S',"
                                " maxNativeZoom: 19}, imagery: null, labels: null};\n") +
                 read(QStringLiteral(TABLETMAP_SOURCE_DIR "/map/provider/gmap2compat.js")) +
                 QStringLiteral("\n; 'ok'"))
                .toString(),
            QStringLiteral("ok"));
  EXPECT_EQ(
      Eval(QStringLiteral("Object.keys(window).filter(function (k) {"
                          " return k !== 'before' && before.indexOf(k) < 0; }).sort().join()"))
          .toString()
          .toStdString(),
      "GBrowserIsCompatible,GClientGeocoder,GEvent,GLargeMapControl,GLatLng,"
      "GMap2,GMapTypeControl,GMarker,GUnload,G_HYBRID_MAP,G_NORMAL_MAP,"
      "G_SATELLITE_MAP,tabletmapMapConfig");
  // The page's calls, with the street map alone configured; the controls
  // are read once the stylesheets apply.
  Eval(QStringLiteral(
      "var geocoder = new GClientGeocoder(); var map;"
      " if (GBrowserIsCompatible()) { map = new GMap2(document.getElementById('m'));"
      " map.setCenter(new GLatLng(55.75, 37.61), 19, G_HYBRID_MAP);"
      " map.addControl(new GLargeMapControl()); map.addControl(new GMapTypeControl());"
      " var marker = new GMarker(new GLatLng(55.75, 37.61), {title: 'GPS'});"
      " map.addOverlay(marker); marker.openInfoWindowHtml('bubble'); } true"));
  ASSERT_TRUE(
      WaitFor(QStringLiteral("getComputedStyle(document.querySelector('.tabletmap-slider-knob'))."
                             "position === 'absolute'")));
  EXPECT_EQ(Eval(QStringLiteral("[document.querySelectorAll('.leaflet-marker-icon').length,"
                                " document.querySelector('.leaflet-popup-content').textContent,"
                                " document.querySelector('.tabletmap-maptypes a').textContent,"
                                " document.querySelector('.tabletmap-slider-knob').offsetTop,"
                                " document.querySelector('.leaflet-tile-pane img').src.indexOf("
                                "'https://street.invalid/19/')].join()"))
                .toString()
                .toStdString(),
            "1,bubble,Map,0,0");
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
}

TEST_F(ProviderTest, UnloadTakesTheMapDown) {
  LoadMap(10);
  Eval(
      QStringLiteral("window.got = 'kept'; GEvent.addListener(map, 'x', function () {"
                     " window.got = 'called'; }); GUnload(); GEvent.trigger(map, 'x');"));
  EXPECT_EQ(Eval(QStringLiteral("document.querySelectorAll('.leaflet-pane').length")).toInt(), 0);
  EXPECT_EQ(Eval(QStringLiteral("window.got")).toString(), QStringLiteral("kept"));
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
}

TEST_F(ProviderTest, SchemeServesOnlyItsOwnFiles) {
  LoadMap(10);
  const struct {
    const char* url;
    const char* outcome;
  } rows[] = {
      {"tabletmap://maps/leaflet/images/marker-shadow.png", "load"},
      {"tabletmap://maps/leaflet/images/missing.png", "error"},
      {"tabletmap://maps/leaflet/../leaflet/images/marker-icon.png", "load"},
      {"tabletmap://elsewhere/leaflet/images/marker-icon.png", "error"},
      {"tabletmap://maps/leaflet/leaflet.css", "error"},  // not an image
      // Tiles the sources cannot have are not fetched.
      {"tabletmap://maps/tiles/street/20/0/0", "error"},
      {"tabletmap://maps/tiles/street/1/2/0", "error"},
      {"tabletmap://maps/tiles/street/1/0/-1", "error"},
      {"tabletmap://maps/tiles/elsewhere/1/0/0", "error"},
      {"tabletmap://maps/tiles/street/1/0/0.png", "error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    Eval(QStringLiteral("window.got = 'pending'; var img = new Image();"
                        " img.onload = function () { window.got = 'load'; };"
                        " img.onerror = function () { window.got = 'error'; };"
                        " img.src = '%1';")
             .arg(QLatin1String(row.url)));
    EXPECT_TRUE(WaitFor(QStringLiteral("window.got !== 'pending'")));
    EXPECT_EQ(Eval(QStringLiteral("window.got")).toString(), QLatin1String(row.outcome));
  }
}

TEST_F(ProviderTest, ServedScriptOpensWithLeafletsLicence) {
  // Read as a document of its own, in a page beside the view's, which
  // loads nothing but the map.
  QWebEnginePage scriptPage(profile_.get());
  auto loaded = std::make_shared<bool>(false);
  QObject::connect(&scriptPage, &QWebEnginePage::loadFinished, &scriptPage,
                   [loaded] { *loaded = true; });
  scriptPage.load(QUrl(QStringLiteral("tabletmap://maps/maps?file=api&v=2&key=abc")));
  ASSERT_TRUE(WaitUntil([&] { return *loaded; }, WaitMs));
  auto text = std::make_shared<std::pair<bool, QString>>(false, QString());
  scriptPage.toPlainText([text](const QString& plain) { *text = {true, plain}; });
  ASSERT_TRUE(WaitUntil([&] { return text->first; }, WaitMs));
  const QString version = Text(providerconfig::LeafletVersion);
  EXPECT_TRUE(text->second.startsWith(QStringLiteral("/*! Leaflet ") + version))
      << text->second.left(200).toStdString();
  // Notice, conditions and disclaimer, inside the opening comment.
  const qsizetype end = text->second.indexOf(QStringLiteral("*/"));
  for (const char* part :
       {"Copyright (c) 2010-2019, Vladimir Agafonkin", "Copyright (c) 2010-2011, CloudMade",
        "Redistributions of source code must retain", "Redistributions in binary form",
        "EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE."}) {
    const qsizetype at = text->second.indexOf(QLatin1String(part));
    EXPECT_TRUE(at > 0 && at < end) << part;
  }

  // The version named is the one the embedded file reports, and the one the
  // README and the provider's reference name.
  LoadMap(10);
  EXPECT_EQ(Eval(QStringLiteral("L.version")).toString(), version);
  for (const char* page : {"/README.md", "/docs/map-provider.md"}) {
    QFile doc(QStringLiteral(TABLETMAP_SOURCE_DIR) + QLatin1String(page));
    ASSERT_TRUE(doc.open(QIODevice::ReadOnly)) << page;
    EXPECT_TRUE(QString::fromUtf8(doc.readAll()).contains(QStringLiteral("Leaflet ") + version))
        << page;
  }
}

TEST_F(ProviderTest, RequestsNameTabletmapAndItsVersion) {
  const QString product = QStringLiteral("tabletmap/") + Text(providerconfig::Version);
  InstallMapProvider(*profile_, ConfiguredMapProvider());  // a second install changes nothing
  EXPECT_EQ(profile_->httpUserAgent().count(product), 1);
  LoadMap(10);
  EXPECT_TRUE(Eval(QStringLiteral("navigator.userAgent")).toString().endsWith(product));
}

// The test's own certificate for 127.0.0.1, which the tile servers below
// present and which the program trusts as it would a public one: their
// answers take the program's real https path.
QByteArray ReadTestFile(const char* name) {
  QFile file(QStringLiteral(TABLETMAP_SOURCE_DIR "/tests/provider/tls/") + QLatin1String(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

void TrustTestCertificate() {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(QSslCertificate::fromData(ReadTestFile("loopback.crt")));
  QSslConfiguration::setDefaultConfiguration(tls);
}

// A 256 x 256 PNG of one colour.
QByteArray Png() {
  QImage image(256, 256, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

// Png() followed by `bytes` bytes after its end, which no decoder reads:
// the same picture, in an answer that large.
QByteArray LargePng(qsizetype bytes) { return Png() + QByteArray(bytes, 'x'); }

// `bytes` compressed as a gzip stream.
QByteArray Gzip(const QByteArray& bytes) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(bytes.size()))),
                 '\0');
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): zlib's input is not const.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.truncate(static_cast<qsizetype>(stream.total_out));
  deflateEnd(&stream);
  return out;
}

// An HTTP/1.1 answer's status line and headers; `body` follows the blank line.
QByteArray Answer(const char* status, const QByteArray& headers, const QByteArray& body = {}) {
  return QByteArray("HTTP/1.1 ") + status + "\r\n" + headers + "\r\n" + body;
}

QByteArray TileAnswer(const QByteArray& headers = {}) {
  const QByteArray png = Png();
  return Answer("200 OK",
                "Content-Type: image/png\r\nContent-Length: " + QByteArray::number(png.size()) +
                    "\r\n" + headers,
                png);
}

// A tile server on loopback over TLS. What it answers is the test's: a
// function of the socket and the request's path, which writes to the socket
// now or later. While held, it answers nothing; released, it answers what
// it held. It keeps connections open between requests, and counts the
// requests for each path and the connections open at once.
class TileServer {
 public:
  using Respond = std::function<void(QTcpSocket* socket, const QByteArray& path)>;

  explicit TileServer(Respond respond) : respond_(std::move(respond)) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(ReadTestFile("loopback.crt")));
    tls.setPrivateKey(QSslKey(ReadTestFile("loopback.key"), QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(tls);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_,
                     [this] { Accept(); });
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
  }

  [[nodiscard]] QString Base() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort());
  }

  void Hold() { held_ = true; }
  void Release() {
    held_ = false;
    for (const auto& answer : std::exchange(waiting_, {})) {
      answer();
    }
  }

  QHash<QString, int> requests;  // by path
  QStringList userAgents;
  int mostOpen = 0;

 private:
  void Accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      socket->setParent(&server_);
      mostOpen = std::max(mostOpen, ++open_);
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        --open_;
        socket->deleteLater();
      });
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        qsizetype end = 0;
        while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
          const QByteArray head = buffer->left(end);
          buffer->remove(0, end + 4);
          Answer(socket, head);
        }
      });
    }
  }

  void Answer(QTcpSocket* socket, const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray path = lines.value(0).trimmed().split(' ').value(1);
    requests[QString::fromLatin1(path)] += 1;
    for (const QByteArray& line : lines) {
      if (line.toLower().startsWith("user-agent:")) {
        userAgents << QString::fromLatin1(line.mid(11).trimmed());
      }
    }
    QPointer<QTcpSocket> alive(socket);
    auto answer = [this, alive, path] {
      if (!alive.isNull()) {
        respond_(alive.data(), path);
      }
    };
    if (held_) {
      waiting_.push_back(std::move(answer));
    } else {
      answer();
    }
  }

  QSslServer server_;
  Respond respond_;
  bool held_ = false;
  std::vector<std::function<void()>> waiting_;
  int open_ = 0;
};

// Writes `bytes` to the socket, then closes the connection.
void WriteAndClose(QTcpSocket* socket, const QByteArray& bytes) {
  socket->write(bytes);
  socket->disconnectFromHost();
}

// Writes `bytes` a piece a second (a byte, by default), for as long as the
// connection lasts.
void Trickle(QTcpSocket* socket, const QByteArray& bytes, qsizetype pieceBytes = 1) {
  auto* timer = new QTimer(socket);  // the socket owns it
  auto next = std::make_shared<qsizetype>(0);
  QObject::connect(timer, &QTimer::timeout, socket, [socket, bytes, pieceBytes, next] {
    if (*next < bytes.size()) {
      socket->write(bytes.mid(*next, pieceBytes));
      *next += pieceBytes;
    }
  });
  timer->start(1000);
}

// The provider with the street map alone, from a loopback tile server.
class TileFetchTest : public ProviderTest {
 protected:
  explicit TileFetchTest(TileServer::Respond respond, int deadlineMs = 60000,
                         int idleMs = MapProviderSettings{}.tileIdleMs)
      : server_(std::move(respond)), deadlineMs_(deadlineMs), idleMs_(idleMs) {}

  void SetUp() override {
    TrustTestCertificate();
    ProviderTest::SetUp();
  }

  MapProviderSettings Settings() override {
    MapProviderSettings settings = ConfiguredMapProvider();
    settings.sources[TileLayer::Street] = {StreetTemplate(), QStringLiteral("Test tiles"), 19};
    settings.sources[TileLayer::Imagery] = {};
    settings.sources[TileLayer::Labels] = {};
    settings.tileDeadlineMs = deadlineMs_;
    settings.tileIdleMs = idleMs_;
    return settings;
  }

  [[nodiscard]] QString StreetTemplate() const {
    return server_.Base() + QStringLiteral("/street/{z}/{x}/{y}.png");
  }

  // Waits until every tile of the page shows a picture from the server.
  bool TilesShown() {
    const auto [shown, all] = SettledTiles();
    return all > 0 && shown == all;
  }

  TileServer server_;
  int deadlineMs_;
  int idleMs_;
};

// The provider with the street map alone, from an https server whose name
// cannot be found: there is no network in the test's namespace, and names
// under .invalid never resolve anywhere.
class UnreachableTileServerTest : public ProviderTest {
 protected:
  MapProviderSettings Settings() override {
    MapProviderSettings settings = ConfiguredMapProvider();
    settings.sources[TileLayer::Street] = {
        QStringLiteral("https://tiles.invalid/street/{z}/{x}/{y}.png"),
        QStringLiteral("Test tiles"), 19};
    settings.sources[TileLayer::Imagery] = {};
    settings.sources[TileLayer::Labels] = {};
    return settings;
  }
};

// Whether a file whose path holds `name` is mapped into this process.
bool Mapped(std::string_view name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(name) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Qt Network loads the TLS stack (its OpenSSL plugin and OpenSSL) for any
// https request it is handed, before it knows whether the server can be
// reached; without a way to the server, the tiles fail and TLS stays
// unloaded. In a process of its own (a death test), where nothing else of
// these tests has loaded TLS.
TEST_F(UnreachableTileServerTest, TilesFailWithoutLoadingTls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto loadAndTell = [this] {
    view_->resize(300, 220);
    LoadMap(12);
    const auto [shown, all] = SettledTiles();
    const bool tls = Mapped("/libqopensslbackend") || Mapped("/libssl.so");
    (void)std::fprintf(stderr, "tiles shown: %d of %d; TLS %s\n", shown, all,
                       tls ? "loaded" : "not loaded");
    std::_Exit(all > 0 && shown == 0 && !tls ? 0 : 1);
  };
  EXPECT_EXIT(loadAndTell(), ::testing::ExitedWithCode(0),
              "tiles shown: 0 of [1-9][0-9]*; TLS not loaded");
}

class SlowTileServerTest : public TileFetchTest {
 protected:
  // The server holds its answers while the pages are replaced, which may
  // take longer than the program lets a download go without a byte: here
  // it may wait as long as its deadline.
  SlowTileServerTest()
      : TileFetchTest(
            [](QTcpSocket* socket, const QByteArray&) {
              socket->write(TileAnswer("Cache-Control: max-age=600\r\n"));
            },
            60000, 60000) {}
};

TEST_F(SlowTileServerTest, TilesAppearAndEachIsFetchedOnceOverTenRefreshes) {
  view_->resize(300, 220);
  server_.Hold();
  for (int refresh = 0; refresh < 10; ++refresh) {
    LoadMap(12);
  }
  // Every tile of the page was asked for while no answer had come.
  ASSERT_TRUE(WaitUntil([&] { return !server_.requests.isEmpty(); }, WaitMs));
  server_.Release();
  ASSERT_TRUE(TilesShown()) << page_->ScriptErrors().join('\n').toStdString();
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
  // The page asked the provider, which asked the server.
  EXPECT_TRUE(Eval(QStringLiteral("Array.prototype.every.call("
                                  "document.querySelectorAll('img.leaflet-tile'), function (i) {"
                                  " return /^tabletmap:\\/\\/maps\\/tiles\\/street\\/12\\//"
                                  ".test(i.src); })"))
                  .toBool());
  ASSERT_FALSE(server_.requests.isEmpty());
  for (auto it = server_.requests.cbegin(); it != server_.requests.cend(); ++it) {
    EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_TRUE(it.key().startsWith(QStringLiteral("/street/12/"))) << it.key().toStdString();
  }
  EXPECT_LE(server_.mostOpen, 2);
  const QString product = QStringLiteral("tabletmap/") + Text(providerconfig::Version);
  for (const QString& agent : server_.userAgents) {
    EXPECT_TRUE(agent.contains(product)) << agent.toStdString();
  }
}

class UncachableTileServerTest : public TileFetchTest {
 protected:
  UncachableTileServerTest()
      : TileFetchTest([](QTcpSocket* socket, const QByteArray&) {
          socket->write(TileAnswer("Cache-Control: no-store\r\n"));
        }) {}
};

TEST_F(UncachableTileServerTest, TilesTheServerForbidsToStoreAreFetchedForEachPage) {
  view_->resize(300, 220);
  for (int refresh = 1; refresh <= 3; ++refresh) {
    SCOPED_TRACE(refresh);
    LoadMap(12);
    ASSERT_TRUE(TilesShown());
    ASSERT_FALSE(server_.requests.isEmpty());
    for (auto it = server_.requests.cbegin(); it != server_.requests.cend(); ++it) {
      EXPECT_EQ(it.value(), refresh) << it.key().toStdString();
    }
  }
}

// A server whose tiles of one level trickle in at a byte a second, while
// those of every other level come at once.
class TricklingLevelTest : public TileFetchTest {
 protected:
  TricklingLevelTest()
      : TileFetchTest([](QTcpSocket* socket, const QByteArray& path) {
          if (path.startsWith("/street/5/")) {
            Trickle(socket, TileAnswer());
          } else {
            socket->write(TileAnswer());
          }
        }) {}
};

// The tiles a shown page needs go before downloads that no shown page waits
// for: the trickling tiles of the replaced page give up their connections,
// long before their deadline (a minute here) would end them.
TEST_F(TricklingLevelTest, TricklingTilesOfAReplacedPageStarveNotTheShownOne) {
  view_->resize(300, 220);
  LoadMap(5);
  ASSERT_TRUE(WaitUntil([&] { return server_.requests.size() >= 2; }, WaitMs));
  LoadMap(12);
  EXPECT_TRUE(TilesShown());
}

// Hostile tile servers, one a row: what the map shows, how often the server
// is asked for a tile over one or two pages (a refused answer is never
// cached), and that the fetcher's buffers, its memory cache and the poll
// tick stay within bounds meanwhile.
struct HostileRow {
  const char* name;
  TileServer::Respond respond;
  bool drawn;       // the tiles show the server's picture; else they stay blank
  int pages;        // pages loaded one after the other
  int asksPerTile;  // requests for each tile over those pages
  int zoom = 12;    // the pages' level; at another, no tile is one an earlier row kept
};

constexpr int HostileDeadlineMs = 1000;

// The test process's resident memory in KiB, for the figures the tables
// print (the fetcher runs in this process; the browser's run apart): now,
// or at its peak (VmHWM) since the peak was last reset.
long long ResidentKiB(const QByteArray& field = "VmRSS:") {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) {
      return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
  }
  return -1;
}

// Starts the peak over from the resident memory now.
void ResetPeakResident() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  if (refs.open(QIODevice::WriteOnly)) {
    refs.write("5");
  }
}
constexpr qint64 MaxTileBytes = qint64{4} * 1024 * 1024;
// The large tiles of the table's last row, and a memory cache with room for
// one of them, not two.
constexpr qsizetype LargeTileBytes = qsizetype{1024} * 1024;
constexpr qint64 HostileCacheBytes = qint64{3} * LargeTileBytes / 2;

// The street tiles come through a fetcher whose memory cache the test holds.
class HostileTileServerTest : public TileFetchTest {
 protected:
  HostileTileServerTest()
      : TileFetchTest(
            [this](QTcpSocket* socket, const QByteArray& path) { respond_(socket, path); },
            HostileDeadlineMs) {
    // The redirects' targets: a picture over plain http on loopback, and
    // one on disk. Either, if followed, would show as a tile.
    QObject::connect(&plain_, &QTcpServer::newConnection, &plain_, [this] {
      while (QTcpSocket* socket = plain_.nextPendingConnection()) {
        socket->setParent(&plain_);
        ++plainConnections_;
        WriteAndClose(socket, TileAnswer());
      }
    });
    EXPECT_TRUE(plain_.listen(QHostAddress::LocalHost, 0));
    // Another host on loopback, which a redirect names over https: a
    // connection to it shows the redirect was followed.
    QObject::connect(&elsewhere_, &QTcpServer::newConnection, &elsewhere_, [this] {
      while (QTcpSocket* socket = elsewhere_.nextPendingConnection()) {
        socket->setParent(&elsewhere_);
        ++elsewhereConnections_;
        socket->close();
      }
    });
    EXPECT_TRUE(elsewhere_.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    EXPECT_TRUE(folder_.isValid());
    QFile file(folder_.filePath(QStringLiteral("tile.png")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Png());
  }

  void SetUp() override {
    TileFetchTest::SetUp();
    street_ = StreetFetcher::Install(*profile_, StreetTemplate(), cache_, deadlineMs_, idleMs_);
    ASSERT_NE(street_, nullptr);
  }

  TileServer::Respond respond_;
  QTcpServer plain_;
  int plainConnections_ = 0;
  QTcpServer elsewhere_;
  int elsewhereConnections_ = 0;
  QTemporaryDir folder_;
  TileCache cache_{HostileCacheBytes};     // outlives the profile, which TearDown ends
  const StreetFetcher* street_ = nullptr;  // the profile's
};

TEST_F(HostileTileServerTest, TableOfHostileServers) {
  view_->resize(300, 220);
  const QByteArray png = Png();
  // A PNG's signature, then 26 MB of zeros, gzip-compressed to some 26 kB
  // (Qt itself refuses to unpack more than 10 MiB at a ratio above 40).
  QByteArray unpacked = png.left(8) + QByteArray(qsizetype{26} * 1000 * 1000, '\0');
  const QByteArray bomb = Gzip(unpacked);
  // The same with a byte of noise every 64, which compresses only some 28
  // times, to about 1 MB: below Qt's ratio, so only the fetcher's cap holds.
  quint32 noise = 1;
  for (qsizetype at = 8; at < unpacked.size(); at += 64) {
    noise = noise * 1103515245U + 12345U;
    unpacked[at] = static_cast<char>(noise >> 16);
  }
  const QByteArray lowRatioBomb = Gzip(unpacked);
  unpacked.clear();
  QByteArray wrongFirstByte = png;
  wrongFirstByte[0] = 'x';
  const QByteArray svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\">"
      "<script>parent.hostile = true;</script><rect width=\"256\" height=\"256\"/></svg>";
  const QByteArray plainTile =
      QStringLiteral("http://127.0.0.1:%1/tile.png").arg(plain_.serverPort()).toLatin1();
  const QByteArray fileTile =
      QUrl::fromLocalFile(folder_.filePath(QStringLiteral("tile.png"))).toEncoded();
  const QByteArray elsewhereTile =
      QStringLiteral("https://127.0.0.2:%1/tile.png").arg(elsewhere_.serverPort()).toLatin1();
  // Answers that are the same bytes each time.
  const auto answer = [](QByteArray bytes) {
    return [bytes = std::move(bytes)](QTcpSocket* socket, const QByteArray&) {
      socket->write(bytes);
    };
  };
  const auto ok = [&answer](const QByteArray& headers, const QByteArray& body) {
    return answer(Answer(
        "200 OK", headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n", body));
  };
  const HostileRow rows[] = {
      {"slow: a byte a second",
       [](QTcpSocket* socket, const QByteArray&) { Trickle(socket, TileAnswer()); }, false, 1, 1},
      {"silent after its headers",
       answer(Answer("200 OK", "Content-Type: image/png\r\nContent-Length: 5000\r\n")), false, 1,
       1},
      {"gzip bomb, 1000:1", ok("Content-Type: image/png\r\nContent-Encoding: gzip\r\n", bomb),
       false, 1, 1},
      {"gzip bomb, 28:1", ok("Content-Type: image/png\r\nContent-Encoding: gzip\r\n", lowRatioBomb),
       false, 1, 1},
      {"more than a tile without a length",
       [png](QTcpSocket* socket, const QByteArray&) {
         WriteAndClose(socket, Answer("200 OK", "Content-Type: image/png\r\nConnection: close\r\n",
                                      png + QByteArray(MaxTileBytes, 'x')));
       },
       false, 1, 1},
      {"SVG", ok("Content-Type: image/svg+xml\r\n", svg), false, 1, 1},
      // A picture, but labelled as a page: no tile, and asked for again.
      {"HTML, not cached", ok("Content-Type: text/html\r\n", png), false, 2, 2},
      {"a wrong first byte", ok("Content-Type: image/png\r\n", wrongFirstByte), false, 1, 1},
      {"a PNG sent as a JPEG", ok("Content-Type: image/jpeg\r\n", png), false, 1, 1},
      {"redirect to http:",
       answer(Answer("302 Found", "Location: " + plainTile + "\r\nContent-Length: 0\r\n")), false,
       1, 1},
      {"redirect to file:",
       answer(Answer("302 Found", "Location: " + fileTile + "\r\nContent-Length: 0\r\n")), false, 1,
       1},
      {"redirect to another host",
       answer(Answer("302 Found", "Location: " + elsewhereTile + "\r\nContent-Length: 0\r\n")),
       false, 1, 1},
      // Inflated to 64 x 7.9 MB while a decoder reads the header.
      {"a PNG of 64 zTXt chunks",
       ok("Content-Type: image/png\r\n", WithChunks(png, ZtxtChunk(7900000).repeated(64))), false,
       1, 1},
      {"a progressive JPEG of 100,000 scans",
       ok("Content-Type: image/jpeg\r\n", ProgressiveJpeg(256, 100000)), false, 1, 1},
      {"huge max-age, cached",
       ok("Content-Type: image/png\r\nCache-Control: max-age=9300000000000000\r\n", png), true, 2,
       1},
      // Each kept, more of them than the cache has room for.
      {"large tiles, cached",
       ok("Content-Type: image/png\r\nCache-Control: max-age=600\r\n", LargePng(LargeTileBytes)),
       true, 1, 1, 13},
  };
  for (const HostileRow& row : rows) {
    SCOPED_TRACE(row.name);
    respond_ = row.respond;
    server_.requests.clear();
    // The poll tick's period; its longest gap shows whether anything blocked.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    QElapsedTimer rowTime;
    rowTime.start();
    const long long residentBefore = ResidentKiB();
    sinceTick.start();
    tick.start(500);
    for (int page = 1; page <= row.pages; ++page) {
      SCOPED_TRACE(page);
      LoadMap(row.zoom, page == 1 ? "55.75,37.61" : "55.75,37.610001");
      const auto [shown, all] = SettledTiles();
      ASSERT_GT(all, 0) << "the tiles did not settle";
      EXPECT_EQ(shown, row.drawn ? all : 0);
      // The rest of the map stays: marker, bubble, controls.
      EXPECT_TRUE(
          Eval(QStringLiteral("document.querySelectorAll('.leaflet-marker-icon').length === 1 &&"
                              " document.querySelectorAll('.leaflet-popup').length === 1 &&"
                              " document.querySelectorAll('.tabletmap-maptypes a').length > 0 &&"
                              " window.hostile === undefined"))
              .toBool());
    }
    tick.stop();
    longestGap = std::max(longestGap, sinceTick.elapsed());
    ASSERT_FALSE(server_.requests.isEmpty());
    for (auto it = server_.requests.cbegin(); it != server_.requests.cend(); ++it) {
      EXPECT_EQ(it.value(), row.asksPerTile) << it.key().toStdString();
    }
    EXPECT_EQ(plainConnections_, 0);
    EXPECT_EQ(elsewhereConnections_, 0);
    // Two downloads at a time, each read up to one byte past the cap.
    EXPECT_LE(street_->Fetcher().MostBufferedBytes(), 2 * (MaxTileBytes + 1));
    EXPECT_EQ(street_->Fetcher().BufferedBytes(), 0);
    EXPECT_LE(cache_.SizeBytes(), cache_.CapacityBytes());
    // What is refused is never kept: the cache stays empty up to the first
    // row whose tiles are drawn, and those come last.
    EXPECT_EQ(cache_.SizeBytes() > 0, row.drawn);
    EXPECT_LT(longestGap, 3000);
    std::printf(
        "[ hostile  ] %-34s tiles %s, %lld ms for %d page(s), most buffered %lld B,"
        " longest tick gap %lld ms, resident %+lld KiB\n",
        row.name, row.drawn ? "drawn" : "blank", static_cast<long long>(rowTime.elapsed()),
        row.pages, static_cast<long long>(street_->Fetcher().MostBufferedBytes()),
        static_cast<long long>(longestGap), ResidentKiB() - residentBefore);
  }
  EXPECT_TRUE(page_->ScriptErrors().isEmpty()) << page_->ScriptErrors().join('\n').toStdString();
}

// The provider with the street map from a server whose every answer is a
// body that never ends, sent from threads of its own as fast as the client
// takes it in, under the program's own download deadline.
class EndlessAnswerTest : public ProviderTest {
 protected:
  MapProviderSettings Settings() override {
    MapProviderSettings settings = server_.StreetMap();
    settings.tileDeadlineMs = MapProviderSettings{}.tileDeadlineMs;
    return settings;
  }

  EndlessTileServer server_;
};

// Each answer ends soon after a tile's cap, long before the deadline, and
// what Qt's network thread reads ahead of the fetcher stays small: the
// server gets well under twice the cap out, its socket buffers included.
// Two pages, each of endless tiles; the first also sets up the browser's
// side in this process, so the second's figures are the answers' alone.
TEST_F(EndlessAnswerTest, IsCutSoonAfterATilesCapWithoutReadingFarAhead) {
  ASSERT_TRUE(server_.IsListening());
  view_->resize(300, 220);
  std::size_t earlier = 0;  // answers of the pages before
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    const long long residentBefore = ResidentKiB();
    ResetPeakResident();
    QElapsedTimer time;
    time.start();
    LoadMap(12, page == 1 ? "55.75,37.61" : "55.75,37.610001");
    const auto [shown, all] = SettledTiles();
    ASSERT_GT(all, 0) << "the tiles did not settle";
    EXPECT_EQ(shown, 0);
    std::vector<EndlessTileServer::Answer> answers;
    EXPECT_TRUE(WaitUntil(
        [&] {
          answers = server_.Answers();
          answers.erase(answers.begin(), answers.begin() + static_cast<qsizetype>(earlier));
          return static_cast<int>(answers.size()) == all &&
                 std::all_of(answers.cbegin(), answers.cend(),
                             [](const auto& answer) { return answer.closedAfterMs >= 0; });
        },
        WaitMs))
        << answers.size() << " answers for " << all << " tiles";
    earlier += answers.size();
    const qint64 closedMs = time.elapsed();
    qint64 mostWritten = 0;
    qint64 latest = 0;
    for (const EndlessTileServer::Answer& answer : answers) {
      mostWritten = std::max(mostWritten, answer.writtenBytes);
      latest = std::max(latest, answer.closedAfterMs);
      EXPECT_GT(answer.writtenBytes, MaxTileBytes);
      EXPECT_LT(answer.writtenBytes, 2 * MaxTileBytes);
      EXPECT_LT(answer.closedAfterMs, MapProviderSettings{}.tileDeadlineMs / 3);
    }
    std::printf(
        "[ endless  ] page %d: %zu answers, all closed %lld ms after the page began, each at"
        " most %lld ms after its request; most written %lld B; resident %+lld KiB, at its"
        " peak %+lld KiB\n",
        page, answers.size(), static_cast<long long>(closedMs), static_cast<long long>(latest),
        static_cast<long long>(mostWritten), ResidentKiB() - residentBefore,
        ResidentKiB("VmHWM:") - residentBefore);
  }
}

// Servers that hold a connection while the program's own download deadline
// (15 s) runs: a download that receives nothing for a while gives up its
// connection, so the tiles waiting for one come long before the deadline,
// and a slow answer that keeps moving is not cut. Each row holds the first
// requests of its page in its own way and answers the rest at once; the
// server records, for each held request, the bytes it wrote from then on and
// when the client closed the connection.
struct HeldAnswer {
  QElapsedTimer since;        // from the request
  qint64 written = 0;         // on the wire, encrypted
  qint64 closedAfterMs = -1;  // -1: still open
};

struct HeldRow {
  const char* name;
  std::function<void(QSslSocket* socket)> hold;  // answers a held request
  int held;                                      // the first requests of a page held so
  bool heldDrawn;  // the held tiles show the server's picture in the end
  // When the client closes a held connection, from its request: at the
  // soonest and at the latest; -1 for both: it never does.
  qint64 closedFromMs;
  qint64 closedByMs;
};

class HeldConnectionTest : public TileFetchTest {
 protected:
  HeldConnectionTest()
      : TileFetchTest([this](QTcpSocket* socket,
                             const QByteArray&) { Respond(qobject_cast<QSslSocket*>(socket)); },
                      MapProviderSettings{}.tileDeadlineMs) {}

  void Respond(QSslSocket* socket) {
    if (static_cast<int>(answers_.size()) >= row_->held) {
      socket->write(TileAnswer("Cache-Control: no-store\r\n"));
      return;
    }
    auto answer = std::make_shared<HeldAnswer>();
    answer->since.start();
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket,
                     [answer](qint64 bytes) { answer->written += bytes; });
    QObject::connect(socket, &QTcpSocket::disconnected, socket,
                     [answer] { answer->closedAfterMs = answer->since.elapsed(); });
    answers_.push_back(answer);
    row_->hold(socket);
  }

  const HeldRow* row_ = nullptr;
  std::vector<std::shared_ptr<HeldAnswer>> answers_;
};

TEST_F(HeldConnectionTest, TableOfServersThatHoldTheirConnections) {
  view_->resize(300, 220);
  const int deadlineMs = MapProviderSettings{}.tileDeadlineMs;
  const HeldRow rows[] = {
      // Two such tiles held both connections to the server until the
      // deadline, and the other tiles waited for them.
      {"silent after its headers",
       [](QSslSocket* socket) {
         socket->write(Answer("200 OK", "Content-Type: image/png\r\nContent-Length: 5000\r\n"));
       },
       2, false, 3000, 10000},
      // The connection taken, then not a byte: cut at the same bound.
      {"silent from the start", [](QSslSocket* /*socket*/) {}, 2, false, 3000, 10000},
      // Slow, but never silent for long: a sixth of the tile a second.
      {"a sixth of its tile a second",
       [](QSslSocket* socket) {
         const QByteArray answer = TileAnswer("Cache-Control: no-store\r\n");
         Trickle(socket, answer, answer.size() / 6 + 1);
       },
       2, true, -1, -1},
  };
  for (const HeldRow& row : rows) {
    SCOPED_TRACE(row.name);
    row_ = &row;
    answers_.clear();
    const long long residentBefore = ResidentKiB();
    QElapsedTimer rowTime;
    rowTime.start();
    LoadMap(12);
    const auto [shown, all] = SettledTiles(2 * deadlineMs);
    const qint64 settledMs = rowTime.elapsed();
    ASSERT_GT(all, 0) << "the tiles did not settle";
    const auto held = static_cast<int>(answers_.size());
    EXPECT_EQ(held, std::min(row.held, all));
    EXPECT_EQ(shown, row.heldDrawn ? all : all - held);
    if (row.closedByMs >= 0) {
      EXPECT_TRUE(WaitUntil(
          [&] {
            return std::all_of(answers_.cbegin(), answers_.cend(),
                               [](const auto& answer) { return answer->closedAfterMs >= 0; });
          },
          2 * deadlineMs));
    }
    qint64 mostWritten = 0;
    qint64 soonest = std::numeric_limits<qint64>::max();
    qint64 latest = -1;
    for (const auto& answer : answers_) {
      mostWritten = std::max(mostWritten, answer->written);
      soonest = std::min(soonest, answer->closedAfterMs);
      latest = std::max(latest, answer->closedAfterMs);
      // Far less than twice a tile's cap ever leaves the server.
      EXPECT_LT(answer->written, 2 * MaxTileBytes);
      if (row.closedByMs < 0) {
        EXPECT_EQ(answer->closedAfterMs, -1);
      } else {
        EXPECT_GE(answer->closedAfterMs, row.closedFromMs);
        EXPECT_LE(answer->closedAfterMs, row.closedByMs);
      }
    }
    std::printf(
        "[ held     ] %-30s tiles %d of %d drawn, settled in %lld ms; %d held, closed after"
        " %lld to %lld ms, most written %lld B; resident %+lld KiB\n",
        row.name, shown, all, static_cast<long long>(settledMs), held,
        static_cast<long long>(soonest), static_cast<long long>(latest),
        static_cast<long long>(mostWritten), ResidentKiB() - residentBefore);
  }
}

}  // namespace
}  // namespace tabletmap::test

#include "provider_test.moc"
