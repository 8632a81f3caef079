// The simulator feeding the real client window: its positions, as the
// tablet's texts or as a phone app's NMEA sentences, move the status panels
// and refresh the map (the real browser against the loopback stand-in of the
// map script), and what is typed comes back as the echo in Edit2.
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clientwindow.h"
#include "eventwait.h"
#include "mapstandin.h"
#include "net/udpsock.h"
#include "tools/sim/simulator.h"

namespace tabletmap::sim {
namespace {

// Two points, played in a loop, so every position the window shows is known.
constexpr const char* Track = R"(<?xml version="1.0"?>
<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="55.751244" lon="37.618423"/>
<trkpt lat="55.752000" lon="37.620000"/>
</trkseg></trk></gpx>)";

// A map refresh takes eleven longitudes, that is 11 periods of 500 ms.
constexpr int WaitMs = 60000;

class SimulatorFeedsClient : public testing::Test {
 protected:
  static void SetUpTestSuite() { SocketsStartup(); }
  static void TearDownTestSuite() { SocketsCleanup(); }

  void SetUp() override {
    ASSERT_TRUE(standIn_.IsListening());
    form_ = test::OpenWindow(standIn_.ScriptSource());

    const LoadResult loaded = ParseGpx(QByteArray(Track), QStringLiteral("track.gpx"));
    ASSERT_TRUE(std::holds_alternative<LoadedTrack>(loaded));
    SimOptions options;  // the defaults: 127.0.0.1, a position per 500 ms, echo server on
    options.feed.wire = FeedWire();
    options.feed.style.decimalComma = FeedWire() == Wire::Tablet;
    simulator_ = std::make_unique<Simulator>(
        options, std::make_unique<FeedSchedule>(
                     std::make_unique<ReplaySource>(std::get<LoadedTrack>(loaded).fixes, true),
                     options.feed));
    ASSERT_TRUE(simulator_->Start()) << simulator_->ErrorText().toStdString();
  }

  void TearDown() override {
    if (simulator_) {
      simulator_->Stop();
    }
  }

  // How the simulator sends its positions.
  [[nodiscard]] virtual Wire FeedWire() const { return Wire::Tablet; }

  [[nodiscard]] QString Panel(int index) const { return test::StatusPanel(*form_, index)->text(); }

  // Waits until the latitude and longitude panels show these texts.
  [[nodiscard]] testing::AssertionResult PanelsShow(const QString& latitude,
                                                    const QString& longitude) const {
    if (test::WaitUntil([&] { return Panel(0) == latitude && Panel(1) == longitude; }, WaitMs)) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << Panel(0).toStdString() << " / " << Panel(1).toStdString();
  }
  [[nodiscard]] int PagesLoaded() const { return standIn_.PagesServed(); }

  // The centre the page in the browser gave the map.
  [[nodiscard]] std::pair<double, double> MapCentre() const {
    const auto record = test::ReadStandInRecord(test::MapPage(*form_));
    if (!record) {
      return {0, 0};
    }
    const QJsonObject point =
        (*record)[QStringLiteral("setCenter")].toObject()[QStringLiteral("point")].toObject();
    return {point[QStringLiteral("lat")].toDouble(), point[QStringLiteral("lng")].toDouble()};
  }

  test::MapStandIn standIn_;
  std::unique_ptr<MainWindow> form_;
  std::unique_ptr<Simulator> simulator_;
};

TEST_F(SimulatorFeedsClient, PositionsMoveThePanelsAndRefreshTheMap) {
  const std::pair<double, double> first{55.751244, 37.618423};
  const std::pair<double, double> second{55.752, 37.62};
  // The decimal comma arrives as a point on screen, and both points show in turn.
  EXPECT_TRUE(PanelsShow(QStringLiteral("GPS.Latitude: 55.751244"),
                         QStringLiteral("GPS.Longitude: 37.618423")));
  EXPECT_TRUE(PanelsShow(QStringLiteral("GPS.Latitude: 55.752000"),
                         QStringLiteral("GPS.Longitude: 37.620000")));
  EXPECT_TRUE(test::WaitUntil([&] { return Panel(2).startsWith("Next update, sec: "); }, WaitMs));

  // Each refresh draws the map at one of the track's points; eleven
  // longitudes apart, two refreshes fall on different points of this
  // two-point loop, so the map moves.
  ASSERT_TRUE(test::WaitUntil([&] { return PagesLoaded() >= 1; }, WaitMs));
  const auto centre1 = MapCentre();
  EXPECT_TRUE(centre1 == first || centre1 == second) << centre1.first << "," << centre1.second;
  ASSERT_TRUE(test::WaitUntil([&] { return PagesLoaded() >= 2; }, WaitMs));
  const auto centre2 = MapCentre();
  EXPECT_TRUE(centre2 == first || centre2 == second) << centre2.first << "," << centre2.second;
  EXPECT_NE(centre1, centre2);
}

// The simulator playing a phone app: an RMC and a GGA for each fix.
class SimulatorAsNmeaAppFeedsClient : public SimulatorFeedsClient {
 protected:
  [[nodiscard]] Wire FeedWire() const override { return Wire::Nmea; }
};

TEST_F(SimulatorAsNmeaAppFeedsClient, FixesShowOnThePanelsAndDrawTheMap) {
  // Six decimals of degrees survive the sentences' minutes of six decimals.
  EXPECT_TRUE(PanelsShow(QStringLiteral("GPS.Latitude: 55.752000"),
                         QStringLiteral("GPS.Longitude: 37.620000")));
  // The fixes count down to the next refresh.
  EXPECT_TRUE(test::WaitUntil([&] { return Panel(2).startsWith("Next update, sec: "); }, WaitMs))
      << Panel(2).toStdString();
  // The first fix refreshed the map at once.
  ASSERT_TRUE(test::WaitUntil([&] { return PagesLoaded() >= 1; }, WaitMs));
  const auto centre = MapCentre();
  EXPECT_TRUE(centre == std::make_pair(55.751244, 37.618423) ||
              centre == std::make_pair(55.752, 37.62))
      << centre.first << "," << centre.second;
}

TEST_F(SimulatorFeedsClient, TypedTextComesBackAsTheEcho) {
  auto* edit1 = form_->findChild<QLineEdit*>(QStringLiteral("Edit1"));
  auto* edit2 = form_->findChild<QLineEdit*>(QStringLiteral("Edit2"));
  ASSERT_TRUE(edit1 && edit2);
  edit1->setFocus();
  // Clearing a field that holds text is a change too: its empty text is sent.
  const long long before = simulator_->EchoesAnswered() + (edit1->text().isEmpty() ? 0 : 1);
  edit1->clear();
  // Cyrillic, so the text crosses the code page both ways.
  const QString word = QStringLiteral("Привет");
  for (const QChar c : word) {
    QTest::sendKeyEvent(QTest::Click, edit1, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  EXPECT_TRUE(test::WaitUntil([&] { return edit2->text() == word; }, WaitMs))
      << edit2->text().toStdString();
  // One datagram per keystroke, each answered.
  EXPECT_TRUE(test::WaitUntil([&] { return simulator_->EchoesAnswered() - before >= word.size(); },
                              WaitMs));
  EXPECT_EQ(simulator_->EchoesAnswered() - before, word.size());
}

}  // namespace
}  // namespace tabletmap::sim
