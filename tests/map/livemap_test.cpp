// The live position on the real map view, between refreshes: the dot goes
// where each position is without a page load, shows stale as a hollow ring,
// and does so on tiles from a server, from a map package, or with none.
#include <QColor>
#include <QEventLoop>
#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVariantList>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "core/mappage.h"
#include "core/track.h"
#include "eventwait.h"
#include "examplepage.h"
#include "map/mapview.h"
#include "map/provider/mapprovider.h"
#include "mapstandin.h"
#include "mbtiles.h"
#include "tileserver.h"

namespace tabletmap {
namespace {

using namespace std::chrono_literals;

constexpr int WaitMs = 20000;
constexpr int Zoom = 16;  // about 2.4 m a pixel here: 100 m is some 40 pixels
const GeoPoint Centre{55.75, 37.61};
// The dot's fill.
const QColor LiveBlue(0x1a, 0x73, 0xe8);
// The trail is the same blue, drawn at this opacity.
constexpr double TrailOpacity = 0.6;

// A position `metres` east of the centre.
GeoPoint East(double metres) {
  return {Centre.latitude, Centre.longitude + metres / DistanceMetres(Centre, {55.75, 38.61})};
}

QVariant Eval(MapView& view, const QString& script) {
  return test::RunScript(*view.page(), script, 10s).value_or(QVariant());
}

// How far the dot's centre is from where the map draws `at`, in pixels; -1
// when there is no dot.
double DotOffset(MapView& view, GeoPoint at) {
  return Eval(view,
              QStringLiteral("(function () { var dot = document.querySelector('.tabletmap-live');"
                             " if (!dot) { return -1; }"
                             " var r = dot.getBoundingClientRect();"
                             " var c = map._leaflet.getContainer().getBoundingClientRect();"
                             " var p = map._leaflet.latLngToContainerPoint([%1, %2]);"
                             " return Math.hypot(r.left + r.width / 2 - c.left - p.x,"
                             "                   r.top + r.height / 2 - c.top - p.y); })()")
                  .arg(at.latitude, 0, 'f', 7)
                  .arg(at.longitude, 0, 'f', 7))
      .toDouble(nullptr);
}

// The colour the view shows at the dot's centre.
std::optional<QColor> DotColour(MapView& view) {
  const auto centre =
      test::ElementPoint(*view.page(), QStringLiteral(".tabletmap-live"), 0.5, 0.5, 10s);
  if (!centre) {
    return std::nullopt;
  }
  return view.grab().toImage().pixelColor(*centre);
}

bool Near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
             std::abs(a.blue() - b.blue()) <
         40;
}

// Waits until the screen shows the dot filled blue: the frame on screen may
// trail the page's elements by a frame or two.
bool WaitForBlueDot(MapView& view) {
  return test::WaitUntil(
      [&] {
        const std::optional<QColor> colour = DotColour(view);
        return colour && Near(*colour, LiveBlue);
      },
      WaitMs);
}

bool WaitShown(MapView& view) {
  QEventLoop loop;
  bool shown = false;
  QObject::connect(&view, &MapView::MapShown, &loop, [&] {
    shown = true;
    loop.quit();
  });
  QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
  loop.exec();
  return shown;
}

MapProviderSettings NoTiles() {
  MapProviderSettings provider = ConfiguredMapProvider();
  QTcpServer closed;  // nothing listens at the port of a server that has closed
  EXPECT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  provider.sources[TileLayer::Street].urlTemplate =
      QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(closed.serverPort());
  provider.sources[TileLayer::Imagery] = {};
  provider.sources[TileLayer::Labels] = {};
  provider.packages = {};
  return provider;
}

// One tile at level 10 around the centre, which the provider enlarges.
MapProviderSettings Package(const QTemporaryDir& dir) {
  MapProviderSettings provider = NoTiles();
  const auto [column, row] = test::TileAt(Centre.latitude, Centre.longitude, 10);
  test::PackageContents contents;
  contents.metadata = {{QStringLiteral("name"), QStringLiteral("Moscow")},
                       {QStringLiteral("format"), QStringLiteral("png")},
                       {QStringLiteral("minzoom"), QStringLiteral("10")},
                       {QStringLiteral("maxzoom"), QStringLiteral("10")},
                       {QStringLiteral("bounds"), QStringLiteral("37.0,55.5,38.0,56.0")}};
  contents.tiles = {{10, column, (1 << 10) - 1 - row, test::PngTile(QColor(0xf0, 0xe0, 0xc0))}};
  const QString path = dir.filePath(QStringLiteral("moscow.mbtiles"));
  EXPECT_TRUE(test::WritePackage(path, contents));
  provider.packages[TileLayer::Street] = {path};
  return provider;
}

TEST(LiveMapViewTest, TheDotGoesToEachPositionWithoutAPageLoadOnAnyTiles) {
  test::TileServer server(QColor(0x22, 0x8b, 0x22));
  ASSERT_TRUE(server.IsListening());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const struct {
    const char* name = nullptr;
    MapProviderSettings provider;
  } rows[] = {
      {"tiles from a server", server.StreetMap()},
      {"tiles from a map package", Package(dir)},
      {"no tiles at all", NoTiles()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MapView view(nullptr, row.provider);
    view.resize(667, 357);
    view.show();
    Track track;
    track.Add(Centre, false);
    view.ShowTablet(track, Centre, false);
    view.ShowPage(BuildMapPage(test::ExamplePageData("55.75,37.61", Zoom), 647, 327,
                               {"key", std::string(MapProviderBase)}));
    ASSERT_TRUE(WaitShown(view)) << "no map drawn";
    // The page's first frame has the dot where the tablet is.
    EXPECT_LT(DotOffset(view, Centre), 1.5);
    const int load = Eval(view, QStringLiteral("window.tabletmapMapPreferences.load")).toInt();

    // Positions 100 m apart, one a tick: the dot follows each, fresh and blue.
    for (int step = 1; step <= 3; ++step) {
      const GeoPoint at = East(100.0 * step);
      track.Add(at, false);
      view.ShowTablet(track, at, false);
      EXPECT_TRUE(test::WaitUntil([&] { return std::abs(DotOffset(view, at)) < 1.5; }, WaitMs))
          << "the dot is " << DotOffset(view, at) << " px from step " << step;
    }
    EXPECT_TRUE(WaitForBlueDot(view)) << "the dot is not drawn blue";
    EXPECT_EQ(Eval(view, QStringLiteral("window.tabletmapMapPreferences.load")).toInt(), load)
        << "the page was loaded again";

    // Stale: the same place, a hollow grey ring; then fresh again with the
    // next position.
    view.ShowTablet(track, std::nullopt, true);
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          const std::optional<QColor> colour = DotColour(view);
          return colour && !Near(*colour, LiveBlue) &&
                 Eval(view, QStringLiteral("document.querySelector('.tabletmap-live-stale') "
                                           "!== null"))
                     .toBool();
        },
        WaitMs))
        << "the dot never looked stale";
    EXPECT_LT(DotOffset(view, East(300)), 1.5);
    view.ShowTablet(track, East(300), false);
    EXPECT_TRUE(WaitForBlueDot(view)) << "the dot stayed stale";
  }
}

// The trail in the page, as its layer holds it: each line's points, lines
// split by "|".
QString TrailIn(MapView& view) { return Eval(view, test::TrailLinesScript(5)).toString(); }

std::string MapPage(const MapScriptSource& source) {
  return BuildMapPage(test::ExamplePageData("55.75,37.61", Zoom), 647, 327, source);
}

// Positions that come while a page loads under the picture are kept: once
// its layer is ready the dot is at the newest one, and the trail has them
// all after those the page started with.
TEST(LiveMapViewTest, PositionsThatComeWhileAPageLoadsReachItWhenItIsReady) {
  MapView view(nullptr, NoTiles());
  view.resize(667, 357);
  view.show();
  Track track;
  track.Add(Centre, false);
  view.ShowTablet(track, Centre, false);
  const MapScriptSource provider{"key", std::string(MapProviderBase)};
  view.ShowPage(MapPage(provider));
  ASSERT_TRUE(WaitShown(view)) << "no map drawn";
  view.ShowPage(MapPage(provider));
  for (int step = 1; step <= 3; ++step) {
    track.Add(East(100.0 * step), false);
    view.ShowTablet(track, East(100.0 * step), false);
  }
  ASSERT_TRUE(WaitShown(view)) << "no second map drawn";
  EXPECT_TRUE(test::WaitUntil([&] { return std::abs(DotOffset(view, East(300))) < 1.5; }, WaitMs))
      << "the dot is " << DotOffset(view, East(300)) << " px from the newest position";
  QStringList expected;
  for (int step = 0; step <= 3; ++step) {
    expected << QString::number(East(100.0 * step).longitude, 'f', 5);
  }
  EXPECT_TRUE(
      test::WaitUntil([&] { return TrailIn(view) == expected.join(QLatin1Char(' ')); }, WaitMs))
      << TrailIn(view).toStdString();
}

// Where the dot's centre is on the map, in pixels from the map's top left.
QPointF DotInMap(MapView& view) {
  const QVariantList xy =
      Eval(view,
           QStringLiteral("(function () { var dot = document.querySelector('.tabletmap-live');"
                          " if (!dot) { return []; }"
                          " var r = dot.getBoundingClientRect();"
                          " var c = map._leaflet.getContainer().getBoundingClientRect();"
                          " return [r.left + r.width / 2 - c.left,"
                          "         r.top + r.height / 2 - c.top]; })()"))
          .toList();
  return xy.size() == 2 ? QPointF(xy.at(0).toDouble(), xy.at(1).toDouble()) : QPointF(-1, -1);
}

// The map follows a position that lands on it but in its outer fifth, on
// the right or at the bottom, panning the dot back to its middle. The
// layer's own call takes only places on the earth: a latitude past the
// pole or a longitude past the date line leaves the dot where it is.
TEST(LiveMapViewTest, TheMapFollowsIntoItsEdgesAndTheLayerTakesOnlyPlacesOnTheEarth) {
  MapView view(nullptr, NoTiles());
  view.resize(667, 357);
  view.show();
  Track track;
  track.Add(Centre, false);
  view.ShowTablet(track, Centre, false);
  view.ShowPage(MapPage({"key", std::string(MapProviderBase)}));
  ASSERT_TRUE(WaitShown(view)) << "no map drawn";
  const QVariantList size = Eval(view, QStringLiteral("(function () { var s = map._leaflet"
                                                      ".getSize(); return [s.x, s.y]; })()"))
                                .toList();
  ASSERT_EQ(size.size(), 2);
  const QPointF middle(size.at(0).toDouble() / 2, size.at(1).toDouble() / 2);
  ASSERT_LT(QLineF(DotInMap(view), middle).length(), 1.5);

  const struct {
    const char* name;
    double fx;  // where the position lands, in fractions of the map's width
    double fy;  // and height
  } edges[] = {{"the right fifth", 0.9, 0.5}, {"the bottom fifth", 0.5, 0.9}};
  GeoPoint last = Centre;
  for (const auto& edge : edges) {
    SCOPED_TRACE(edge.name);
    const QVariantList at =
        Eval(view,
             QStringLiteral("(function () { var s = map._leaflet.getSize();"
                            " var p = map._leaflet.containerPointToLatLng([s.x * %1, s.y * %2]);"
                            " return [p.lat, p.lng]; })()")
                 .arg(edge.fx)
                 .arg(edge.fy))
            .toList();
    ASSERT_EQ(at.size(), 2);
    last = {at.at(0).toDouble(), at.at(1).toDouble()};
    track.Add(last, false);
    view.ShowTablet(track, last, false);
    EXPECT_TRUE(
        test::WaitUntil([&] { return QLineF(DotInMap(view), middle).length() < 1.5; }, WaitMs))
        << "the map did not follow: the dot is at " << DotInMap(view).x() << ", "
        << DotInMap(view).y();
  }

  const int load = Eval(view, QStringLiteral("window.tabletmapMapPreferences.load")).toInt();
  const QString latitude = QString::number(last.latitude, 'f', 7);
  const QString longitude = QString::number(last.longitude, 'f', 7);
  for (const QString& call :
       {QStringLiteral("window.tabletmapLayer.live(%1, -95, %2, 0)").arg(load).arg(longitude),
        QStringLiteral("window.tabletmapLayer.live(%1, %2, 200, 0)").arg(load).arg(latitude)}) {
    SCOPED_TRACE(call.toStdString());
    Eval(view, call);
    test::Settle(std::chrono::milliseconds(200));
    EXPECT_LT(DotOffset(view, last), 1.5) << "the dot moved";
    EXPECT_LT(QLineF(DotInMap(view), middle).length(), 1.5) << "the map moved";
  }
}

// A trail of many more points than the layer draws in one piece (it draws
// long trails in pieces, so that a new point redraws only the end): it reads
// back as one line, grows at its end, and is drawn as one line would be. The
// way goes back and forth along one street, so every stretch of it is drawn
// over by several pieces: where they overlap or meet, the line must not be
// darker than anywhere else.
TEST(LiveMapViewTest, ALongTrailIsDrawnAsOneLine) {
  MapView view(nullptr, NoTiles());
  view.resize(667, 357);
  view.show();
  const MapScriptSource provider{"key", std::string(MapProviderBase)};
  // 100 m south of the page's marker (its bubble opens above it), from 150 m
  // west to 150 m east of it.
  const double metresPerDegree = DistanceMetres(Centre, {Centre.latitude + 1, Centre.longitude});
  const auto onStreet = [&](double east) {
    return GeoPoint{Centre.latitude - 100.0 / metresPerDegree, East(east).longitude};
  };
  Track track;
  const auto walk = [&](int points) {
    for (int i = 0; i < points; ++i) {
      const int step = static_cast<int>(track.KeptSoFar()) % 50;  // 25 steps each way
      const double east = -150.0 + 12.0 * (step < 25 ? step : 50 - step);
      EXPECT_TRUE(track.Add(onStreet(east), false));
    }
  };
  walk(1150);
  view.ShowTablet(track, track.Points().back().at, false);
  view.ShowPage(MapPage(provider));
  ASSERT_TRUE(WaitShown(view)) << "no map drawn";
  const auto trackLine = [&] {
    QStringList line;
    for (const Track::Point& point : track.Points()) {
      line << QString::number(point.at.longitude, 'f', 5);
    }
    return line.join(QLatin1Char(' '));
  };
  EXPECT_EQ(TrailIn(view), trackLine());
  // 1150 points: pieces of 500, 500 and 152, each from the last point of the one before.
  const QString pieces = QStringLiteral("document.querySelectorAll('path.tabletmap-trail').length");
  EXPECT_EQ(Eval(view, pieces).toInt(), 3);

  // Grown between refreshes, across the end of a piece.
  walk(120);
  view.ShowTablet(track, track.Points().back().at, false);
  EXPECT_TRUE(test::WaitUntil([&] { return TrailIn(view) == trackLine(); }, WaitMs))
      << "the trail did not grow at its end";
  // The frame that shows the dot at the end shows the grown trail too.
  EXPECT_TRUE(WaitForBlueDot(view)) << "the dot is not drawn at the end";

  // Along the street, between the steps and at them (where pieces end and
  // start), the line is the trail's blue drawn once over the map; the dot,
  // at the newest point, is left out.
  const double dotEast = (track.Points().back().at.longitude - Centre.longitude) *
                         DistanceMetres(Centre, {55.75, 38.61});
  const QImage frame = view.grab().toImage();
  for (int metres = -138; metres <= 138; metres += 17) {
    const double east = metres;
    if (std::abs(east - dotEast) < 30) {
      continue;
    }
    const QVariantList xy = Eval(view, QStringLiteral("(function () { var m = map._leaflet;"
                                                      " var c = m.getContainer()"
                                                      ".getBoundingClientRect();"
                                                      " var p = m.latLngToContainerPoint([%1, %2]);"
                                                      " return [Math.round(c.left + p.x),"
                                                      "         Math.round(c.top + p.y)]; })()")
                                           .arg(onStreet(east).latitude, 0, 'f', 7)
                                           .arg(onStreet(east).longitude, 0, 'f', 7))
                                .toList();
    ASSERT_EQ(xy.size(), 2);
    const int x = xy.at(0).toInt();
    const int y = xy.at(1).toInt();
    // The trail's blue at its opacity over the map beside the line.
    const QColor beside = frame.pixelColor(x, y + 12);
    const auto blend = [](int line, int under) {
      return static_cast<int>(std::lround(TrailOpacity * line + (1 - TrailOpacity) * under));
    };
    const QColor once(blend(LiveBlue.red(), beside.red()), blend(LiveBlue.green(), beside.green()),
                      blend(LiveBlue.blue(), beside.blue()));
    const QColor colour = frame.pixelColor(x, y);
    EXPECT_TRUE(Near(colour, once))
        << "at " << east << " m the line is " << colour.name().toStdString()
        << ", drawn once it is " << once.name().toStdString();
  }
}

// "Clear trail" clicked on the map as the next page starts: the view hears
// of it only once that page has been handed the trail it had. The next page
// too shows the trail starting again, with the points taken since.
TEST(LiveMapViewTest, ATrailClearedAsTheNextPageStartsStaysClearedOnIt) {
  MapView view(nullptr, NoTiles());
  view.resize(667, 357);
  view.show();
  Track track;
  for (int step = 0; step <= 2; ++step) {
    track.Add(East(100.0 * step), false);
  }
  view.ShowTablet(track, East(200), false);
  const MapScriptSource provider{"key", std::string(MapProviderBase)};
  view.ShowPage(MapPage(provider));
  ASSERT_TRUE(WaitShown(view)) << "no map drawn";
  ASSERT_EQ(TrailIn(view).count(QLatin1Char(' ')), 2);
  QSignalSpy cleared(&view, &MapView::TrailCleared);
  QSignalSpy shown(&view, &MapView::MapShown);

  view.page()->runJavaScript(
      QStringLiteral("document.querySelector('.tabletmap-trail-clear').click();"));
  view.ShowPage(MapPage(provider));
  ASSERT_TRUE(test::WaitUntil([&] { return cleared.count() > 0; }, WaitMs))
      << "the view never heard of the clearing";
  track.Clear();  // as the window does
  ASSERT_TRUE(test::WaitUntil([&] { return shown.count() > 0; }, WaitMs)) << "no second map";
  EXPECT_TRUE(test::WaitUntil([&] { return TrailIn(view).isEmpty(); }, WaitMs))
      << "the cleared trail came back: " << TrailIn(view).toStdString();

  track.Add(East(300), false);
  view.ShowTablet(track, East(300), false);
  const QString newest = QString::number(East(300).longitude, 'f', 5);
  EXPECT_TRUE(test::WaitUntil([&] { return TrailIn(view) == newest; }, WaitMs))
      << TrailIn(view).toStdString();
}

// A map script that is not the built-in provider's gets no calls, however it
// asks: it says it is ready on the channel and offers the layer's object.
TEST(LiveMapViewTest, OnlyTheBuiltInLayerIsCalled) {
  test::MapStandIn standIn;
  ASSERT_TRUE(standIn.IsListening());
  standIn.SetScriptTail(
      "\n(function () { window.__calls = 0;"
      " window.tabletmapLayer = {live: function () { window.__calls += 1; },"
      "                          extendTrail: function () { window.__calls += 1; }};"
      " var load = window.tabletmapMapPreferences.load;"
      " console.info('tabletmap:ready ' + load);"
      " setTimeout(function () { console.info('tabletmap:drawn ' + load); }, 100); })();\n");
  MapView view;
  view.resize(667, 357);
  view.show();
  Track track;
  view.ShowPage(MapPage(standIn.ScriptSource()));
  ASSERT_TRUE(WaitShown(view)) << "no map shown";
  for (int step = 1; step <= 3; ++step) {
    track.Add(East(100.0 * step), false);
    view.ShowTablet(track, East(100.0 * step), true);
    test::Settle(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(Eval(view, QStringLiteral("window.__calls")).toInt(), 0);
}

// A position `metres` south of the centre.
GeoPoint South(double metres) {
  return {Centre.latitude - metres / DistanceMetres(Centre, {56.75, 37.61}), Centre.longitude};
}

// Where the map draws `at`, in the view's pixels.
QPoint PointOf(MapView& view, GeoPoint at) {
  const QVariantList xy = Eval(view, QStringLiteral("(function () { var m = map._leaflet;"
                                                    " var c = m.getContainer()"
                                                    ".getBoundingClientRect();"
                                                    " var p = m.latLngToContainerPoint([%1, %2]);"
                                                    " return [Math.round(c.left + p.x),"
                                                    "         Math.round(c.top + p.y)]; })()")
                                         .arg(at.latitude, 0, 'f', 8)
                                         .arg(at.longitude, 0, 'f', 8))
                              .toList();
  return xy.size() == 2 ? QPoint(xy.at(0).toInt(), xy.at(1).toInt()) : QPoint(-1, -1);
}

// The position the map draws at a point of an element of the page.
std::optional<GeoPoint> PositionAt(MapView& view, const QString& selector, double fx, double fy) {
  const auto point = test::ElementPoint(*view.page(), selector, fx, fy, 10s);
  if (!point) {
    return std::nullopt;
  }
  const QVariantList at =
      Eval(view, QStringLiteral("(function () { var m = map._leaflet;"
                                " var c = m.getContainer().getBoundingClientRect();"
                                " var l = m.containerPointToLatLng([%1 - c.left, %2 - c.top]);"
                                " return [l.lat, l.lng]; })()")
                     .arg(point->x())
                     .arg(point->y()))
          .toList();
  if (at.size() != 2) {
    return std::nullopt;
  }
  return GeoPoint{at.at(0).toDouble(), at.at(1).toDouble()};
}

// The dot is drawn over the page's bubble and under the map's controls, and
// lets the pointer through: each row starts a page with the dot at a point
// of an element, as the page before laid it out, and reads the screen there.
TEST(LiveMapViewTest, TheDotIsOverTheBubbleUnderTheControlsAndLetsClicksThrough) {
  MapView view(nullptr, NoTiles());
  view.resize(1000, 800);
  view.show();
  const MapScriptSource provider{"key", std::string(MapProviderBase)};
  const std::string page =
      BuildMapPage(test::ExamplePageData("55.75,37.61", 18), 980, 770, provider);
  Track track;
  track.Add(Centre, false);
  view.ShowTablet(track, Centre, false);
  view.ShowPage(page);
  ASSERT_TRUE(WaitShown(view)) << "no map drawn";

  const QString bubble = QStringLiteral(".leaflet-popup-content-wrapper");
  const QString close = QStringLiteral(".leaflet-popup-close-button");
  const QString zoomIn = QStringLiteral("a[title=\"Zoom In\"]");
  const struct {
    const char* name;
    const QString& selector;
    double fx, fy;
    bool blue;  // the dot's blue shows there
  } rows[] = {
      {"the bubble's middle", bubble, 0.5, 0.5, true},
      {"the bubble's lower left", bubble, 0.15, 0.8, true},
      {"the zoom-in button", zoomIn, 0.25, 0.25, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<GeoPoint> at = PositionAt(view, row.selector, row.fx, row.fy);
    ASSERT_TRUE(at);
    const auto point = test::ElementPoint(*view.page(), row.selector, row.fx, row.fy, 10s);
    ASSERT_TRUE(point);
    view.ShowTablet(track, at, false);
    view.ShowPage(page);
    ASSERT_TRUE(WaitShown(view)) << "no map drawn";
    ASSERT_LT(DotOffset(view, *at), 1.5);
    QColor colour;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          colour = view.grab().toImage().pixelColor(*point);
          return Near(colour, LiveBlue) == row.blue;
        },
        WaitMs))
        << "the screen shows " << colour.name().toStdString() << " at the dot";
  }

  // Over the bubble's close button, the dot lets a real click reach it.
  const std::optional<GeoPoint> onClose = PositionAt(view, close, 0.5, 0.5);
  ASSERT_TRUE(onClose);
  view.ShowTablet(track, onClose, false);
  view.ShowPage(page);
  ASSERT_TRUE(WaitShown(view)) << "no map drawn";
  const auto point = test::ElementPoint(*view.page(), close, 0.5, 0.5, 10s);
  ASSERT_TRUE(point);
  ASSERT_LT(DotOffset(view, *onClose), 1.5);
  ASSERT_TRUE(WaitForBlueDot(view));
  // A click on the map closes the bubble too: the button itself must get it.
  Eval(view,
       QStringLiteral("window.closeClicked = false; document.querySelector('%1')"
                      ".addEventListener('click', function () { closeClicked = true; }); true")
           .arg(close));
  QTest::mouseClick(view.focusProxy(), Qt::LeftButton, Qt::NoModifier, *point);
  EXPECT_TRUE(test::WaitUntil(
      [&] { return Eval(view, QStringLiteral("window.closeClicked")).toBool(); }, WaitMs))
      << "the close button under the dot did not get the click";
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        return !Eval(view, QStringLiteral("!!document.querySelector('.leaflet-popup')")).toBool();
      },
      WaitMs))
      << "the click on the close button under the dot was lost";
}

// The trail's last stretch reaches the dot before the position is kept, but
// never crosses a break: after a stale spell, or over a jump of more than a
// kilometre. Each step hands the map the track and the live position, and
// reads the screen halfway between the trail's last point and the dot.
TEST(LiveMapViewTest, TheTrailReachesTheDotButNeverAcrossABreak) {
  MapView view(nullptr, NoTiles());
  view.resize(1000, 800);
  view.show();
  const MapScriptSource provider{"key", std::string(MapProviderBase)};
  Track track;
  track.Add(Centre, false);
  view.ShowTablet(track, Centre, false);
  view.ShowPage(BuildMapPage(test::ExamplePageData("55.75,37.61", 18), 980, 770, provider));
  ASSERT_TRUE(WaitShown(view)) << "no map drawn";
  const QColor bare = view.grab().toImage().pixelColor(PointOf(view, South(20)) + QPoint(60, 0));

  const auto lineAt = [&](GeoPoint at) {
    const QColor colour = view.grab().toImage().pixelColor(PointOf(view, at));
    return !Near(colour, bare) && colour.blue() > colour.red() + 60;
  };
  const struct {
    const char* name = nullptr;
    std::optional<GeoPoint> live;  // nothing: the position went stale
    std::optional<GeoPoint> kept;  // taken into the track first, after a break
    std::optional<GeoPoint> middle;
    bool drawn = false;    // the line shows at the middle
    bool newPage = false;  // a page starts with the track and the position as they are
  } rows[] = {
      {"9 m on, not yet kept", South(9), std::nullopt, South(4.5), true, false},
      {"stale there", std::nullopt, std::nullopt, South(4.5), true, false},
      {"30 m on after the stale spell", South(30), std::nullopt, South(15), false, false},
      {"kept there after the break", South(30), South(30), South(15), false, false},
      {"15 m on", South(45), std::nullopt, South(37.5), true, false},
      {"stale again, on a new page", std::nullopt, std::nullopt, South(37.5), true, true},
      {"60 m on after that spell", South(60), std::nullopt, South(52.5), false, false},
      {"a jump of 1.2 km", South(1245), std::nullopt, std::nullopt, false, false},
  };
  std::optional<GeoPoint> last = Centre;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.kept) {
      ASSERT_TRUE(track.Add(*row.kept, true));
    }
    if (row.live) {
      last = row.live;
    }
    view.ShowTablet(track, row.live, !row.live);
    if (row.newPage) {
      view.ShowPage(BuildMapPage(test::ExamplePageData("55.75,37.61", 18), 980, 770, provider));
      ASSERT_TRUE(WaitShown(view)) << "no map drawn";
    }
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          return DotOffset(view, *last) < 1.5 &&
                 Eval(view, QStringLiteral("!!document.querySelector('.tabletmap-live-stale')"))
                         .toBool() == !row.live;
        },
        WaitMs));
    const QString tail = QStringLiteral("!!document.querySelector('path.tabletmap-trail-tail')");
    if (row.middle && row.drawn) {
      EXPECT_TRUE(test::WaitUntil([&] { return lineAt(*row.middle); }, WaitMs))
          << "the line is missing at the middle";
    } else if (row.middle) {
      // What is not drawn shows only once the frames have caught up.
      test::Settle(std::chrono::milliseconds(300));
      EXPECT_FALSE(lineAt(*row.middle)) << "the line shows at the middle";
    }
    EXPECT_EQ(Eval(view, tail).toBool(), row.drawn);
  }
}

}  // namespace
}  // namespace tabletmap
