// The channel between the map layer and the view, without a page: which
// console lines become which signals, and the preferences script the view
// hands the next documents.
#include "map/mapchannel.h"

#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <limits>

namespace tabletmap {
namespace {

// The address of the built-in layer's script, which the page's console
// gives as the line's source.
const QUrl LayerScript(QStringLiteral("tabletmap://maps/maps?file=api&v=2&key=k"));

// What the channel made of the lines it heard, one text per signal.
class Heard {
 public:
  // Connects one lambda to each signal the channel can give; each appends one text, so a line the
  // channel drops leaves the list empty.
  explicit Heard(MapChannel& channel) {
    QObject::connect(&channel, &MapChannel::Drawn,
                     [this](quint64 load) { signals_ << QStringLiteral("drawn %1").arg(load); });
    QObject::connect(&channel, &MapChannel::ZoomChosen,
                     [this](int level) { signals_ << QStringLiteral("zoom %1").arg(level); });
    QObject::connect(&channel, &MapChannel::MapTypePicked, [this](const QString& type) {
      signals_ << QStringLiteral("maptype %1").arg(type);
    });
    QObject::connect(&channel, &MapChannel::Ready,
                     [this](quint64 load) { signals_ << QStringLiteral("ready %1").arg(load); });
    QObject::connect(&channel, &MapChannel::TrailShown, [this](bool shown) {
      signals_ << (shown ? QStringLiteral("trail shown") : QStringLiteral("trail hidden"));
    });
    QObject::connect(&channel, &MapChannel::TrailCleared,
                     [this] { signals_ << QStringLiteral("trail cleared"); });
  }
  // Joins the texts with '|', so two signals from one line would read like "zoom 5|maptype
  // hybrid"; every row below expects at most one text.
  [[nodiscard]] QString Text() const { return signals_.join(QLatin1Char('|')); }

 private:
  // One entry per signal, in the order the channel gave them.
  QStringList signals_;
};

// Each row runs on a fresh channel, so a map type or trail view told by one row cannot leak into
// the next.
TEST(MapChannelTest, OnlyTheLayersLinesInTheTablesWordsBecomeSignals) {
  const struct {
    const char* name;
    const char* line;
    // A null source means the line came from LayerScript, the built-in layer; an empty string
    // gives an empty QUrl, which is the "no source" row.
    const char* source;
    // The text Heard should give; the rows that expect no signal keep it empty.
    const char* heard;  // empty: dropped
  } rows[] = {
      {"drawn", "tabletmap:drawn 7", nullptr, "drawn 7"},
      {"the lowest zoom", "tabletmap:zoom 0 1", nullptr, "zoom 0"},
      {"the highest zoom", "tabletmap:zoom 19 1", nullptr, "zoom 19"},
      {"a map type", "tabletmap:maptype hybrid 2", nullptr, "maptype hybrid"},
      {"ready", "tabletmap:ready 4", nullptr, "ready 4"},
      {"the trail hidden", "tabletmap:trail hidden 2", nullptr, "trail hidden"},
      {"the trail shown", "tabletmap:trail shown 2", nullptr, "trail shown"},
      {"the trail cleared", "tabletmap:trailcleared 2", nullptr, "trail cleared"},
      {"a trail view the layer does not know", "tabletmap:trail dimmed 2", nullptr, ""},
      {"a cleared trail with a field", "tabletmap:trailcleared all 2", nullptr, ""},
      {"a call, which only the view makes", "tabletmap:live 55.75 37.61 0 2", nullptr, ""},
      {"from a leaflet file of the provider", "tabletmap:drawn 3",
       "tabletmap://maps/leaflet/leaflet.css", "drawn 3"},
      {"a zoom above the highest", "tabletmap:zoom 20 1", nullptr, ""},
      {"a zoom below the lowest", "tabletmap:zoom -1 1", nullptr, ""},
      {"a zoom that is no number", "tabletmap:zoom five 1", nullptr, ""},
      {"a map type the layer does not know", "tabletmap:maptype terrain 2", nullptr, ""},
      {"a map type ending a quote", "tabletmap:maptype x'});window.y=1;({z:' 2", nullptr, ""},
      {"a map type in capitals", "tabletmap:maptype Hybrid 2", nullptr, ""},
      {"no load", "tabletmap:drawn", nullptr, ""},
      {"a zoom without its load", "tabletmap:zoom 5", nullptr, ""},
      {"a load that is no number", "tabletmap:drawn undefined", nullptr, ""},
      {"load 0, which no load has", "tabletmap:drawn 0", nullptr, ""},
      {"a word too many", "tabletmap:drawn 3 4", nullptr, ""},
      {"two spaces", "tabletmap:zoom  5 1", nullptr, ""},
      {"a message not in the table", "tabletmap:pan 1 2", nullptr, ""},
      {"a preference, which only the view sends", "tabletmap:load 3", nullptr, ""},
      {"a preference with its field and a load", "tabletmap:load 3 3", nullptr, ""},
      {"nothing after the prefix", "tabletmap:", nullptr, ""},
      {"no prefix", "drawn 3", nullptr, ""},
      {"the prefix in capitals", "TABLETMAP:drawn 3", nullptr, ""},
      {"another server's script", "tabletmap:drawn 3", "http://127.0.0.1:8080/maps", ""},
      {"another host of the scheme", "tabletmap:drawn 3", "tabletmap://elsewhere/maps", ""},
      {"the host under another scheme", "tabletmap:drawn 3", "https://maps/maps", ""},
      {"the page's own script", "tabletmap:drawn 3", "about:blank", ""},
      {"no source", "tabletmap:drawn 3", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new channel and listener for each row: the channel keeps the last choices it heard, and
    // the listener its list.
    MapChannel channel;
    const Heard heard(channel);
    // Hear takes the console line and its source address together, so the source alone decides a
    // row like "another server's script", whose line is otherwise a valid one.
    channel.Hear(QString::fromUtf8(row.line),
                 row.source == nullptr ? LayerScript : QUrl(QString::fromUtf8(row.source)));
    // An empty expectation matches the empty join of a list with no texts.
    EXPECT_EQ(heard.Text(), QString::fromUtf8(row.heard));
  }
}

// The preferences carry the load's number, and the last map type and trail
// view the layer told, once one is told: a line the channel drops changes
// nothing.
TEST(MapChannelTest, ThePreferencesCarryTheLoadAndTheLastChoicesTold) {
  MapChannel channel;
  const LivePicture none;
  // Before the channel has heard any choice, the script carries only the load and an empty trail,
  // with no mapType or trailView key at all.
  EXPECT_EQ(channel.PreferencesScript(1, none),
            "window.tabletmapMapPreferences = Object.freeze({load: 1, trail: []});");
  // Satellite is kept. The next two lines are dropped: terrain is not a type the channel takes,
  // and hybrid comes from another source. The check at 114 shows satellite still in place.
  channel.Hear(QStringLiteral("tabletmap:maptype satellite 1"), LayerScript);
  channel.Hear(QStringLiteral("tabletmap:maptype terrain 1"), LayerScript);
  channel.Hear(QStringLiteral("tabletmap:maptype hybrid 1"), QUrl(QStringLiteral("https://x/")));
  // A trail line sets trailView, which the script writes after mapType.
  channel.Hear(QStringLiteral("tabletmap:trail hidden 1"), LayerScript);
  EXPECT_EQ(channel.PreferencesScript(2, none),
            "window.tabletmapMapPreferences = Object.freeze({load: 2, mapType: 'satellite', "
            "trailView: 'hidden', trail: []});");
  // A later line the channel accepts replaces the earlier choice: street and shown replace
  // satellite and hidden.
  channel.Hear(QStringLiteral("tabletmap:maptype street 2"), LayerScript);
  channel.Hear(QStringLiteral("tabletmap:trail shown 2"), LayerScript);
  EXPECT_EQ(channel.PreferencesScript(3, none),
            "window.tabletmapMapPreferences = Object.freeze({load: 3, mapType: 'street', "
            "trailView: 'shown', trail: []});");
}

// The live position and the trail reach the layer as numbers only: in the
// preferences of a new page, and in calls to the page on screen. A number
// that is not a place on the earth is left out, whatever it is.
TEST(MapChannelTest, TheLivePositionAndTrailAreWrittenAsNumbersOnly) {
  MapChannel channel;
  // Going by the scripts below, the fields are the live position, its flag, and the trail as pairs
  // of point and flag; in the test at 143 a fourth true field turns extendTrail into restartTrail.
  const LivePicture live{
      GeoPoint{55.75, -37.125}, false, {{{55.75, 37.61}, true}, {{-55.5, 179.9999999}, false}}};
  // Each coordinate is written with seven decimals and each flag as 1 or 0. So -37.125 reads
  // -37.1250000, and 179.9999999 is kept to its last digit.
  EXPECT_EQ(channel.PreferencesScript(4, live),
            "window.tabletmapMapPreferences = Object.freeze({load: 4, live: {latitude: "
            "55.7500000, longitude: -37.1250000, stale: 0}, trail: "
            "[55.7500000,37.6100000,1,-55.5000000,179.9999999,0]});");
  // CallScript puts the live call and the trail call one after the other, each ending in ';', with
  // nothing between them.
  EXPECT_EQ(channel.CallScript(4, live),
            "window.tabletmapLayer.live(4, 55.7500000, -37.1250000, 0);"
            "window.tabletmapLayer.extendTrail(4, "
            "[55.7500000,37.6100000,1,-55.5000000,179.9999999,0]);");
  // An empty trail that does not start again gives no trail call, only the live call.
  EXPECT_EQ(channel.CallScript(5, LivePicture{GeoPoint{1, 2}, true, {}}),
            "window.tabletmapLayer.live(5, 1.0000000, 2.0000000, 1);");
  // With no position and no trail, CallScript returns an empty string rather than a script with no
  // calls.
  EXPECT_EQ(channel.CallScript(5, LivePicture{}), "");
  // A trail that starts again, with points or none.
  EXPECT_EQ(channel.CallScript(5, LivePicture{GeoPoint{1, 2}, false, {{{3, 4}, true}}, true}),
            "window.tabletmapLayer.live(5, 1.0000000, 2.0000000, 0);"
            "window.tabletmapLayer.restartTrail(5, [3.0000000,4.0000000,1]);");
  // With no position the live call is left out, but a trail that starts again is still sent, even
  // with no points.
  EXPECT_EQ(channel.CallScript(5, LivePicture{std::nullopt, true, {}, true}),
            "window.tabletmapLayer.restartTrail(5, []);");
  // The earth's edges are on it.
  EXPECT_EQ(
      channel.CallScript(
          5, LivePicture{GeoPoint{-90, -180}, false, {{{-90, -180}, true}, {{90, 180}, false}}}),
      "window.tabletmapLayer.live(5, -90.0000000, -180.0000000, 0);"
      "window.tabletmapLayer.extendTrail(5, "
      "[-90.0000000,-180.0000000,1,90.0000000,180.0000000,0]);");

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Each row puts a bad value in only one coordinate, so any one coordinate off the earth drops
  // the whole point.
  const struct {
    const char* name = nullptr;
    GeoPoint at;
  } offTheEarth[] = {
      {"not a number", {nan, 37.61}},
      {"infinite", {55.75, -infinity}},
      {"past the pole", {90.5, 37.61}},
      {"past the date line", {55.75, 1e300}},
  };
  for (const auto& row : offTheEarth) {
    SCOPED_TRACE(row.name);
    // The bad point is both the live position and the first trail point. Only the trail point (1,
    // 2) survives, so the live call and the live key both disappear, and the trail keeps one point
    // with its flag.
    const LivePicture hostile{row.at, false, {{row.at, true}, {{1, 2}, false}}};
    EXPECT_EQ(channel.CallScript(6, hostile),
              "window.tabletmapLayer.extendTrail(6, [1.0000000,2.0000000,0]);");
    // The preferences leave out the live key entirely and keep the same one-point trail.
    EXPECT_EQ(channel.PreferencesScript(6, hostile),
              "window.tabletmapMapPreferences = Object.freeze({load: 6, "
              "trail: [1.0000000,2.0000000,0]});");
  }
}

}  // namespace
}  // namespace tabletmap
