// The channel between the map layer and the view, without a page: which
// console lines become which signals, and the preferences script the view
// hands the next documents.
#include "map/mapchannel.h"

#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

namespace tabletmap {
namespace {

// The address of the built-in layer's script, which the page's console
// gives as the line's source.
const QUrl LayerScript(QStringLiteral("tabletmap://maps/maps?file=api&v=2&key=k"));

// What the channel made of the lines it heard, one text per signal.
class Heard {
 public:
  explicit Heard(MapChannel& channel) {
    QObject::connect(&channel, &MapChannel::Drawn,
                     [this](quint64 load) { signals_ << QStringLiteral("drawn %1").arg(load); });
    QObject::connect(&channel, &MapChannel::ZoomChosen,
                     [this](int level) { signals_ << QStringLiteral("zoom %1").arg(level); });
    QObject::connect(&channel, &MapChannel::MapTypePicked, [this](const QString& type) {
      signals_ << QStringLiteral("maptype %1").arg(type);
    });
  }
  [[nodiscard]] QString Text() const { return signals_.join(QLatin1Char('|')); }

 private:
  QStringList signals_;
};

TEST(MapChannelTest, OnlyTheLayersLinesInTheTablesWordsBecomeSignals) {
  const struct {
    const char* name;
    const char* line;
    const char* source;
    const char* heard;  // empty: dropped
  } rows[] = {
      {"drawn", "tabletmap:drawn 7", nullptr, "drawn 7"},
      {"the lowest zoom", "tabletmap:zoom 0 1", nullptr, "zoom 0"},
      {"the highest zoom", "tabletmap:zoom 19 1", nullptr, "zoom 19"},
      {"a map type", "tabletmap:maptype hybrid 2", nullptr, "maptype hybrid"},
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
    MapChannel channel;
    const Heard heard(channel);
    channel.Hear(QString::fromUtf8(row.line),
                 row.source == nullptr ? LayerScript : QUrl(QString::fromUtf8(row.source)));
    EXPECT_EQ(heard.Text(), QString::fromUtf8(row.heard));
  }
}

// The preferences carry the load's number, and the last map type the layer
// told, once one is told: a line the channel drops changes nothing.
TEST(MapChannelTest, ThePreferencesCarryTheLoadAndTheLastTypePicked) {
  MapChannel channel;
  EXPECT_EQ(channel.PreferencesScript(1),
            "window.tabletmapMapPreferences = Object.freeze({load: 1});");
  channel.Hear(QStringLiteral("tabletmap:maptype satellite 1"), LayerScript);
  channel.Hear(QStringLiteral("tabletmap:maptype terrain 1"), LayerScript);
  channel.Hear(QStringLiteral("tabletmap:maptype hybrid 1"), QUrl(QStringLiteral("https://x/")));
  EXPECT_EQ(channel.PreferencesScript(2),
            "window.tabletmapMapPreferences = Object.freeze({load: 2, mapType: 'satellite'});");
  channel.Hear(QStringLiteral("tabletmap:maptype street 2"), LayerScript);
  EXPECT_EQ(channel.PreferencesScript(3),
            "window.tabletmapMapPreferences = Object.freeze({load: 3, mapType: 'street'});");
}

}  // namespace
}  // namespace tabletmap
