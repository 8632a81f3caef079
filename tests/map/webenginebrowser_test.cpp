// The page loader on the real Qt WebEngine: pages built from records, whose
// script comes from a loopback stand-in that records what the page did.
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "map/browser.h"
#include "map/mappage.h"
#include "map/webenginebrowser.h"
#include "mapstandin.h"

namespace tabletmap {
namespace {

using namespace std::chrono_literals;
using test::ConsolePage;
using test::MapStandIn;

const std::string kKey =
    "Key0123456789-_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefg";

tdata MakeRecord(const std::string& center, int zoom, const std::string& title) {
  tdata record;
  record.Zoom = zoom;
  record.Title = title;
  record.Center = center;
  record.Note = "Here could be your ad :)";
  record.Link = "https://example.com/tabletmap";
  return record;
}

class BrowserTest : public testing::Test {
 protected:
  BrowserTest() {
    view_.setPage(page_.get());
    view_.resize(667, 357);
    view_.show();
  }

  std::string Page(const tdata& record) {
    return BuildMapPage(record, 647, 327, {kKey, standIn_.scriptBase().toStdString()});
  }

  // The stand-in's record, or an empty object (with the page's console in the failure).
  QJsonObject StandInRecord() {
    const auto record = test::ReadStandInRecord(*page_);
    EXPECT_TRUE(record.has_value()) << "initialize() did not run; console: "
                                    << page_->messages.join(QStringLiteral(" | ")).toStdString();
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
};

TEST_F(BrowserTest, ThePageDrawsItsMapThroughTheScript) {
  ASSERT_TRUE(standIn_.isListening());
  ASSERT_TRUE(profile_.isOffTheRecord());

  LoadPageIntoBrowser(
      Page(MakeRecord("55.75,37.61", 19, "Getting GPS coordinates from the tablet")), browser_);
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

  ASSERT_EQ(standIn_.requests().size(), 1U);
  EXPECT_EQ(standIn_.requests()[0].path, "/maps");
  EXPECT_EQ(standIn_.requests()[0].query.queryItems(),
            (QList<std::pair<QString, QString>>{
                {"file", "api"}, {"v", "2"}, {"key", QString::fromStdString(kKey)}}));
}

// "037.61" passes the tablet's number rule, but a script reads a leading zero
// as the start of a legacy octal literal and fails: the page must still draw.
TEST_F(BrowserTest, CoordinatesWithLeadingZerosStillDrawTheMap) {
  LoadPageIntoBrowser(Page(MakeRecord("-00.5,037.61", 19, "t")), browser_);
  const QJsonObject record = StandInRecord();
  EXPECT_EQ(record["setCenter"].toObject()["point"].toObject(),
            (QJsonObject{{"lat", -0.5}, {"lng", 37.61}, {"argc", 2}}));
  const QJsonArray markers = record["markers"].toArray();
  ASSERT_EQ(markers.size(), 1);
  EXPECT_EQ(markers[0].toObject()["title"].toString(), "GPS: -0.5,37.61");
}

TEST_F(BrowserTest, TheCyrillicWordsReadBackThroughTheDeclaredCharset) {
  LoadPageIntoBrowser(Page(MakeRecord("55.75,37.61", 19, "t")), browser_);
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
  LoadPageIntoBrowser(Page(MakeRecord("10.5,20.25", 5, "first page")), browser_);
  ASSERT_EQ(StandInRecord()["setCenter"].toObject()["zoom"].toInt(), 5);

  LoadPageIntoBrowser(Page(MakeRecord("-33.86,151.2", 12, "second page")), browser_);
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
      "<html><body><div style='width:4000px;height:4000px'>x</div></body></html>\r";
  LoadPageIntoBrowser(tall, browser_);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    Eval("window.scrollTo(300, 500)");
    return Eval("window.scrollY").toInt() == 500;
  }));

  LoadPageIntoBrowser(tall, browser_);
  // The adapter follows the loaded document to its end, where it scrolls.
  EXPECT_TRUE(QTest::qWaitFor([&] { return browser_.ReadyState() == Browser::Complete; }));
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return Eval("document.readyState").toString() == "complete" &&
           Eval("window.scrollX + ',' + window.scrollY").toString() == "0,0";
  }));
}

// Each tick of a zero-interval timer starts a further load while the earlier
// ones wait; the browser ends up with the page of the last one started.
TEST_F(BrowserTest, NestedLoadsLeaveTheNewestPage) {
  int started = 0;
  int finished = 0;
  QTimer tick;
  tick.setInterval(0);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (started == 3) {
      tick.stop();
      return;
    }
    const int zoom = ++started;
    LoadPageIntoBrowser(Page(MakeRecord("1,2", zoom, "page " + std::to_string(zoom))), browser_);
    ++finished;
  });
  tick.start();
  LoadPageIntoBrowser(Page(MakeRecord("1,2", 0, "page 0")), browser_);

  ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 3; }, 20000));
  EXPECT_EQ(StandInRecord()["setCenter"].toObject()["zoom"].toInt(), 3);
  EXPECT_TRUE(Eval("document.title").isValid());
  EXPECT_EQ(Eval("document.scripts[1].text.indexOf('page 3')").toInt() > 0, true);
}

// The next load comes while the page is still loading the last one (its
// script has run, its load has not ended). Qt WebEngine then reports the two
// as one load; the loader must still see its blank page arrive.
TEST_F(BrowserTest, ALoadStartedWhileThePageStillLoadsFinishes) {
  auto view = std::make_unique<QWebEngineView>();
  auto page = std::make_unique<ConsolePage>(&profile_);
  view->setPage(page.get());
  WebEngineBrowser browser(*view);
  // Ends a hung load with an error instead of a test that never returns.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] { view.reset(); });
  watchdog.start(30000);

  for (int zoom = 1; zoom <= 4; ++zoom) {
    page->messages.clear();
    ASSERT_NO_THROW(LoadPageIntoBrowser(Page(MakeRecord("1,2", zoom, "t")), browser)) << zoom;
    // Right after initialize(), while the page has not yet reported its end.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page->messages.contains(QLatin1String(MapStandIn::kInitializedMessage)); }));
  }
  watchdog.stop();
  const auto record = test::ReadStandInRecord(*page);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["setCenter"].toObject()["zoom"].toInt(), 4);
}

TEST_F(BrowserTest, TheAdapterRaisesErrorsForWhatItCannotDo) {
  EXPECT_THROW(browser_.Navigate("not an address"), BrowserError);
  EXPECT_THROW(browser_.SetDocumentCharset("Windows-1251; evil=1"), BrowserError);
  EXPECT_THROW(browser_.SetDocumentCharset(""), BrowserError);

  browser_.Navigate("about:blank");
  EXPECT_EQ(browser_.ReadyState(), Browser::Loading) << "the state must drop at once";

  // A view that went away ends every operation with an error, not a crash.
  auto view = std::make_unique<QWebEngineView>();
  WebEngineBrowser orphan(*view);
  view.reset();
  EXPECT_THROW(static_cast<void>(orphan.ReadyState()), BrowserError);
  EXPECT_FALSE(orphan.HasDocument());
  EXPECT_THROW(LoadPageIntoBrowser("x", orphan), BrowserError);
}

}  // namespace
}  // namespace tabletmap
