// The client core without a window: a peer socket plays the tablet, and each
// tick's result says what the window would show and which page it would load.
#include "core/tabletclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/protocol.h"
#include "udppeer.h"

namespace tabletmap {
namespace {

using namespace std::chrono_literals;
using test::UdpPeer;

constexpr BrowserSize Browser{667, 357};

// The tests' texts are ASCII; a result's UTF-16 text as bytes, for messages.
std::optional<std::string> Narrow(const std::optional<std::u16string>& text) {
  if (!text) {
    return std::nullopt;
  }
  return std::string(text->begin(), text->end());
}

const MapScriptSource Script{std::string(86, 'k'), "http://127.0.0.1:8000"};

// The tablet's texts as ticks take them, without a socket.
class TabletStateTest : public testing::Test {
 protected:
  TickResult Receive(const std::string& payload, std::int32_t zoom = 19) {
    return state_.Take(payload, zoom, Browser);
  }

  TabletState state_{Script};
};

const std::nullopt_t no = std::nullopt;

TEST_F(TabletStateTest, ReceivedTextsInSequence) {
  struct Step {
    const char* received;
    std::optional<std::string> echo;
    std::optional<std::string> latitudeLine;
    std::optional<std::string> longitudeLine;
    std::optional<std::string> countdown;
    const char* pageCenter;  // the centre of the page built, or nullptr for none
  };
  // Each row follows the rows before it on the same client.
  const std::vector<Step> steps = {
      {"Echo: hello", "hello", no, no, no, nullptr},
      {"Echo: ", "", no, no, no, nullptr},
      {"no marker", no, no, no, no, nullptr},
      {"Latitude: 55,75", no, "GPS.Latitude: 55.75", no, no, nullptr},
      // The first longitude refreshes at once and leaves panel 2 empty.
      {"Longitude: 37,61", no, no, "GPS.Longitude: 37.61", "", "55.75,37.61"},
      {"Longitude: 37.62", no, no, "GPS.Longitude: 37.62", "Next update, sec: 4.5", nullptr},
      // A bad value empties its coordinate but still counts and shows its line.
      {"Longitude: 37", no, no, "GPS.Longitude: 37", "Next update, sec: 4.0", nullptr},
      {"Latitude: 55", no, "GPS.Latitude: 55", no, no, nullptr},
      {"xLatitude: 55.7", no, "GPS.xLatitude: 55.7", no, no, nullptr},
      // Both markers: the longitude counts, both values are cut by position.
      {"Latitude: 55.1 Longitude: 37.2", no, "GPS.Latitude: 55.1 Longitude: 37.2",
       "GPS.Latitude: 55.1 Longitude: 37.2", "Next update, sec: 3.5", nullptr},
      // The echo is taken before commas become points.
      {"Echo: Latitude: 1,5", "Latitude: 1,5", "GPS.Echo: Latitude: 1.5", no, no, nullptr},
      // A payload that is not UTF-8 counts as empty: nothing changes.
      {"Echo: \xD0", no, no, no, no, nullptr},
      {"", no, no, no, no, nullptr},
      // The payload is decoded before any marker is looked for.
      {"Echo: a\xC1\x81"
       "b",
       "aAb", no, no, no, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("received \"") + step.received + "\"");
    const TickResult result = Receive(step.received);
    EXPECT_EQ(Narrow(result.echo), step.echo);
    EXPECT_EQ(Narrow(result.latitudeLine), step.latitudeLine);
    EXPECT_EQ(Narrow(result.longitudeLine), step.longitudeLine);
    EXPECT_EQ(Narrow(result.countdown), step.countdown);
    ASSERT_EQ(result.page.has_value(), step.pageCenter != nullptr);
    if (step.pageCenter != nullptr) {
      EXPECT_NE(result.page->find("new GLatLng(" + std::string(step.pageCenter) + "),19,"),
                std::string::npos);
    }
  }
}

TEST_F(TabletStateTest, CountdownRunsFromFourAndAHalfToZeroThenTheMapIsDueAgain) {
  ASSERT_TRUE(Receive("Latitude: 55.75").latitudeLine);
  ASSERT_TRUE(Receive("Longitude: 37.61").page);
  for (const char* seconds :
       {"4.5", "4.0", "3.5", "3.0", "2.5", "2.0", "1.5", "1.0", "0.5", "0.0"}) {
    const TickResult result = Receive("Longitude: 37.61");
    EXPECT_FALSE(result.page);
    EXPECT_EQ(Narrow(result.countdown), std::string("Next update, sec: ") + seconds);
  }
  const TickResult eleventh = Receive("Longitude: 37.7", -1);
  ASSERT_TRUE(eleventh.page);
  EXPECT_EQ(Narrow(eleventh.countdown), "");
  // The zoom and the browser's size less the margins, as the tick gave them.
  EXPECT_NE(eleventh.page->find("map.setCenter(new GLatLng(55.75,37.7),-1,G_HYBRID_MAP);\r"),
            std::string::npos);
  EXPECT_NE(eleventh.page->find("style=\"width: 647px; height: 327px\""), std::string::npos);
  EXPECT_NE(eleventh.page->find("http://127.0.0.1:8000/maps?file=api"), std::string::npos);
}

// Without both coordinates the map is still due (the countdown starts over)
// but no page is built; the next page comes eleven longitudes later.
TEST_F(TabletStateTest, ARefreshWithoutBothCoordinatesBuildsNoPage) {
  const TickResult first = Receive("Longitude: 37.61");
  EXPECT_FALSE(first.page);
  EXPECT_EQ(Narrow(first.countdown), "");
  ASSERT_TRUE(Receive("Latitude: 55.75").latitudeLine);
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(Receive("Longitude: 37.61").page) << i;
  }
  EXPECT_TRUE(Receive("Longitude: 37.61").page);
}

// A position is old when no valid coordinate has come for more than five
// seconds; the clock is the test's own.
TEST(TabletStatePosition, TurnsStaleAfterFiveQuietSecondsAndFreshAtTheNextCoordinate) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  TabletState state(Script, [&now] { return now; });
  const auto tick = [&](const std::string& payload) {
    return state.Take(payload, 19, Browser).position;
  };
  const std::u16string waiting = u"The map is waiting for the tablet's position";

  EXPECT_EQ(tick(""),
            (PositionStatus{true, u"No position has arrived from the tablet yet", waiting}));
  // Texts without a valid coordinate do not count as a position.
  EXPECT_TRUE(tick("Latitude: 55").stale);
  EXPECT_TRUE(tick("Echo: Latitude: 55.75").stale);

  const PositionStatus fresh{false, u"", u""};
  EXPECT_EQ(tick("Latitude: 55.75"), fresh);
  now += 5s;
  EXPECT_EQ(tick(""), fresh) << "five seconds are not yet old";
  now += 500ms;
  EXPECT_EQ(tick(""), (PositionStatus{true, u"Last position 5 s ago", waiting}));
  // Texts that carry no valid coordinate leave it old.
  now += 36500ms;
  EXPECT_EQ(tick("Longitude: 37"), (PositionStatus{true, u"Last position 42 s ago", waiting}));
  // The first valid coordinate makes it fresh at once: a longitude will do.
  EXPECT_EQ(tick("Longitude: 37.61"), fresh);
}

TEST(CountdownText, KeepsThePointUnderADecimalCommaLocale) {
  // Qt sets the C locale from the environment; a German one writes "4,5".
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  EXPECT_EQ(CountdownText(1), "Next update, sec: 4.5");
  EXPECT_EQ(CountdownText(10), "Next update, sec: 0.0");
  EXPECT_EQ(CountdownText(0), "Next update, sec: 5.0");
  static_cast<void>(std::setlocale(LC_NUMERIC, "C"));
}

// The client with its socket on ListenPort, and a peer that plays the tablet.
class TabletClientTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tablet_.isOpen()); }

  // Sends one datagram as the tablet and ticks until the client shows it.
  TickResult Receive(const std::string& bytes) {
    EXPECT_TRUE(tablet_.sendTo(ListenPort, bytes));
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    TickResult result;
    do {
      result = client_.Tick(19, Browser);
      std::this_thread::sleep_for(5ms);
    } while (!result.echo && !result.latitudeLine && !result.longitudeLine &&
             std::chrono::steady_clock::now() < deadline);
    return result;
  }

  SocketsSession session_;
  TabletClient client_{Script};
  UdpPeer tablet_{TabletPort};
};

// One datagram per tick, in the order they came; a tick with nothing waiting
// changes nothing.
TEST_F(TabletClientTest, EachTickTakesOneWaitingDatagram) {
  EXPECT_FALSE(client_.Tick(19, Browser).echo);
  ASSERT_TRUE(tablet_.sendTo(ListenPort, "Echo: one"));
  ASSERT_TRUE(tablet_.sendTo(ListenPort, "Latitude: 55.75"));
  EXPECT_EQ(Narrow(Receive("Echo: three").echo), "one");
  const TickResult second = client_.Tick(19, Browser);
  EXPECT_EQ(Narrow(second.latitudeLine), "GPS.Latitude: 55.75");
  EXPECT_FALSE(second.echo);
  EXPECT_EQ(Narrow(client_.Tick(19, Browser).echo), "three");
  EXPECT_FALSE(client_.Tick(19, Browser).echo);
}

TEST_F(TabletClientTest, SendTextBroadcastsUtf8UntilClosed) {
  client_.SendText(u"Привет");
  const auto datagram = tablet_.receive(2s);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->bytes, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  EXPECT_EQ(datagram->sourcePort, ListenPort);

  client_.SendText(u"");
  ASSERT_TRUE(tablet_.receive(2s));

  client_.Close();
  client_.SendText(u"late");
  EXPECT_FALSE(tablet_.receive(300ms));
  EXPECT_TRUE(UdpPeer(ListenPort).isOpen()) << "closing released the port";
}

// A second client cannot bind the port: it sends and receives nothing, and
// the first one goes on.
TEST_F(TabletClientTest, ASecondClientWithoutThePortStaysSilent) {
  TabletClient second;
  second.SendText(u"xyz");
  EXPECT_FALSE(tablet_.receive(300ms));
  ASSERT_TRUE(tablet_.sendTo(ListenPort, "Echo: first"));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second.Tick(19, Browser).echo);
  EXPECT_EQ(Narrow(Receive("Echo: again").echo), "first");
}

}  // namespace
}  // namespace tabletmap
