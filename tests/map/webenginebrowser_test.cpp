// The page loader on the real Qt WebEngine: pages built from records, whose
// script comes from a loopback stand-in that records what the page did; and
// the map view: renderer recovery, and what it shows across refreshes.
#include <signal.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "consolepage.h"
#include "core/mappage.h"
#include "core/pageloader.h"
#include "eventwait.h"
#include "examplepage.h"
#include "map/mapcover.h"
#include "map/mapview.h"
#include "map/provider/mapprovider.h"
#include "map/webenginebrowser.h"
#include "mapframes.h"
#include "mapstandin.h"
#include "tileserver.h"

namespace tabletmap {
namespace {

using namespace std::chrono_literals;
using ConsolePage = test::ConsolePage<>;
using test::MapStandIn;

const std::string Key =
    "Key0123456789-_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefg";

MapPageData MakeRecord(const std::string& center, int zoom, const std::string& title) {
  MapPageData data = test::ExamplePageData(center, zoom);
  data.title = title;
  return data;
}

class BrowserTest : public testing::Test {
 protected:
  BrowserTest() {
    view_.setPage(page_.get());
    view_.resize(667, 357);
    view_.show();
  }

  std::string Page(const MapPageData& record) {
    return BuildMapPage(record, 647, 327, {Key, standIn_.ScriptBase().toStdString()});
  }

  // The stand-in's record, or an empty object (with the page's console in the failure).
  QJsonObject StandInRecord() {
    const auto record = test::ReadStandInRecord(*page_);
    EXPECT_TRUE(record.has_value())
        << "initialize() did not run; console: " << page_->Transcript().toStdString();
    return record.value_or(QJsonObject());
  }

  QVariant Eval(const QString& script) {
    const auto value = test::RunScript(*page_, script, 10s);
    EXPECT_TRUE(value.has_value()) << "no answer to " << script.toStdString();
    return value.value_or(QVariant());
  }

  MapStandIn standIn_;
  QWebEngineProfile profile_;  // no storage name: off the record, as in the window
  std::unique_ptr<ConsolePage> page_ = std::make_unique<ConsolePage>(&profile_);
  QWebEngineView view_;
  WebEngineBrowser browser_{view_};
  std::vector<std::string> errors_;
  PageLoader loader_{browser_, [this](const std::string& message) {
                       errors_.push_back(message);
                     }};

  // Loads a page whose script comes from the stand-in, and waits until the
  // browser has fetched that script for it.
  void Load(const std::string& page) {
    const int before = standIn_.PagesServed();
    ASSERT_TRUE(loader_.LoadPageIntoBrowser(page));
    ASSERT_TRUE(test::WaitUntil([&] { return standIn_.PagesServed() > before; }, 20000))
        << "the page never asked for its script";
  }
};

TEST_F(BrowserTest, ThePageDrawsItsMapThroughTheScript) {
  ASSERT_TRUE(standIn_.IsListening());
  ASSERT_TRUE(profile_.isOffTheRecord());

  Load(Page(MakeRecord("55.75,37.61", 19, "Getting GPS coordinates from the tablet")));
  const QJsonObject record = StandInRecord();

  const QJsonObject center = record["setCenter"].toObject();
  EXPECT_EQ(center["point"].toObject(), (QJsonObject{{"lat", 55.75}, {"lng", 37.61}, {"argc", 2}}));
  EXPECT_EQ(center["zoom"].toInt(-100), 19);
  EXPECT_EQ(center["type"].toString(), "G_HYBRID_MAP");
  EXPECT_EQ(record["controls"].toArray(), (QJsonArray{"GLargeMapControl", "GMapTypeControl"}));

  const QJsonArray markers = record["markers"].toArray();
  ASSERT_EQ(markers.size(), 1);
  EXPECT_EQ(markers[0].toObject()["point"].toObject(),
            (QJsonObject{{"lat", 55.75}, {"lng", 37.61}, {"argc", 2}}));
  EXPECT_EQ(markers[0].toObject()["title"].toString(), "GPS: 55.75,37.61");
  EXPECT_EQ(record["overlays"].toArray(), QJsonArray{0});

  const QJsonArray bubbles = record["bubbles"].toArray();
  ASSERT_EQ(bubbles.size(), 1);
  EXPECT_EQ(bubbles[0].toObject()["html"].toString(),
            "Getting GPS coordinates from the tablet<br />Here could be your ad :)<br />"
            "GPS: 55.75,37.61<br />https://example.com/tabletmap<br />");

  EXPECT_EQ(record["maps"].toArray(),
            (QJsonArray{QJsonObject{
                {"canvasId", "map_canvas"}, {"styleWidth", "647px"}, {"styleHeight", "327px"}}}));
  EXPECT_EQ(record["geocoders"].toInt(), 1);
  EXPECT_EQ(Eval("document.getElementById('map_canvas').getBoundingClientRect().width").toInt(),
            647);
  EXPECT_EQ(Eval("document.getElementById('map_canvas').getBoundingClientRect().height").toInt(),
            327);

  ASSERT_EQ(standIn_.Requests().size(), 1U);
  EXPECT_EQ(standIn_.Requests()[0].path, "/maps");
  EXPECT_EQ(standIn_.Requests()[0].query.queryItems(),
            (QList<std::pair<QString, QString>>{
                {"file", "api"}, {"v", "2"}, {"key", QString::fromStdString(Key)}}));
}

// "037.61" passes the tablet's number rule, but a script reads a leading zero
// as the start of a legacy octal literal and fails: the page must still draw.
TEST_F(BrowserTest, CoordinatesWithLeadingZerosStillDrawTheMap) {
  Load(Page(MakeRecord("-00.5,037.61", 19, "t")));
  const QJsonObject record = StandInRecord();
  EXPECT_EQ(record["setCenter"].toObject()["point"].toObject(),
            (QJsonObject{{"lat", -0.5}, {"lng", 37.61}, {"argc", 2}}));
  const QJsonArray markers = record["markers"].toArray();
  ASSERT_EQ(markers.size(), 1);
  EXPECT_EQ(markers[0].toObject()["title"].toString(), "GPS: -0.5,37.61");
}

TEST_F(BrowserTest, TheCyrillicWordsReadBackThroughTheDeclaredCharset) {
  Load(Page(MakeRecord("55.75,37.61", 19, "t")));
  static_cast<void>(StandInRecord());

  EXPECT_EQ(Eval("document.characterSet").toString(), "windows-1251");
  const QString script = Eval("document.scripts[1].text").toString();
  for (const char* word :
       {"Наименование:", "Адрес:", "Тип:", "'Сохранить'", "'Широта: '", "'Долгота: '"}) {
    EXPECT_TRUE(script.contains(QString::fromUtf8(word))) << word;
  }

  // The page's own click handlers: a click on the map places a draggable
  // marker, a click on it opens the form bubble with the Cyrillic labels.
  Eval(
      "GEvent.trigger(__standinObjects.maps[0], 'click', null, new GLatLng(1.5, -2.25));"
      "GEvent.trigger(__standinObjects.markers[1], 'click');");
  const QJsonObject record = StandInRecord();
  const QJsonArray markers = record["markers"].toArray();
  ASSERT_EQ(markers.size(), 2);
  EXPECT_EQ(markers[1].toObject()["point"].toObject(),
            (QJsonObject{{"lat", 1.5}, {"lng", -2.25}, {"argc", 2}}));
  EXPECT_TRUE(markers[1].toObject()["draggable"].toBool());
  const QJsonObject form = record["bubbles"].toArray().last().toObject();
  EXPECT_EQ(form["marker"].toInt(), 1);
  EXPECT_EQ(form["html"].toString(),
            QString::fromUtf8(
                "<table><tr><td>Наименование:</td> <td><input type='text' id='name'/> </td> </tr>"
                "<tr><td>Адрес:</td> <td><input type='text' id='address'/></td> </tr>"
                "<tr><td>Тип:</td></tr><tr><td></td><td><input type='button' value='Сохранить' "
                "onclick='SaveData()'/></td></tr></form>"));
}

TEST_F(BrowserTest, ASecondPageReplacesTheFirstEntirely) {
  Load(Page(MakeRecord("10.5,20.25", 5, "first page")));
  ASSERT_EQ(StandInRecord()["setCenter"].toObject()["zoom"].toInt(), 5);

  Load(Page(MakeRecord("-33.86,151.2", 12, "second page")));
  const QJsonObject record = StandInRecord();

  EXPECT_EQ(record["setCenter"].toObject()["zoom"].toInt(), 12);
  EXPECT_EQ(record["markers"].toArray().size(), 1);
  EXPECT_EQ(record["markers"].toArray()[0].toObject()["title"].toString(), "GPS: -33.86,151.2");
  EXPECT_EQ(record["bubbles"].toArray().size(), 1);
  const QString html = Eval("document.documentElement.outerHTML").toString();
  EXPECT_TRUE(html.contains("second page"));
  EXPECT_FALSE(html.contains("first page"));
  EXPECT_FALSE(html.contains("10.5,20.25"));
  EXPECT_EQ(Eval("document.querySelectorAll('#map_canvas').length").toInt(), 1);
}

TEST_F(BrowserTest, TheLoadedDocumentIsScrolledToItsTopLeftCorner) {
  const std::string tall =
      "<html><body><div id='tall' style='width:4000px;height:4000px'>x</div></body></html>\r";
  ASSERT_TRUE(loader_.LoadPageIntoBrowser(tall));
  ASSERT_TRUE(test::WaitUntil([&] {
    Eval("window.scrollTo(300, 500)");
    return Eval("window.scrollY").toInt() == 500;
  }));

  ASSERT_TRUE(loader_.LoadPageIntoBrowser(tall));
  EXPECT_TRUE(test::WaitUntil([&] {
    return Eval("document.readyState").toString() == "complete" &&
           Eval("document.getElementById('tall') !== null").toBool() &&
           Eval("window.scrollX + ',' + window.scrollY").toString() == "0,0";
  }));
  EXPECT_TRUE(errors_.empty());
}

// Loads that start while earlier ones still wait for their blank document:
// the browser ends up with the page of the last one started, and keeps it.
TEST_F(BrowserTest, LoadsInQuickSuccessionLeaveTheNewestPage) {
  for (int zoom = 0; zoom <= 3; ++zoom) {
    ASSERT_TRUE(
        loader_.LoadPageIntoBrowser(Page(MakeRecord("1,2", zoom, "page " + std::to_string(zoom)))));
  }
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const auto record = test::ReadStandInRecord(*page_, 1s);
        return record && (*record)["setCenter"].toObject()["zoom"].toInt() == 3;
      },
      20000));
  test::Settle(std::chrono::milliseconds(1000));
  EXPECT_EQ(StandInRecord()["setCenter"].toObject()["zoom"].toInt(), 3);
  EXPECT_TRUE(Eval("document.scripts[1].text.indexOf('page 3') > 0").toBool());
  EXPECT_TRUE(errors_.empty());
}

// The next load comes while the page is still loading the last one (its
// script has run, its load has not ended). Qt WebEngine then reports the two
// as one load; the loader must still see its blank page arrive.
TEST_F(BrowserTest, ALoadStartedWhileThePageStillLoadsFinishes) {
  QWebEngineView view;
  auto page = std::make_unique<ConsolePage>(&profile_);
  view.setPage(page.get());
  WebEngineBrowser browser(view);
  PageLoader loader(browser, [](const std::string& message) { ADD_FAILURE() << message; });

  for (int zoom = 1; zoom <= 4; ++zoom) {
    page->messages.clear();
    ASSERT_TRUE(loader.LoadPageIntoBrowser(Page(MakeRecord("1,2", zoom, "t")))) << zoom;
    // Right after initialize(), while the page has not yet reported its end.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return page->Logged(QLatin1String(MapStandIn::InitializedMessage)); }, 20000))
        << "page " << zoom << " never ran";
  }
  const auto record = test::ReadStandInRecord(*page);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["setCenter"].toObject()["zoom"].toInt(), 4);
}

// The message of a failed operation's error; empty when it succeeded.
template <typename T>
std::string ErrorOf(const BrowserResult<T>& result) {
  return result ? std::string() : result.Error().message;
}

TEST_F(BrowserTest, TheAdapterReturnsErrorsForWhatItCannotDo) {
  EXPECT_EQ(ErrorOf(browser_.Navigate("not an address", nullptr)),
            "The map browser cannot open the address \"not an address\".");
  EXPECT_EQ(ErrorOf(browser_.SetDocumentCharset("Windows-1251; evil=1")),
            "The map page's character set \"Windows-1251; evil=1\" is not valid.");
  EXPECT_FALSE(browser_.SetDocumentCharset(""));

  // A view that went away ends every operation with an error, not a crash.
  auto view = std::make_unique<QWebEngineView>();
  WebEngineBrowser orphan(*view);
  view.reset();
  const BrowserResult<bool> hasDocument = orphan.HasDocument();
  ASSERT_TRUE(hasDocument);
  EXPECT_FALSE(hasDocument.Value());
  EXPECT_EQ(ErrorOf(orphan.LoadDocument("x")), "The map browser is no longer available.");
  PageLoader loader(orphan, [](const std::string& message) { ADD_FAILURE() << message; });
  EXPECT_EQ(ErrorOf(loader.LoadPageIntoBrowser("x")), "The map browser is no longer available.");
}

// The cover on a bare view: no picture before a load has ended (there is no
// map to keep), a page's report ends the load after the paint margin, the
// picture then covers the whole view as it grows, and lifting it stops the
// load's timers.
TEST(MapCoverTest, CoversTheViewOnceAMapHasShown) {
  QWebEngineView view;
  view.resize(400, 300);
  view.show();
  auto* cover = new MapCover(view);
  QSignalSpy ended(cover, &MapCover::Ended);
  cover->Cover();
  EXPECT_FALSE(cover->isVisible()) << "a picture of no map";

  QElapsedTimer clock;
  clock.start();
  cover->Start();
  cover->Drawn();
  ASSERT_TRUE(test::WaitUntil([&] { return ended.count() == 1; }, 2000));
  // Qt's coarse timers may fire up to 5 % early.
  EXPECT_GE(clock.elapsed(), MapCover::PaintMargin.count() * 9 / 10);

  cover->Cover();
  EXPECT_TRUE(cover->isVisible());
  EXPECT_EQ(cover->geometry(), view.rect());
  view.resize(500, 320);
  EXPECT_EQ(cover->geometry(), QRect(0, 0, 500, 320));

  cover->Start();
  cover->Drawn();
  cover->Lift();
  EXPECT_FALSE(cover->isVisible());
  test::Settle(MapCover::PaintMargin * 3);
  EXPECT_EQ(ended.count(), 1) << "a lifted cover ended a load";
}

// The map view brings the map back at once when the browser's renderer
// process dies; if the renderer dies again before the next page, the user is
// told once, however often it dies then, and each new page may tell again.
// Each row acts and then says what follows: whether the page is loaded again,
// and how many failures the view has reported so far.
TEST(MapViewTest, ARendererThatDiesIsReplacedAndTheMapShownAgain) {
  MapStandIn standIn;
  ASSERT_TRUE(standIn.IsListening());
  MapView view;
  view.resize(667, 357);
  view.show();
  QSignalSpy failures(&view, &MapView::MapFailed);
  QSignalSpy errors(&view, &MapView::ErrorOccurred);
  QSignalSpy deaths(view.page(), &QWebEnginePage::renderProcessTerminated);
  const auto show = [&](const std::string& center) {
    view.ShowPage(BuildMapPage(test::ExamplePageData(center), 647, 327, standIn.ScriptSource()));
  };
  const auto kill = [&] {
    // A renderer left dead by an earlier row is started again by hand, on
    // the same page: the map view loads nothing itself then.
    if (view.page()->renderProcessPid() <= 0) {
      view.page()->load(QUrl(QStringLiteral("about:blank")));
      ASSERT_TRUE(test::WaitUntil([&] { return view.page()->renderProcessPid() > 0; }, 20000));
    }
    const qsizetype before = deaths.count();
    ASSERT_EQ(::kill(static_cast<pid_t>(view.page()->renderProcessPid()), SIGKILL), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return deaths.count() > before; }, 20000));
  };
  const struct {
    const char* name;
    std::function<void()> act;
    bool loadsAgain;  // the last page is fetched and run again
    int failures;     // messages so far
  } rows[] = {
      {"a first page", [&] { show("55.75,37.61"); }, true, 0},
      {"its renderer dies: the page comes back", kill, true, 0},
      {"it dies again: one message", kill, false, 1},
      {"a third death on one page still gives one message", kill, false, 1},
      {"the next page", [&] { show("10.5,20.25"); }, true, 1},
      {"its renderer dies: the page comes back", kill, true, 1},
      {"a new page whose renderer dies twice gives its own message", kill, false, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int pages = standIn.PagesServed();
    row.act();
    if (row.loadsAgain) {
      ASSERT_TRUE(test::WaitUntil([&] { return standIn.PagesServed() > pages; }, 20000))
          << "the map did not come back";
      ASSERT_TRUE(test::ReadStandInRecord(*view.page()).has_value());
    } else {
      // Time for a reload or a message that must not come.
      ASSERT_TRUE(test::WaitUntil([&] { return failures.count() >= row.failures; }, 20000));
      test::Settle(std::chrono::milliseconds(1000));
      EXPECT_EQ(standIn.PagesServed(), pages);
    }
    EXPECT_EQ(failures.count(), row.failures);
  }
  const auto record = test::ReadStandInRecord(*view.page(), 1s);
  EXPECT_FALSE(record.has_value()) << "the page's renderer is dead";
  EXPECT_EQ(errors.count(), 0);
}

// What the map view shows across refreshes, sampled 20 times a second: once
// a map has drawn, every frame shows a complete map (the old one, then the
// new one), whether the tiles come from the cache or there is no tile
// server at all.
std::string ProviderPage(const std::string& center) {
  return BuildMapPage(test::ExamplePageData(center, 12), 647, 327,
                      {Key, std::string(MapProviderBase)});
}

// Runs the event loop until the view has shown a new map, or for at most
// `timeout`; true when it has. An event loop, not QTest::qWaitFor: Qt
// WebEngine's loads take about a second longer under the latter.
bool WaitShown(MapView& view, std::chrono::milliseconds timeout = 20s) {
  QEventLoop loop;
  bool shown = false;
  QObject::connect(&view, &MapView::MapShown, &loop, [&] {
    shown = true;
    loop.quit();
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  deadline.start(timeout);
  loop.exec();
  return shown;
}

// Shows a page and waits until it has replaced the view's map.
void ShowAndWait(MapView& view, const std::string& page) {
  view.ShowPage(page);
  ASSERT_TRUE(WaitShown(view)) << "no map drawn";
}

QString MarkerTitle(MapView& view) {
  return test::RunScript(*view.page(),
                         QStringLiteral("(function () { var m = document.querySelector("
                                        "'.leaflet-marker-icon'); return m ? m.title : ''; })()"),
                         10s)
      .value_or(QVariant())
      .toString();
}

TEST(MapViewFramesTest, RefreshesNeverShowAnIncompleteMap) {
  test::TileServer tiles(QColor(0x22, 0x8b, 0x22));
  ASSERT_TRUE(tiles.IsListening());
  // Nothing listens at the port of a server that has closed.
  MapProviderSettings noServer = tiles.StreetMap();
  {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    noServer.sources[TileLayer::Street].urlTemplate =
        QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(closed.serverPort());
  }
  const struct {
    const char* name = nullptr;
    MapProviderSettings provider;
    QRgb mapColour = 0;  // the tiles', or Leaflet's bare background
  } rows[] = {
      {"tiles in the cache", tiles.StreetMap(), tiles.Colour().rgb()},
      {"no tile server at all", noServer, qRgb(0xdd, 0xdd, 0xdd)},
  };
  const std::string centers[] = {"55.75,37.61", "55.7501,37.6102"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MapView view(nullptr, row.provider);
    view.resize(667, 357);
    view.show();
    // Both places once, so that their tiles are in the cache.
    for (const std::string& center : centers) {
      ShowAndWait(view, ProviderPage(center));
    }
    const auto probes = test::FindMapProbes(*view.page());
    ASSERT_TRUE(probes.has_value());
    // The grab shows what Qt WebEngine drew: the map, in the expected colour.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return test::IsCompleteMap(view.grab().toImage(), *probes, row.mapColour); }, 20000))
        << "the map never showed";

    std::vector<qint64> incomplete;
    test::FrameSampler sampler(view, [&](qint64 ms, const QImage& frame) {
      if (!test::IsCompleteMap(frame, *probes, row.mapColour)) {
        incomplete.push_back(ms);
      }
    });
    sampler.Start();
    for (int refresh = 0; refresh < 6; ++refresh) {
      const std::string& center = centers[refresh % 2];
      ShowAndWait(view, ProviderPage(center));
      EXPECT_EQ(MarkerTitle(view), QString::fromStdString("GPS: " + center));
      test::Settle(std::chrono::milliseconds(200));
    }
    sampler.Stop();
    EXPECT_GT(sampler.Frames(), 20);
    EXPECT_TRUE(incomplete.empty())
        << incomplete.size() << " incomplete frames of " << sampler.Frames() << ", the first at "
        << (incomplete.empty() ? 0 : incomplete.front()) << " ms";
  }
}

// Shows the view at the window's size with its first map drawn.
void ShowFirstMap(MapView& view) {
  view.resize(667, 357);
  view.show();
  ShowAndWait(view, ProviderPage("55.75,37.61"));
}

// With a tile server that never answers, the old map stays until the bound
// and then the new page shows, its bare map and bubble, never a blank page.
TEST(MapViewFramesTest, ATileServerThatNeverAnswersKeepsTheOldMapUntilTheBound) {
  test::TileServer tiles(QColor(0x22, 0x8b, 0x22), -1);
  ASSERT_TRUE(tiles.IsListening());
  MapView view(nullptr, tiles.StreetMap());
  ShowFirstMap(view);
  test::Settle(std::chrono::milliseconds(200));
  const QImage old = view.grab().toImage();
  struct Sample {
    qint64 ms;
    bool old;
  };
  std::vector<Sample> samples;
  test::FrameSampler sampler(view, [&](qint64 ms, const QImage& frame) {
    samples.push_back({ms, frame == old});
  });
  QElapsedTimer clock;
  sampler.Start();
  clock.start();
  view.ShowPage(ProviderPage("-33.86,151.2"));
  ASSERT_TRUE(WaitShown(view));
  const qint64 shownAt = clock.elapsed();
  test::Settle(std::chrono::milliseconds(300));
  sampler.Stop();

  // The bound is 3 s.
  EXPECT_GE(shownAt, 2700);
  EXPECT_LE(shownAt, 5000);
  EXPECT_EQ(MarkerTitle(view), QStringLiteral("GPS: -33.86,151.2"));
  // Until then the old map; after it the new one. The frames within a
  // sampling period of the change may show either.
  int before = 0;
  int after = 0;
  for (const Sample& sample : samples) {
    if (sample.ms < shownAt - 60) {
      ++before;
      EXPECT_TRUE(sample.old) << "at " << sample.ms << " ms";
    } else if (sample.ms > shownAt + 100) {
      ++after;
      EXPECT_FALSE(sample.old) << "at " << sample.ms << " ms";
    }
  }
  EXPECT_GT(before, 20);
  EXPECT_GT(after, 0);
  EXPECT_GT(tiles.Requests(), 0);
}

// Pages that never draw (their tile server never answers) coming faster than
// the bound, one every 100 ms, then 500 ms, then 1 s: a page that comes while
// another loads waits for it, so the map on screen is renewed each time the
// bound passes, with the newest page, and every frame shows a map, never a
// blank document. Each picture stays up while pages keep coming, until the
// bound of the load under it.
TEST(MapViewFramesTest, AStreamOfPagesThatNeverDrawRenewsTheMapAtEachBound) {
  test::TileServer tiles(QColor(0x22, 0x8b, 0x22), -1);
  ASSERT_TRUE(tiles.IsListening());
  MapView view(nullptr, tiles.StreetMap());
  ShowFirstMap(view);
  const auto probes = test::FindMapProbes(*view.page());
  ASSERT_TRUE(probes.has_value());
  const QRgb bareMap = qRgb(0xdd, 0xdd, 0xdd);  // Leaflet's background without tiles

  struct Shown {
    qint64 ms;
    std::chrono::milliseconds interval;  // of the pages coming then
  };
  std::vector<Shown> shown;
  std::vector<qint64> blank;
  QElapsedTimer clock;
  QTimer stream;
  QObject::connect(&view, &MapView::MapShown, [&] {
    shown.push_back({clock.elapsed(), std::chrono::milliseconds(stream.interval())});
  });
  test::FrameSampler sampler(view, [&](qint64 ms, const QImage& frame) {
    if (!test::IsCompleteMap(frame, *probes, bareMap)) {
      blank.push_back(ms);
    }
  });
  int pages = 0;
  QString newest;
  QObject::connect(&stream, &QTimer::timeout, [&] {
    ++pages;
    newest = QStringLiteral("%1,37.61").arg(10 + pages);
    view.ShowPage(ProviderPage(newest.toStdString()));
  });
  clock.start();
  sampler.Start();
  for (const auto interval : {100ms, 500ms, 1000ms}) {
    stream.start(interval);
    test::Settle(6500ms);
  }
  stream.stop();
  const qint64 streamEnd = clock.elapsed();
  const QString lastPage = newest;
  // The load under way ends, then the page that waited for it.
  for (int i = 0; i < 3 && WaitShown(view, 4s); ++i) {
  }
  sampler.Stop();

  // The first picture went up with the first page. Each is still up 2.5 s
  // after it went up (when the map before was shown), and gone by 5 s.
  ASSERT_GE(shown.size(), 6U) << "the map was not renewed while pages came";
  qint64 coveredSince = 0;
  for (const Shown& map : shown) {
    if (coveredSince < streamEnd) {
      SCOPED_TRACE(testing::Message() << "pages every " << map.interval.count() << " ms");
      EXPECT_GE(map.ms - coveredSince, 2500) << "shown at " << map.ms << " ms";
      EXPECT_LE(map.ms - coveredSince, 5000) << "shown at " << map.ms << " ms";
    }
    coveredSince = map.ms;
  }
  EXPECT_TRUE(blank.empty()) << blank.size() << " frames without a map of " << sampler.Frames()
                             << ", the first at " << (blank.empty() ? 0 : blank.front()) << " ms";
  EXPECT_EQ(MarkerTitle(view), QStringLiteral("GPS: ") + lastPage);
}

// A "drawn" report belongs to one load. Tiles that take 150 ms each, two at
// a time (about 0.6 s a page): a page under
// the picture, and a newer one given while it loads. The older page's map
// is shown when its own tiles have drawn, well before the bound; the newer
// page then loads under a fresh picture, which stays until the newer page's
// own tiles have drawn, however soon after the older page's report.
TEST(MapViewFramesTest, ADrawnReportEndsOnlyItsOwnLoad) {
  test::TileServer tiles(QColor(0x22, 0x8b, 0x22), 150);
  ASSERT_TRUE(tiles.IsListening());
  MapView view(nullptr, tiles.StreetMap());
  ShowFirstMap(view);
  auto* cover = view.findChild<QLabel*>(QStringLiteral("wbCover"));
  ASSERT_NE(cover, nullptr);
  std::vector<qint64> shown;
  QElapsedTimer clock;
  QObject::connect(&view, &MapView::MapShown, [&] { shown.push_back(clock.elapsed()); });
  clock.start();
  view.ShowPage(ProviderPage("-33.86,151.2"));
  test::Settle(300ms);
  view.ShowPage(ProviderPage("10.5,20.25"));
  ASSERT_TRUE(test::WaitUntil([&] { return shown.size() >= 2; }, 20000));
  // The older page's own tiles: shown before the 3 s bound.
  EXPECT_LT(shown[0], 2500);
  // The newer one waited for its own tiles, under its own picture.
  EXPECT_GE(shown[1] - shown[0], 300);
  EXPECT_FALSE(cover->isVisible());
  EXPECT_EQ(MarkerTitle(view), QStringLiteral("GPS: 10.5,20.25"));
}

// Shows a first map, then a page centred at 10.5,20.25 that loads under the
// picture of it from a tile server that never answers (the view's), and
// returns the picture once the page's marker is there: the page exists, but
// is not drawn. Null when any of that did not happen.
QLabel* PageWaitingUnderThePicture(MapView& view) {
  ShowFirstMap(view);
  if (!QTest::qWaitForWindowExposed(&view)) {
    return nullptr;
  }
  auto* cover = view.findChild<QLabel*>(QStringLiteral("wbCover"));
  if (cover == nullptr) {
    return nullptr;
  }
  view.ShowPage(ProviderPage("10.5,20.25"));
  if (!cover->isVisible() ||
      !test::WaitUntil([&] { return MarkerTitle(view) == QStringLiteral("GPS: 10.5,20.25"); },
                       10000)) {
    return nullptr;
  }
  return cover;
}

// A click on the picture of the old map, while the next page waits under it
// for a tile server that never answers, leaves the picture up (the page
// under it is not drawn) and is held; when the bound shows the page, the
// click reaches it: its zoom-in button zooms the map and the view reports
// the zoom. The click comes through the window, as the user's does.
TEST(MapViewFramesTest, AClickOnThePictureReachesTheMapUnderItWhenItShows) {
  test::TileServer tiles(QColor(0x22, 0x8b, 0x22), -1);
  ASSERT_TRUE(tiles.IsListening());
  MapView view(nullptr, tiles.StreetMap());
  QSignalSpy zooms(&view, &MapView::ZoomChosen);
  QLabel* cover = PageWaitingUnderThePicture(view);
  ASSERT_NE(cover, nullptr) << "no page waits under the picture";
  const auto zoomIn =
      test::ElementPoint(*view.page(), QStringLiteral("a[title=\"Zoom In\"]"), 0.5, 0.5, 10s);
  ASSERT_TRUE(zoomIn.has_value());
  ASSERT_TRUE(cover->isVisible()) << "the bound passed before the click";
  QTest::mouseClick(view.windowHandle(), Qt::LeftButton, Qt::NoModifier, *zoomIn);
  test::Settle(std::chrono::milliseconds(300));
  EXPECT_TRUE(cover->isVisible()) << "the click lifted the picture off an undrawn page";
  EXPECT_EQ(zooms.count(), 0) << "the click reached the page under the picture";
  ASSERT_TRUE(test::WaitUntil([&] { return zooms.count() > 0; }, 10000)) << "the click was lost";
  EXPECT_FALSE(cover->isVisible());
  EXPECT_EQ(zooms.first().first().toInt(), 13);
  EXPECT_EQ(test::RunScript(*view.page(), QStringLiteral("map.getZoom()"), 10s)
                .value_or(QVariant())
                .toInt(),
            13);
}

// A drag that starts on the picture of the old map, while the next page
// waits under it for a tile server that never answers: the picture stays up
// over the undrawn page and the drag is held; when the bound shows the page,
// the drag reaches it, and the new map is seen moved as far as the mouse
// went, even though the mouse is released as the page shows.
TEST(MapViewFramesTest, ADragThatStartsOnThePictureMovesTheNewMapWhenItShows) {
  test::TileServer tiles(QColor(0x22, 0x8b, 0x22), -1);
  ASSERT_TRUE(tiles.IsListening());
  MapView view(nullptr, tiles.StreetMap());
  QLabel* cover = PageWaitingUnderThePicture(view);
  ASSERT_NE(cover, nullptr) << "no page waits under the picture";
  const auto markerAt = [&] {
    return test::ElementPoint(*view.page(), QStringLiteral(".leaflet-marker-icon"), 0.5, 0.5, 10s);
  };
  const auto before = markerAt();
  ASSERT_TRUE(before.has_value());
  const QImage picture = view.grab().toImage();
  ASSERT_TRUE(cover->isVisible()) << "the bound passed before the press";

  const QPoint from(460, 270);  // on the map, off its marker, bubble and controls
  QTest::mouseMove(view.windowHandle(), from);
  QTest::mousePress(view.windowHandle(), Qt::LeftButton, Qt::NoModifier, from);
  for (int step = 1; step <= 10; ++step) {
    QTest::mouseMove(view.windowHandle(), from - QPoint(15 * step, 0));
    test::Settle(20ms);
  }
  EXPECT_TRUE(cover->isVisible()) << "the drag lifted the picture off an undrawn page";
  const auto held = markerAt();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->x(), before->x()) << "the drag reached the page under the picture";
  ASSERT_TRUE(test::WaitUntil([&] { return !cover->isVisible(); }, 10000))
      << "the picture stayed past its bound";
  // Released as the page shows, while the held moves still reach it: the
  // release ends the drag after them.
  QTest::mouseRelease(view.windowHandle(), Qt::LeftButton, Qt::NoModifier, from - QPoint(150, 0));
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        const auto now = markerAt();
        return now && before->x() - now->x() > 100;
      },
      10000))
      << "the held drag did not move the new map";
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        return !test::RunScript(
                    *view.page(),
                    QStringLiteral("document.body.classList.contains('leaflet-dragging')"), 10s)
                    .value_or(QVariant(true))
                    .toBool();
      },
      10000))
      << "the release did not end the drag";
  EXPECT_NE(view.grab().toImage(), picture) << "the drag is not seen";
}

// The channel from the page to the view. Only the built-in provider's script
// speaks on it: a map script from another server logs the channel's lines
// (a zoom, a map type, "drawn" with the load's own number) and nothing
// follows: no zoom is reported, the next page's preferences carry no type,
// and the picture over the next page stays until the bound.
TEST(MapViewChannelTest, OnlyTheBuiltInProvidersScriptSpeaksToTheView) {
  MapStandIn standIn;
  ASSERT_TRUE(standIn.IsListening());
  standIn.SetScriptTail(
      "\n(function () { var load = window.tabletmapMapPreferences.load;"
      " console.info('tabletmap:zoom 5 ' + load);"
      " console.info('tabletmap:maptype satellite ' + load);"
      " setTimeout(function () { console.info('tabletmap:drawn ' + load);"
      " window.__told = load; }, 300); })();\n");
  MapView view;
  view.resize(667, 357);
  view.show();
  QSignalSpy zooms(&view, &MapView::ZoomChosen);
  const auto page = [&](const std::string& center) {
    return BuildMapPage(test::ExamplePageData(center, 12), 647, 327, standIn.ScriptSource());
  };
  ShowAndWait(view, page("55.75,37.61"));
  QElapsedTimer clock;
  clock.start();
  view.ShowPage(page("10.5,20.25"));
  ASSERT_TRUE(WaitShown(view));
  EXPECT_GE(clock.elapsed(), 2500) << "a line from another script took the picture away";
  EXPECT_EQ(test::RunScript(*view.page(), QStringLiteral("window.__told"), 10s)
                .value_or(QVariant())
                .toInt(),
            2)
      << "the page did not log its lines";
  EXPECT_FALSE(test::RunScript(*view.page(),
                               QStringLiteral("'mapType' in window.tabletmapMapPreferences"), 10s)
                   .value_or(QVariant(true))
                   .toBool());
  EXPECT_EQ(zooms.count(), 0);
}

// Only the three map types the view knows reach the next page: a map-type
// line from the built-in layer with an unknown word, or one that would end
// the preferences script's quote, is dropped, and the type picked before
// stays.
TEST(MapViewChannelTest, OnlyTheThreeMapTypesReachTheNextPage) {
  test::TileServer tiles(QColor(0x22, 0x8b, 0x22));
  ASSERT_TRUE(tiles.IsListening());
  // Imagery too, so that the map offers its three types.
  MapProviderSettings provider = tiles.StreetMap();
  provider.sources[TileLayer::Imagery] = provider.sources[TileLayer::Street];
  provider.sources[TileLayer::Labels] = provider.sources[TileLayer::Street];
  MapView view(nullptr, provider);
  ShowFirstMap(view);
  // The layer's own buttons tell the view the type's key; the keys of two
  // types are changed first, so the layer tells words that are not types.
  const auto clicked = test::RunScript(
      *view.page(),
      QStringLiteral("(function () { var types = map.getMapTypes();"
                     " var buttons = document.querySelectorAll('.tabletmap-maptypes a');"
                     " if (types.length !== 3 || buttons.length !== 3) { return false; }"
                     " buttons[1].click();"
                     " types[0]._key = 'terrain'; buttons[0].click();"
                     " types[2]._key = \"x'});window.__injected=1;({y:'\"; buttons[2].click();"
                     " return true; })()"),
      10s);
  ASSERT_TRUE(clicked.value_or(QVariant()).toBool()) << "the map offers no three types";
  ShowAndWait(view, ProviderPage("10.5,20.25"));
  EXPECT_EQ(
      test::RunScript(*view.page(), QStringLiteral("window.tabletmapMapPreferences.mapType"), 10s)
          .value_or(QVariant())
          .toString(),
      QStringLiteral("satellite"));
  EXPECT_FALSE(test::RunScript(*view.page(), QStringLiteral("window.__injected === 1"), 10s)
                   .value_or(QVariant(true))
                   .toBool());
}

}  // namespace
}  // namespace tabletmap
