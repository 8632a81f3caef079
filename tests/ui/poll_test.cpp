// The poll cycle end to end: a peer socket plays the tablet, the real timer
// drives the real window, and the real browser runs each map page against a
// loopback stand-in of the map script that records what the page did.
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clientwindow.h"
#include "core/tabletclient.h"
#include "eventwait.h"
#include "mapstandin.h"
#include "net/protocol.h"
#include "net/udpsock.h"
#include "udppeer.h"
#include "ui/eventguard.h"

namespace tabletmap {
namespace {

using test::MapStandIn;
using test::Screen;
using test::UdpPeer;

// Generous: a page load in the browser, or several ticks.
constexpr int WaitMs = 20000;

class PollTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { SocketsStartup(); }
  static void TearDownTestSuite() { SocketsCleanup(); }

  void SetUp() override {
    ASSERT_TRUE(standIn_.IsListening());
    ASSERT_TRUE(tablet_.IsOpen());
    form_ = test::OpenWindow(standIn_.ScriptSource());
  }

  [[nodiscard]] Screen Shown() const { return test::Shown(*form_); }
  [[nodiscard]] int PagesLoaded() const { return standIn_.PagesServed(); }

  // Sends one datagram as the tablet and waits until the window shows `expected`.
  void Receive(const std::string& bytes, const Screen& expected) {
    SCOPED_TRACE("received \"" + bytes + "\"");
    ASSERT_TRUE(tablet_.SendTo(ListenPort, bytes));
    const bool shown = test::WaitUntil([&] { return Shown() == expected; }, WaitMs);
    EXPECT_TRUE(shown) << "shows " << Shown() << "\nexpected " << expected;
  }

  // Waits for page number `pages` and checks what its script did.
  void ExpectPage(int pages, double latitude, double longitude, int zoom) {
    ASSERT_TRUE(test::WaitUntil([&] { return PagesLoaded() >= pages; }, WaitMs));
    EXPECT_EQ(PagesLoaded(), pages);
    const auto record = test::ReadStandInRecord(test::MapPage(*form_));
    ASSERT_TRUE(record.has_value());
    const QJsonObject center = (*record)[QStringLiteral("setCenter")].toObject();
    const QJsonObject point = center[QStringLiteral("point")].toObject();
    EXPECT_DOUBLE_EQ(point[QStringLiteral("lat")].toDouble(), latitude);
    EXPECT_DOUBLE_EQ(point[QStringLiteral("lng")].toDouble(), longitude);
    EXPECT_EQ(center[QStringLiteral("zoom")].toInt(), zoom);
    EXPECT_EQ(center[QStringLiteral("type")].toString(), QStringLiteral("G_HYBRID_MAP"));
    // The browser is 667 x 357; the page's map is 20 and 30 pixels smaller.
    const QJsonObject map = (*record)[QStringLiteral("maps")].toArray().at(0).toObject();
    EXPECT_EQ(map[QStringLiteral("styleWidth")].toString(), QStringLiteral("647px"));
    EXPECT_EQ(map[QStringLiteral("styleHeight")].toString(), QStringLiteral("327px"));
  }

  MapStandIn standIn_;
  UdpPeer tablet_;
  std::unique_ptr<MainWindow> form_;
};

const QString Echo = QStringLiteral("echo control");

TEST_F(PollTest, TabletTextsDriveThePanelsAndTheMap) {
  Screen s{Echo, {}, {}, {}};
  s.echo = QStringLiteral("hello");
  Receive("Echo: hello", s);
  s.latitudeLine = QStringLiteral("GPS.Latitude: 55.75");
  Receive("Latitude: 55,75", s);
  // The first longitude refreshes at once; panel 2 stays empty.
  s.longitudeLine = QStringLiteral("GPS.Longitude: 37.61");
  Receive("Longitude: 37,61", s);
  ExpectPage(1, 55.75, 37.61, 19);
  const char* const countdown[] = {"4.5", "4.0", "3.5", "3.0", "2.5",
                                   "2.0", "1.5", "1.0", "0.5", "0.0"};
  int hundredths = 10;
  for (const char* seconds : countdown) {
    s.longitudeLine = QStringLiteral("GPS.Longitude: 37.%1").arg(++hundredths);
    s.countdown = QStringLiteral("Next update, sec: ") + QLatin1String(seconds);
    Receive("Longitude: 37." + std::to_string(hundredths), s);
  }
  EXPECT_EQ(PagesLoaded(), 1);
  // The eleventh refreshes again.
  s.longitudeLine = QStringLiteral("GPS.Longitude: 37.7");
  s.countdown.clear();
  Receive("Longitude: 37.7", s);
  ExpectPage(2, 55.75, 37.7, 19);

  // An invalid latitude stops pages until a valid one comes.
  s.latitudeLine = QStringLiteral("GPS.Latitude: 55");
  Receive("Latitude: 55", s);
  for (int i = 1; i <= 11; ++i) {
    s.longitudeLine = QStringLiteral("GPS.Longitude: 38.%1").arg(i);
    s.countdown =
        i < 11 ? QStringLiteral("Next update, sec: %1").arg((10 - i) / 2.0, 0, 'f', 1) : QString();
    Receive("Longitude: 38." + std::to_string(i), s);
  }
  s.latitudeLine = QStringLiteral("GPS.Latitude: 56.5");
  Receive("Latitude: 56.5", s);
  for (int i = 1; i <= 11; ++i) {
    s.longitudeLine = QStringLiteral("GPS.Longitude: 39.%1").arg(i);
    s.countdown =
        i < 11 ? QStringLiteral("Next update, sec: %1").arg((10 - i) / 2.0, 0, 'f', 1) : QString();
    Receive("Longitude: 39." + std::to_string(i), s);
  }
  ExpectPage(3, 56.5, 39.11, 19);
}

TEST_F(PollTest, LongitudeBeforeAnyLatitudeRefreshesWithoutAPage) {
  Screen s{Echo, {}, QStringLiteral("GPS.Longitude: 37.61"), {}};
  Receive("Longitude: 37.61", s);
  s.latitudeLine = QStringLiteral("GPS.Latitude: 55.75");
  Receive("Latitude: 55.75", s);
  // The counter restarted at the refresh: the next page is 11 longitudes away.
  s.longitudeLine = QStringLiteral("GPS.Longitude: 37.62");
  s.countdown = QStringLiteral("Next update, sec: 4.5");
  Receive("Longitude: 37.62", s);
  // A text that invalid UTF-8 turns empty changes nothing; the echo after it
  // shows that it was read.
  ASSERT_TRUE(tablet_.SendTo(ListenPort, "Echo: \xF0\x9F\x98\x80"));
  s.echo = QStringLiteral("after");
  Receive("Echo: after", s);
  EXPECT_EQ(PagesLoaded(), 0);
}

TEST_F(PollTest, TypedScaleTextGivesZoomMinusOne) {
  auto* zoom = form_->findChild<QComboBox*>(QStringLiteral("zoom"));
  zoom->lineEdit()->selectAll();
  QTest::keyClicks(zoom->lineEdit(), "7 km");
  Screen s{Echo, QStringLiteral("GPS.Latitude: 55.75"), {}, {}};
  Receive("Latitude: 55.75", s);
  s.longitudeLine = QStringLiteral("GPS.Longitude: 37.61");
  Receive("Longitude: 37.61", s);
  ExpectPage(1, 55.75, 37.61, -1);
}

// What a tablet sends between two ticks: positions (latitude, longitude,
// latitude, ...), and on the first tick a burst of echoes or 50 characters
// typed into the outgoing field, which an echoing peer answers.
struct Feed {
  const char* name = "";
  int datagramsPerTick = 0;  // position datagrams sent after each tick
  int burstEchoes = 0;       // echoes sent at once after the first tick
  int typed = 0;             // characters typed after the first tick, each echoed
};

void PrintTo(const Feed& feed, std::ostream* out) { *out << feed.name; }

class FeedLag : public PollTest, public testing::WithParamInterface<Feed> {};

// The peer sends right after each tick of the window's own timer, so each
// tick has exactly what the feed sends per tick waiting. Every tick must show
// everything sent before it: the newest position within one tick, however
// much waits, and the countdown and the map counting every longitude.
TEST_P(FeedLag, EveryTickShowsEverythingSentBeforeIt) {
  const Feed& feed = GetParam();
  constexpr int Longitudes = 13;  // refreshes at the 1st and the 12th
  auto* timer = test::Child<QTimer>(*form_, "PollTimer");
  auto* outgoing = test::Child<QLineEdit>(*form_, "Edit1");
  const UdpPeer echoPeer(TabletPort);
  ASSERT_TRUE(echoPeer.IsOpen());

  int sentDatagrams = 0;  // position datagrams: latitude, longitude, latitude, ...
  Screen expected{Echo, {}, {}, {}};
  std::vector<std::string> faults;
  int ticks = 0;
  bool done = false;
  const auto position = [](const char* marker, int index) {
    return std::string(marker) + std::to_string(1000 + index);
  };
  QObject::connect(timer, &QTimer::timeout, form_.get(), [&] {
    // The window's tick ran first and took what was sent after the last one.
    if (ticks++ > 0 && test::Shown(*form_) != expected) {
      std::ostringstream fault;
      fault << "tick " << ticks << " shows " << test::Shown(*form_) << "\nexpected " << expected;
      faults.push_back(fault.str());
    }
    if (sentDatagrams == 2 * Longitudes) {
      done = true;
      return;
    }
    if (ticks == 1 && feed.burstEchoes > 0) {
      for (int i = 1; i <= feed.burstEchoes; ++i) {
        ASSERT_TRUE(tablet_.SendTo(ListenPort, "Echo: " + std::to_string(i)));
      }
      expected.echo = QString::number(feed.burstEchoes);
    }
    if (ticks == 1 && feed.typed > 0) {
      outgoing->setFocus();
      outgoing->clear();
      const QString text = QString(QStringLiteral("abcdefghij")).repeated(feed.typed / 10);
      QTest::keyClicks(outgoing, text);
      expected.echo = text;
    }
    // The echoing peer answers every text the window broadcast.
    while (const auto text = echoPeer.Receive(std::chrono::milliseconds(0))) {
      ASSERT_TRUE(tablet_.SendTo(ListenPort, "Echo: " + text->bytes));
    }
    for (int i = 0; i < feed.datagramsPerTick && sentDatagrams < 2 * Longitudes; ++i) {
      const int index = sentDatagrams / 2 + 1;
      const bool latitude = sentDatagrams % 2 == 0;
      const std::string text = position(latitude ? "Latitude: 55." : "Longitude: 37.", index);
      ASSERT_TRUE(tablet_.SendTo(ListenPort, text));
      ++sentDatagrams;
      (latitude ? expected.latitudeLine : expected.longitudeLine) =
          QString::fromStdString("GPS." + text);
      if (!latitude) {
        const int counter = (index - 1) % (RefreshThreshold + 1);
        expected.countdown =
            counter == 0 ? QString() : QString::fromStdString(CountdownText(counter));
      }
    }
  });
  ASSERT_TRUE(test::WaitUntil([&] { return done; }, 4 * Longitudes * PollIntervalMs + WaitMs));
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_EQ(test::Shown(*form_), expected);
  // The 12th longitude refreshed the map with the newest position of its tick.
  ExpectPage(2, 55.1012, 37.1012, 19);
}

INSTANTIATE_TEST_SUITE_P(Feeds, FeedLag,
                         testing::Values(Feed{"one datagram per tick", 1}, Feed{"two per tick", 2},
                                         Feed{"four per tick", 4},
                                         Feed{"a burst of 30 echoes, then two per tick", 2, 30},
                                         Feed{"50 typed characters echoed, and two per tick", 2, 0,
                                              50}),
                         [](const testing::TestParamInfo<Feed>& param) {
                           std::string name = param.param.name;
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return std::isalnum(c) == 0; }, '_');
                           return name;
                         });

// 100,000 datagrams as fast as the socket takes them, of every kind: the
// window goes on ticking, and a position sent after the flood shows within a
// few ticks. The socket's receive queue holds a few hundred datagrams at
// most, and a tick takes up to 256 of them; one per tick took over 40 s.
TEST_F(PollTest, APositionAfterAFloodShowsWithinAFewTicks) {
  auto* timer = test::Child<QTimer>(*form_, "PollTimer");
  const std::vector<std::string> kinds = {"Latitude: 10.5",
                                          "Longitude: 20,5",
                                          "",
                                          std::string(1025, 'x'),
                                          std::string(8000, 'y'),
                                          "Echo: \xD0",
                                          "Echo: \xC3(",
                                          "Echo: \xF0\x9F\x98\x80",
                                          "Longitude: 1." + std::string(1000, '7'),
                                          "Latitude: <b>1.5</b>",
                                          "Echo: \xD0\x9F\xD1\x80\xD0\xB8",
                                          std::string("Latitude: 5\0.5", 14)};
  std::atomic<bool> flooded = false;
  std::thread flood([&] {
    const UdpPeer flooder;
    for (int i = 0; i < 100000; ++i) {
      static_cast<void>(
          flooder.SendTo(ListenPort, kinds[static_cast<std::size_t>(i) % kinds.size()]));
    }
    flooded = true;
  });

  int ticks = 0;
  int sentAtTick = -1;
  int shownAtTick = -1;
  const QString expected = QStringLiteral("GPS.Latitude: 55.75");
  QObject::connect(timer, &QTimer::timeout, form_.get(), [&] {
    ++ticks;
    if (sentAtTick >= 0 && shownAtTick < 0 && test::StatusPanel(*form_, 0)->text() == expected) {
      shownAtTick = ticks;
    }
    if (sentAtTick < 0 && flooded) {
      ASSERT_TRUE(tablet_.SendTo(ListenPort, "Latitude: 55.75"));
      sentAtTick = ticks;
    }
  });
  const bool shown = test::WaitUntil([&] { return shownAtTick >= 0; }, 2 * WaitMs);
  flood.join();
  ASSERT_TRUE(shown) << "sent after tick " << sentAtTick << ", now tick " << ticks;
  EXPECT_LE(shownAtTick - sentAtTick, 5);
}

TEST_F(PollTest, CountdownShowsAPointUnderADecimalCommaLocale) {
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Screen s{Echo, QStringLiteral("GPS.Latitude: 55.75"), {}, {}};
  Receive("Latitude: 55.75", s);
  s.longitudeLine = QStringLiteral("GPS.Longitude: 37.61");
  Receive("Longitude: 37.61", s);
  s.longitudeLine = QStringLiteral("GPS.Longitude: 37.62");
  s.countdown = QStringLiteral("Next update, sec: 4.5");
  Receive("Longitude: 37.62", s);
  QLocale::setDefault(previous);
}

// What a status panel draws: the whole grab, and the lightness (0 black ..
// 255 white) of the darkest and the lightest pixel inside its frame: its
// text's and the ground's, when it shows a text.
struct Drawn {
  QImage image;
  int darkest = 255;
  int lightest = 0;
};

Drawn DrawnBy(QLabel& panel) {
  Drawn drawn{panel.grab().toImage()};
  const QImage inside = drawn.image.copy(panel.contentsRect());
  for (int y = 0; y < inside.height(); ++y) {
    for (int x = 0; x < inside.width(); ++x) {
      const int grey = qGray(inside.pixel(x, y));
      drawn.darkest = std::min(drawn.darkest, grey);
      drawn.lightest = std::max(drawn.lightest, grey);
    }
  }
  return drawn;
}

// How much lighter the darkest pixels of a muted text must be than those of
// the normal one: a quarter of the scale, plainly greyer. They stay as far
// from the ground's, so the text is still there to read.
constexpr int MutedContrast = 64;

// Makes `window` the active one and waits until the window system says so.
void Activate(QWidget& window) {
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// An old position keeps its text, is drawn greyer whether the window is the
// active one or not, and says its age in the tooltip; the next valid
// coordinate restores the normal look at once.
TEST_F(PollTest, AnOldPositionIsMutedAndSaysItsAge) {
  QLabel* latitude = test::StatusPanel(*form_, 0);
  QLabel* longitude = test::StatusPanel(*form_, 1);
  QLabel* countdown = test::StatusPanel(*form_, 2);
  const std::array<QLabel*, 2> position = {latitude, longitude};
  const QString waiting = QStringLiteral("The map is waiting for the tablet's position");
  QWidget other;  // takes the focus from the client's window
  other.setGeometry(0, 0, 50, 50);
  other.show();

  ASSERT_TRUE(test::WaitUntil([&] { return !latitude->toolTip().isEmpty(); }, WaitMs));
  EXPECT_EQ(latitude->toolTip(), QStringLiteral("No position has arrived from the tablet yet"));
  EXPECT_EQ(countdown->toolTip(), waiting);

  const QString latitudeLine = QStringLiteral("GPS.Latitude: 55.75");
  const QString longitudeLine = QStringLiteral("GPS.Longitude: 37.61");
  Receive("Latitude: 55.75", {Echo, latitudeLine, {}, {}});
  Receive("Longitude: 37.61", {Echo, latitudeLine, longitudeLine, {}});
  ASSERT_TRUE(test::WaitUntil([&] { return latitude->toolTip().isEmpty(); }, WaitMs));
  EXPECT_EQ(longitude->toolTip(), QString());
  EXPECT_EQ(countdown->toolTip(), QString());
  // A fresh position as drawn in the active window, and behind another one.
  std::array<Drawn, 2> freshActive;
  std::array<Drawn, 2> freshInactive;
  for (std::size_t i = 0; i < position.size(); ++i) {
    freshActive.at(i) = DrawnBy(*position.at(i));
  }
  Activate(other);
  for (std::size_t i = 0; i < position.size(); ++i) {
    freshInactive.at(i) = DrawnBy(*position.at(i));
  }

  // Quiet for more than five seconds.
  ASSERT_TRUE(test::WaitUntil([&] { return !latitude->toolTip().isEmpty(); }, WaitMs));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Last position [5-9] s ago$"))
                  .match(latitude->toolTip())
                  .hasMatch())
      << latitude->toolTip().toStdString();
  EXPECT_EQ(longitude->toolTip(), latitude->toolTip());
  EXPECT_EQ(countdown->toolTip(), waiting);
  EXPECT_EQ(Shown(), (Screen{Echo, latitudeLine, longitudeLine, {}})) << "the texts stay";
  const auto expectMuted = [&](const std::array<Drawn, 2>& fresh, const char* window) {
    for (std::size_t i = 0; i < position.size(); ++i) {
      SCOPED_TRACE(position.at(i)->objectName().toStdString() + window);
      const Drawn stale = DrawnBy(*position.at(i));
      EXPECT_GE(stale.darkest, fresh.at(i).darkest + MutedContrast);
      EXPECT_LE(stale.darkest, stale.lightest - MutedContrast);
    }
  };
  ASSERT_FALSE(form_->isActiveWindow());
  expectMuted(freshInactive, " behind another window");
  Activate(*form_);
  expectMuted(freshActive, " in the active window");

  // The same longitude again: the normal look comes back with it.
  Receive("Longitude: 37.61",
          {Echo, latitudeLine, longitudeLine, QStringLiteral("Next update, sec: 4.5")});
  for (std::size_t i = 0; i < position.size(); ++i) {
    EXPECT_EQ(DrawnBy(*position.at(i)).image, freshActive.at(i).image) << i;
  }
  EXPECT_EQ(longitude->toolTip(), QString());
}

// Renders `panel`'s text the way a label that is told to show plain text
// does, with the panel's own frame, font and size.
QImage PlainRendering(QLabel& panel) {
  QLabel plain(panel.parentWidget());
  plain.setTextFormat(Qt::PlainText);
  plain.setFrameStyle(panel.frameStyle());
  plain.setFont(panel.font());
  plain.setAlignment(panel.alignment());
  plain.setPalette(panel.palette());
  plain.setContentsMargins(panel.contentsMargins());
  plain.setGeometry(panel.geometry());
  plain.setText(panel.text());
  return plain.grab().toImage();
}

// Any peer on the network can send these. A label that guesses rich text
// would draw the markup and read the file an image tag names, on the window's
// thread: /dev/zero never ends, so the window would freeze while its memory
// grew. The panels show the texts character for character, and ticks go on.
TEST_F(PollTest, PeerTextsWithMarkupShowAsPlainText) {
  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString image = dir.filePath(QStringLiteral("dot.png"));
  QImage dot(4, 4, QImage::Format_RGB32);
  dot.fill(Qt::red);
  ASSERT_TRUE(dot.save(image));

  // Should a text be taken for markup after all, stop the test program within
  // seconds rather than let /dev/zero fill the memory.
  std::atomic<bool> done = false;
  std::thread watchdog([&done] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!done) {
      static_cast<void>(std::fputs("The window stopped ticking on a peer's markup.\n", stderr));
      std::_Exit(1);
    }
  });

  const std::vector<std::string> texts = {
      "Latitude: <b>55.75</b>",
      "Latitude: &lt;i&gt; &amp; &#x41;",
      "Latitude: <img src=\"" + image.toStdString() + "\">",
      "Latitude: <img src=\"/dev/zero\">",
      "Latitude: <img src=/dev/zero><table><tr><td>x",
  };
  auto* latitudePanel = test::StatusPanel(*form_, 0);
  auto* longitudePanel = test::StatusPanel(*form_, 1);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Receive(text, {Echo, QString::fromStdString("GPS." + text), QString(), QString()});
    EXPECT_EQ(latitudePanel->textFormat(), Qt::PlainText);
    EXPECT_EQ(latitudePanel->grab().toImage(), PlainRendering(*latitudePanel));
  }
  // The same texts as longitudes, and as echoes: the window goes on ticking.
  Receive("Longitude: <img src=\"/dev/zero\">",
          {Echo, QString::fromStdString("GPS." + texts.back()),
           QStringLiteral("GPS.Longitude: <img src=\"/dev/zero\">"), QString()});
  EXPECT_EQ(longitudePanel->grab().toImage(), PlainRendering(*longitudePanel));
  Receive("Echo: <img src=\"/dev/zero\">",
          {QStringLiteral("<img src=\"/dev/zero\">"), QString::fromStdString("GPS." + texts.back()),
           QStringLiteral("GPS.Longitude: <img src=\"/dev/zero\">"), QString()});
  done = true;
  watchdog.join();
}

// An echo longer than the field shows its beginning, as a field shows any
// text a program sets: drawn as the field draws that beginning alone.
TEST_F(PollTest, ALongEchoShowsItsBeginning) {
  auto* edit2 = test::Child<QLineEdit>(*form_, "Edit2");
  const std::string beginning = "Begin";
  Receive("Echo: " + beginning, {QString::fromStdString(beginning), {}, {}, {}});
  // The field's frame and margin, the beginning, and a little of the spaces after it.
  const QRect start(
      0, 0, QFontMetrics(edit2->font()).horizontalAdvance(QString::fromStdString(beginning)) + 6,
      edit2->height());
  const QImage alone = edit2->grab(start).toImage();
  const std::string echo = beginning + "   " + std::string(200, 'x');
  Receive("Echo: " + echo, {QString::fromStdString(echo), {}, {}, {}});
  EXPECT_TRUE(edit2->grab(start).toImage() == alone) << "the field does not show the beginning";
}

TEST(EventGuardTest, ErrorEndsTheHandlerAndShowsItsMessage) {
  QWidget parent;
  parent.show();
  // The handler's error stops here and does not reach the event loop.
  RunEventHandler(&parent, [] { throw std::runtime_error("the <b>browser</b> failed"); });
  QMessageBox* box = nullptr;
  ASSERT_TRUE(test::WaitUntil([&] {
    box = parent.findChild<QMessageBox*>();
    return box != nullptr && box->isVisible();
  }));
  EXPECT_EQ(box->text(), QStringLiteral("the <b>browser</b> failed"));
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  box->accept();
}

}  // namespace
}  // namespace tabletmap
