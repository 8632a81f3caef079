// The window and its map, with the built-in provider: what the user sets on
// the map with the mouse carries over to the next pages through the scale
// box and the map view, and a map view that fails shows one message, which
// goes when the map is back. A peer socket plays the tablet.
#include <signal.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "clientwindow.h"
#include "eventwait.h"
#include "map/mapview.h"
#include "mapframes.h"
#include "mapstandin.h"
#include "net/protocol.h"
#include "net/udpsock.h"
#include "udppeer.h"

namespace tabletmap {
namespace {

using namespace std::chrono_literals;

// Generous: a refresh takes eleven ticks, and then the page's load.
constexpr int WaitMs = 30000;

class WindowMapTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { SocketsStartup(); }
  static void TearDownTestSuite() { SocketsCleanup(); }

  void SetUp() override {
    ASSERT_TRUE(tablet_.IsOpen());
    form_ = test::OpenWindow();
    view_ = test::Child<MapView>(*form_, "wb");
    zoom_ = test::Child<QComboBox>(*form_, "zoom");
    cover_ = test::Child<QLabel>(*form_, "wbCover");
    clock_.start();
    ASSERT_TRUE(tablet_.SendTo(ListenPort, "Latitude: 55.75"));
  }

  QVariant Eval(const QString& script) {
    return test::RunScript(*view_->page(), script, 10s).value_or(QVariant());
  }

  // Sends a longitude text, counting it toward the next refresh.
  void SendLongitude(const std::string& text) {
    ++longitudes_;
    ASSERT_TRUE(tablet_.SendTo(ListenPort, "Longitude: " + text));
  }

  // The next longitude of the fixture's track: 0.001 degrees (about 63 m)
  // east of the one before.
  std::string NextLongitude() {
    std::string longitude = QString::asprintf("37.%03d", longitudes_ + 1).toStdString();
    SendLongitude(longitude);
    return longitude;
  }

  // Feeds longitudes until the next page is due (the first at once, then
  // every eleventh) and waits until that page's map is on screen.
  void Refresh() {
    std::string longitude;
    do {
      longitude = NextLongitude();
    } while (longitudes_ % 11 != 1);
    // Each page starts a fresh click count, however soon it came: the
    // mouse events' times jump past the double-click interval.
    clickEpoch_ += QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1;
    const QString title = QString::fromStdString("GPS: 55.75," + longitude);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          return !cover_->isVisible() &&
                 Eval(QStringLiteral("(function () { var m = document.querySelector("
                                     "'.leaflet-marker-icon'); return m ? m.title : ''; })()"))
                         .toString() == title &&
                 Eval(QStringLiteral("document.querySelector('.leaflet-popup') !== null")).toBool();
        },
        WaitMs))
        << "no map at " << longitude;
  }

  // A real mouse event in the map view, stamped with the real time: the view
  // counts presses close in time and place as double clicks.
  void SendMouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QWidget* input = view_->focusProxy();
    ASSERT_NE(input, nullptr);
    QMouseEvent event(type, QPointF(at), QPointF(input->mapToGlobal(at)), button, buttons,
                      Qt::NoModifier);
    event.setTimestamp(static_cast<quint64>(clock_.elapsed() + clickEpoch_));
    QCoreApplication::sendEvent(input, &event);
  }

  void Click(QPoint at) {
    SendMouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    SendMouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  }

  // A point of an element of the page, at fractions of its width and height.
  QPoint At(const QString& selector, double fx = 0.5, double fy = 0.5) {
    const auto point = test::ElementPoint(*view_->page(), selector, fx, fy, 10s);
    EXPECT_TRUE(point) << selector.toStdString();
    return point.value_or(QPoint());
  }

  // How far the live position's dot is from where the map draws 55.75 and
  // `longitude`, in pixels; -1 without a dot.
  double DotOffset(const std::string& longitude) {
    return Eval(QStringLiteral("(function () { var dot = document.querySelector('.tabletmap-live');"
                               " if (!dot) { return -1; }"
                               " var r = dot.getBoundingClientRect();"
                               " var c = map._leaflet.getContainer().getBoundingClientRect();"
                               " var p = map._leaflet.latLngToContainerPoint([55.75, %1]);"
                               " return Math.hypot(r.left + r.width / 2 - c.left - p.x,"
                               "                   r.top + r.height / 2 - c.top - p.y); })()")
                    .arg(QString::fromStdString(longitude)))
        .toDouble();
  }

  bool WaitForDotAt(const std::string& longitude) {
    return test::WaitUntil(
        [&] {
          const double offset = DotOffset(longitude);
          return offset >= 0 && offset < 1.5;
        },
        WaitMs);
  }

  // The longitude at the map's centre, to a metre or so.
  QString CentreLongitude() {
    return Eval(QStringLiteral("map.getCenter().lng().toFixed(5)")).toString();
  }

  // The trail as the page has it: each line's longitudes, lines split by "|".
  QString Trail() { return Eval(test::TrailLinesScript(3)).toString(); }

  // Whether the trail is drawn: its line is in the page, with a path.
  bool TrailDrawn() {
    return Eval(QStringLiteral("(function () { var p = document.querySelector('path."
                               "tabletmap-trail'); return !!p && p.getAttribute('d').length > 2;"
                               " })()"))
        .toBool();
  }

  [[nodiscard]] int MessagesShown() const {
    int shown = 0;
    for (const QMessageBox* box : form_->findChildren<QMessageBox*>()) {
      shown += box->isVisible() ? 1 : 0;
    }
    return shown;
  }

  void KillRenderer() {
    QWebEnginePage& page = *view_->page();
    if (page.renderProcessPid() <= 0) {
      // Left dead by the last death: started again by hand, on the same page.
      page.load(QUrl(QStringLiteral("about:blank")));
      ASSERT_TRUE(test::WaitUntil([&] { return page.renderProcessPid() > 0; }, WaitMs));
    }
    QSignalSpy deaths(&page, &QWebEnginePage::renderProcessTerminated);
    ASSERT_EQ(::kill(static_cast<pid_t>(page.renderProcessPid()), SIGKILL), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return deaths.count() > 0; }, WaitMs));
  }

  test::UdpPeer tablet_;
  std::unique_ptr<MainWindow> form_;
  MapView* view_ = nullptr;
  QComboBox* zoom_ = nullptr;
  QLabel* cover_ = nullptr;
  QElapsedTimer clock_;
  qint64 clickEpoch_ = 0;  // added to the mouse events' times
  int longitudes_ = 0;
};

// Each row acts on the map with the mouse; the scale box then shows the
// zoom, and the next page keeps the zoom and the type while its text still
// carries the scale box's zoom and the page's own type.
TEST_F(WindowMapTest, TheTypeAndZoomSetOnTheMapCarryOverToTheNextPages) {
  Refresh();
  ASSERT_EQ(
      Eval(QStringLiteral("document.querySelectorAll('.tabletmap-maptypes a').length")).toInt(), 3)
      << "the configured sources offer no imagery";
  const QPoint open(460, 270);  // on the map, off the marker, bubble and controls
  const QString slider = QStringLiteral(".tabletmap-slider");
  const struct {
    const char* name;
    std::function<void()> act;
    int zoom;
    const char* type;
  } rows[] = {
      {"the Satellite button",
       [&] { Click(At(QStringLiteral(".tabletmap-maptypes a:nth-child(2)"))); }, 19,
       "G_SATELLITE_MAP"},
      {"the zoom-out button", [&] { Click(At(QStringLiteral("a[title=\"Zoom Out\"]"))); }, 18,
       "G_SATELLITE_MAP"},
      {"a double click on the map",
       [&] {
         Click(open);
         test::Settle(std::chrono::milliseconds(50));
         Click(open);
       },
       19, "G_SATELLITE_MAP"},
      {"a click at the slider's middle", [&] { Click(At(slider, 0.5, 0.5)); }, 9,
       "G_SATELLITE_MAP"},
      {"the Map button", [&] { Click(At(QStringLiteral(".tabletmap-maptypes a:first-child"))); }, 9,
       "G_NORMAL_MAP"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.act();
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          return Eval(QStringLiteral("map.getZoom() === %1 && map.getCurrentMapType() === %2")
                          .arg(row.zoom)
                          .arg(QLatin1String(row.type)))
              .toBool();
        },
        WaitMs))
        << "the map did not follow the mouse";
    EXPECT_TRUE(test::WaitUntil([&] { return zoom_->currentIndex() == row.zoom; }, WaitMs));
    EXPECT_EQ(zoom_->currentText(), zoom_->itemText(row.zoom));

    Refresh();
    EXPECT_EQ(Eval(QStringLiteral("map.getZoom()")).toInt(), row.zoom);
    EXPECT_TRUE(Eval(QStringLiteral("map.getCurrentMapType() === %1").arg(QLatin1String(row.type)))
                    .toBool());
    EXPECT_EQ(Eval(QStringLiteral("document.querySelector('.tabletmap-maptype-active')"
                                  ".textContent"))
                  .toString(),
              QString::fromLatin1(row.type) == QLatin1String("G_NORMAL_MAP")
                  ? QStringLiteral("Map")
                  : QStringLiteral("Satellite"));
    EXPECT_TRUE(Eval(QStringLiteral("document.scripts[1].text.indexOf('),%1,G_HYBRID_MAP);') > 0")
                         .arg(row.zoom))
                    .toBool());
  }
}

// Text typed into the scale box makes the next page's zoom -1. A zoom then
// set on the map selects its item again, even the item the box still has
// selected (so no change of the selection says so): the next page carries
// that zoom.
TEST_F(WindowMapTest, AZoomSetOnTheMapAfterTypingIntoTheScaleBoxIsTheNextPagesZoom) {
  zoom_->setCurrentIndex(12);
  Refresh();
  QTest::keyClicks(zoom_->lineEdit(), QStringLiteral("7"));
  ASSERT_EQ(zoom_->currentIndex(), 12);
  ASSERT_NE(zoom_->currentText(), zoom_->itemText(12));
  // The slider's twenty steps run from level 19 at its top to 0 at its foot.
  Click(At(QStringLiteral(".tabletmap-slider"), 0.5, (19 - 12 + 0.5) / 20));
  ASSERT_TRUE(test::WaitUntil([&] { return zoom_->currentText() == zoom_->itemText(12); }, WaitMs))
      << "the map did not report the zoom";
  Refresh();
  EXPECT_TRUE(
      Eval(QStringLiteral("document.scripts[1].text.indexOf('),12,G_HYBRID_MAP);') > 0")).toBool());
  EXPECT_EQ(Eval(QStringLiteral("map.getZoom()")).toInt(), 12);
}

// A peer that sends a page's worth of longitudes every tick, on a moving
// track, keeps a new page loading under the picture of the last map almost
// all the time. A click through the window on the map's zoom-in button, made
// while the picture is up, still reaches the map: the scale box follows.
TEST_F(WindowMapTest, AClickReachesTheMapWhileAStreamOfPagesLoads) {
  Refresh();
  zoom_->setCurrentIndex(12);
  QTimer stream;
  QObject::connect(&stream, &QTimer::timeout, [&] {
    for (int i = 0; i < 11; ++i) {
      const std::string longitude =
          QString::asprintf("37.%03d", ++longitudes_ % 1000).toStdString();
      EXPECT_TRUE(tablet_.SendTo(ListenPort, "Longitude: " + longitude));
    }
  });
  stream.start(500);
  QSignalSpy shown(view_, &MapView::MapShown);
  bool clicked = false;
  // A click made as a load ends may find the next one starting; such an
  // attempt is made again. Each one is made with the picture up over a page
  // that has its controls.
  for (int attempt = 0; attempt < 5 && zoom_->currentIndex() != 13; ++attempt) {
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          const qsizetype before = shown.count();
          if (!cover_->isVisible() ||
              Eval(QStringLiteral("typeof map === 'object' && map.getZoom() === 12")).toBool() ==
                  false) {
            return false;
          }
          const auto zoomIn =
              test::ElementPoint(*view_->page(), QStringLiteral("a[title=\"Zoom In\"]"), 0.5, 0.5,
                                 std::chrono::seconds(5));
          if (!zoomIn || shown.count() != before || !cover_->isVisible()) {
            return false;
          }
          QTest::mouseClick(form_->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                            view_->mapTo(form_.get(), *zoomIn));
          clicked = true;
          return true;
        },
        WaitMs))
        << "the picture never covered a page with its controls";
    static_cast<void>(test::WaitUntil([&] { return zoom_->currentIndex() == 13; }, 2000));
  }
  stream.stop();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(zoom_->currentIndex(), 13) << "the click did not reach the map";
}

// Clicks through the window on the zoom-in button 0, 50 and 150 ms after a
// refresh starts, while the page under the picture is blank, loading, or
// has no map yet: no frame of the view lacks a complete map, and each click
// zooms the new map in by one level, which the scale box follows.
TEST_F(WindowMapTest, ClicksJustAfterARefreshStartsShowNoBlankFrameAndEachZooms) {
  zoom_->setCurrentIndex(12);
  Refresh();
  for (const int delay : {0, 50, 150}) {
    SCOPED_TRACE(delay);
    const int before = zoom_->currentIndex();
    const QPoint zoomIn = At(QStringLiteral("a[title=\"Zoom In\"]"));
    const std::optional<test::MapProbes> probes = test::FindMapProbes(*view_->page());
    ASSERT_TRUE(probes);
    // The map's own colour where nothing lies on it, once the view shows the
    // page (a first page has no picture over it while it loads).
    QRgb bare = 0;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          const QImage frame = view_->grab().toImage();
          bare = frame.pixel(probes->map[0]);
          return (bare & 0xffffffU) != 0xffffffU && test::IsCompleteMap(frame, *probes, bare);
        },
        WaitMs))
        << "the map never showed";
    int frames = 0;
    QStringList incomplete;
    test::FrameSampler sampler(
        *view_,
        [&](qint64 ms, const QImage& frame) {
          ++frames;
          if (!test::IsCompleteMap(frame, *probes, bare)) {
            incomplete << QString::number(ms);
          }
        },
        16ms);
    sampler.Start();
    std::string longitude;
    do {
      longitude = NextLongitude();
    } while (longitudes_ % 11 != 1);
    ASSERT_TRUE(test::WaitUntil([&] { return cover_->isVisible(); }, WaitMs))
        << "the refresh never started";
    if (delay > 0) {
      test::Settle(std::chrono::milliseconds(delay));
    }
    QTest::mouseClick(form_->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      view_->mapTo(form_.get(), zoomIn));
    const QString title = QString::fromStdString("GPS: 55.75," + longitude);
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          return !cover_->isVisible() &&
                 Eval(QStringLiteral("(function () { var m = document.querySelector("
                                     "'.leaflet-marker-icon'); return m ? m.title : ''; })()"))
                         .toString() == title &&
                 Eval(QStringLiteral("map.getZoom()")).toInt() == before + 1;
        },
        WaitMs))
        << "the click did not zoom the new map";
    EXPECT_TRUE(test::WaitUntil([&] { return zoom_->currentIndex() == before + 1; }, WaitMs));
    test::Settle(300ms);
    sampler.Stop();
    EXPECT_GT(frames, 10);
    EXPECT_TRUE(incomplete.isEmpty())
        << "frames without a complete map at "
        << incomplete.join(QStringLiteral(", ")).toStdString() << " ms";
  }
}

// The renderer dies: the map comes back at once; it dies again: one message;
// more deaths on that page add none; the next page's map closes it, and that
// page may tell again.
TEST_F(WindowMapTest, AFailedMapShowsOneMessageUntilTheMapIsBack) {
  Refresh();
  QSignalSpy shown(view_, &MapView::MapShown);
  KillRenderer();
  ASSERT_TRUE(test::WaitUntil([&] { return shown.count() > 0; }, WaitMs)) << "no map again";
  EXPECT_EQ(MessagesShown(), 0);

  KillRenderer();
  ASSERT_TRUE(test::WaitUntil([&] { return MessagesShown() > 0; }, WaitMs));
  KillRenderer();
  test::Settle(std::chrono::milliseconds(1000));
  EXPECT_EQ(MessagesShown(), 1);

  Refresh();
  EXPECT_TRUE(test::WaitUntil([&] { return MessagesShown() == 0; }, WaitMs));

  KillRenderer();
  KillRenderer();
  ASSERT_TRUE(test::WaitUntil([&] { return MessagesShown() > 0; }, WaitMs));
  test::Settle(std::chrono::milliseconds(1000));
  EXPECT_EQ(MessagesShown(), 1);
}

// The longitudes 37.001 to `last`, the fixture's track, as the trail gives them.
QString TrackLongitudes(int first, int last) {
  QStringList longitudes;
  for (int i = first; i <= last; ++i) {
    longitudes << QString::asprintf("37.%03d", i);
  }
  return longitudes.join(QLatin1Char(' '));
}

// Between two refreshes the dot goes to each new position and the map pans
// to keep it in view, until the user drags the map; the next page follows
// again.
TEST_F(WindowMapTest, TheMapFollowsTheLivePositionUntilTheUserDragsIt) {
  Refresh();
  ASSERT_EQ(Eval(QStringLiteral("map.getZoom()")).toInt(), 19);
  ASSERT_TRUE(WaitForDotAt("37.001"));
  // 63 m east is some 370 pixels at this zoom: out of the map's inner area.
  std::string longitude = NextLongitude();
  EXPECT_TRUE(WaitForDotAt(longitude)) << "the dot did not move";
  EXPECT_TRUE(test::WaitUntil([&] { return CentreLongitude() == "37.00200"; }, WaitMs))
      << "the map did not follow: its centre is at " << CentreLongitude().toStdString();

  // The user drags the map 150 pixels to the east: the next position, some
  // 370 pixels east of the last, is then on the map but out of its inner area.
  const QPoint from(460, 270);
  SendMouse(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
  SendMouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  for (int step = 1; step <= 10; ++step) {
    SendMouse(QEvent::MouseMove, from - QPoint(15 * step, 0), Qt::NoButton, Qt::LeftButton);
    test::Settle(std::chrono::milliseconds(20));
  }
  SendMouse(QEvent::MouseButtonRelease, from - QPoint(150, 0), Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(test::WaitUntil([&] { return CentreLongitude() != "37.00200"; }, WaitMs))
      << "the drag did not move the map";
  // The drag's inertia settles.
  test::Settle(std::chrono::milliseconds(1000));
  const QString dragged = CentreLongitude();
  longitude = NextLongitude();
  EXPECT_TRUE(WaitForDotAt(longitude)) << "the dot did not move";
  test::Settle(std::chrono::milliseconds(600));
  EXPECT_EQ(CentreLongitude(), dragged) << "the map followed after a drag";

  // The next refresh centres the map, and the map follows again.
  Refresh();
  const std::string centred = QString::asprintf("37.%03d00", longitudes_).toStdString();
  EXPECT_EQ(CentreLongitude().toStdString(), centred);
  longitude = NextLongitude();
  EXPECT_TRUE(
      test::WaitUntil([&] { return CentreLongitude().toStdString() == longitude + "00"; }, WaitMs))
      << "the map did not follow after the refresh";
}

// The trail is in each new page from its first frame, with every position
// taken since the start; hiding it and clearing it hold across refreshes.
TEST_F(WindowMapTest, TheTrailSurvivesRefreshesAndItsButtonsHoldAcrossThem) {
  Refresh();
  Refresh();
  EXPECT_EQ(Trail(), TrackLongitudes(1, 12));
  EXPECT_TRUE(TrailDrawn());
  const QString toggle = QStringLiteral(".tabletmap-trail-toggle");
  EXPECT_EQ(Eval(QStringLiteral("document.querySelector('%1').textContent").arg(toggle)),
            QStringLiteral("Hide trail"));

  // Hidden: gone from the map, and still gone on the next page; the track
  // goes on meanwhile and shows whole once shown again.
  Click(At(toggle));
  EXPECT_TRUE(test::WaitUntil([&] { return !TrailDrawn(); }, WaitMs)) << "the trail stayed";
  Refresh();
  EXPECT_FALSE(TrailDrawn());
  EXPECT_EQ(Eval(QStringLiteral("document.querySelector('%1').textContent").arg(toggle)),
            QStringLiteral("Show trail"));
  Click(At(toggle));
  EXPECT_TRUE(test::WaitUntil([&] { return TrailDrawn(); }, WaitMs)) << "the trail never showed";
  EXPECT_EQ(Trail(), TrackLongitudes(1, 23));
  Refresh();
  EXPECT_TRUE(TrailDrawn());

  // Cleared: the next page's trail starts after the clearing. The page tells
  // the view in a message of its own, which may come after the page has
  // drawn the cleared trail: the positions sent once the view has heard it
  // are the ones after the clearing.
  QSignalSpy cleared(view_, &MapView::TrailCleared);
  Click(At(QStringLiteral(".tabletmap-trail-clear")));
  EXPECT_TRUE(test::WaitUntil([&] { return !TrailDrawn(); }, WaitMs)) << "the trail stayed";
  EXPECT_EQ(Trail(), QString());
  ASSERT_TRUE(test::WaitUntil([&] { return cleared.count() > 0; }, WaitMs))
      << "the view never heard of the clearing";
  Refresh();
  EXPECT_EQ(Trail(), TrackLongitudes(35, 45));
  EXPECT_TRUE(TrailDrawn());
}

// Texts that are not a position on the earth move nothing, and break
// nothing; leading zeros are a position like any other.
TEST_F(WindowMapTest, NumbersThatAreNoPositionMoveNothing) {
  Refresh();
  ASSERT_TRUE(WaitForDotAt("37.001"));
  // Built in place: GCC 12 warns of a bound it cannot see in the sum of
  // temporaries at -O3.
  std::string thousandDigits(500, '3');
  thousandDigits += '.';
  thousandDigits.append(499, '7');
  const struct {
    const char* name;
    std::string latitude;  // empty: left as it is
    std::string longitude;
  } rows[] = {
      {"a thousand digits", "", thousandDigits},
      {"past the date line", "", "180.5"},
      {"not a number", "", "NaN"},
      {"a latitude past the pole", "90.5", "37.0015"},
      {"a latitude of a thousand digits", thousandDigits, "37.0015"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.latitude.empty()) {
      ASSERT_TRUE(tablet_.SendTo(ListenPort, "Latitude: " + row.latitude));
    }
    SendLongitude(row.longitude);
    test::Settle(std::chrono::milliseconds(1200));
    EXPECT_LT(DotOffset("37.001"), 1.5) << "the dot moved";
  }
  ASSERT_TRUE(tablet_.SendTo(ListenPort, "Latitude: 055.750"));
  SendLongitude("037.0050");
  EXPECT_TRUE(WaitForDotAt("37.005")) << "leading zeros moved nothing";
}

}  // namespace
}  // namespace tabletmap
