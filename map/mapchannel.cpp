// The channel's messages, both ways, and how they are read and written.
#include "map/mapchannel.h"

#include <QLatin1String>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "map/provider/mapprovider.h"

namespace tabletmap {
namespace {

// The map types the layer knows, by the names the channel gives them.
constexpr std::array<const char*, 3> MapTypes = {"street", "satellite", "hybrid"};
constexpr qint64 MaxZoom = 19;
// How the user left the trail: shown first.
constexpr std::array<const char*, 2> TrailViews = {"shown", "hidden"};

// The global the preferences script sets, and the script's name in the page.
const char* const PreferencesGlobal = "window.tabletmapMapPreferences";
const char* const PreferencesScriptName = "tabletmap-preferences";
// The layer's frozen object that takes the view's calls.
const char* const LayerGlobal = "window.tabletmapLayer";

// What a field of a message may hold.
enum class Kind {
  Integer,  // a whole number from `low` to `high`
  Word,     // one of `words`
  Degrees,  // a finite number of degrees from -`high` to `high`
  Points,   // a list of trail points: latitude, longitude, 1 where the line breaks before it
};

struct Field {
  const char* name;
  Kind kind = Kind::Integer;
  qint64 low = 0;
  qint64 high = 0;
  std::span<const char* const> words;
};

constexpr Field Number(const char* name, qint64 low, qint64 high) {
  return {name, Kind::Integer, low, high, {}};
}

constexpr Field Word(const char* name, std::span<const char* const> words) {
  return {name, Kind::Word, 0, 0, words};
}

constexpr Field Degrees(const char* name, qint64 limit) {
  return {name, Kind::Degrees, -limit, limit, {}};
}

constexpr Field Points(const char* name) { return {name, Kind::Points, 0, 0, {}}; }

// The live position: where, and 1 when it looks stale.
std::vector<Field> LiveFields() {
  return {Degrees("latitude", 90), Degrees("longitude", 180), Number("stale", 0, 1)};
}

// The number of the load whose document speaks, as its preferences gave it.
constexpr Field LoadField = Number("load", 1, std::numeric_limits<qint64>::max());

}  // namespace

// Who sends a message, and so which way it goes.
enum class Sender {
  // The layer tells the view, in a console line of words split by one space
  // each, its load last:
  //   tabletmap:<name> <field>... <load>
  // Only the provider's own script may write it.
  Layer,
  // The view hands the layer a preference: a field of the frozen object
  // window.tabletmapMapPreferences, which the view sets in each document
  // before the page runs. Its value is its one field's, or an object of its
  // fields by name; a number, a word in single quotes, or a list of numbers.
  View,
  // The view calls the layer, once the layer has said it is ready:
  //   window.tabletmapLayer.<name>(<load>, <field>...);
  // with numbers only. The layer takes a call only for its own load.
  Call,
};

// What the view writes for a document or a call: the document's load and
// what it is to learn of the live position and the trail.
struct ChannelContext {
  LoadId load = 0;
  const LivePicture& live;
};

// One row of the channel's table.
struct ChannelMessage {
  using Heard = void (MapChannel::*)(const QVariantList& fields, LoadId load);
  // The values of the message's fields, in order; none leaves it out.
  using Values = QVariantList (MapChannel::*)(const ChannelContext& context) const;

  const char* name;
  Sender sender;
  std::vector<Field> fields;
  Heard heard = nullptr;    // the layer's: what the view does with it
  Values values = nullptr;  // the view's: what it writes
};

namespace {

ChannelMessage Told(const char* name, std::vector<Field> fields, ChannelMessage::Heard heard) {
  return {name, Sender::Layer, std::move(fields), heard, nullptr};
}

ChannelMessage Preference(const char* name, std::vector<Field> fields,
                          ChannelMessage::Values values) {
  return {name, Sender::View, std::move(fields), nullptr, values};
}

ChannelMessage Call(const char* name, std::vector<Field> fields, ChannelMessage::Values values) {
  return {name, Sender::Call, std::move(fields), nullptr, values};
}

// The value a field reads in a word, or an invalid one.
QVariant Read(const Field& field, const QString& word) {
  if (field.kind == Kind::Integer) {
    bool ok = false;
    const qint64 number = word.toLongLong(&ok);
    return ok && number >= field.low && number <= field.high ? QVariant(number) : QVariant();
  }
  for (const char* allowed : field.words) {
    if (word == QLatin1String(allowed)) {
      return word;
    }
  }
  return {};
}

// A line of a message from the layer, read.
struct Line {
  QVariantList fields;
  LoadId load = 0;
};

// The line's words after its name as the message's fields, then its load;
// nothing when it has too few or too many words, or one its field does not allow.
std::optional<Line> ReadLine(const ChannelMessage& message, const QStringList& words) {
  if (words.size() != static_cast<qsizetype>(message.fields.size()) + 2) {
    return std::nullopt;
  }
  Line line;
  for (std::size_t i = 0; i < message.fields.size(); ++i) {
    QVariant value = Read(message.fields[i], words.at(static_cast<qsizetype>(i) + 1));
    if (!value.isValid()) {
      return std::nullopt;
    }
    line.fields << std::move(value);
  }
  const QVariant load = Read(LoadField, words.last());
  if (!load.isValid()) {
    return std::nullopt;
  }
  line.load = load.toULongLong();
  return line;
}

// Degrees as a script's number: the C locale's digits, never an exponent,
// seven decimals (about a centimetre); nothing when not finite or out of range.
std::optional<QString> DegreesLiteral(const Field& field, double value) {
  if (!std::isfinite(value) || value < static_cast<double>(field.low) ||
      value > static_cast<double>(field.high)) {
    return std::nullopt;
  }
  return QString::number(value, 'f', 7);
}

// Trail points as a flat list of numbers: each point's latitude, longitude
// and 1 where the line breaks before it, else 0. A point off the earth is
// left out.
std::optional<QString> PointsLiteral(const QVariant& value) {
  using Trail = std::vector<Track::Point>;
  if (value.metaType() != QMetaType::fromType<Trail>()) {
    return std::nullopt;
  }
  const auto* trail = static_cast<const Trail*>(value.constData());
  QString literal;
  constexpr qsizetype CharactersPerPoint = 28;
  literal.reserve(static_cast<qsizetype>(trail->size()) * CharactersPerPoint + 2);
  literal += QLatin1Char('[');
  const Field latitude = Degrees("latitude", 90);
  const Field longitude = Degrees("longitude", 180);
  for (const Track::Point& point : *trail) {
    const std::optional<QString> lat = DegreesLiteral(latitude, point.at.latitude);
    const std::optional<QString> lng = DegreesLiteral(longitude, point.at.longitude);
    if (!lat || !lng) {
      continue;  // never on the earth: not a point of the line
    }
    if (literal.size() > 1) {
      literal += QLatin1Char(',');
    }
    literal += *lat + QLatin1Char(',') + *lng + QLatin1Char(',') +
               QLatin1Char(point.startsSegment ? '1' : '0');
  }
  literal += QLatin1Char(']');
  return literal;
}

// A value of the view's as a script's literal, or nothing when its field does
// not allow it, so that nothing else reaches the script.
std::optional<QString> Literal(const Field& field, const QVariant& value) {
  if (!value.isValid()) {
    return std::nullopt;
  }
  switch (field.kind) {
    case Kind::Integer:
      if (QString text = value.toString(); Read(field, text).isValid()) {
        return text;
      }
      return std::nullopt;
    case Kind::Word:
      if (const QString text = value.toString(); Read(field, text).isValid()) {
        return QLatin1Char('\'') + text + QLatin1Char('\'');
      }
      return std::nullopt;
    case Kind::Degrees:
      return value.typeId() == QMetaType::Double ? DegreesLiteral(field, value.toDouble())
                                                 : std::nullopt;
    case Kind::Points:
      return PointsLiteral(value);
  }
  return std::nullopt;
}

// The literals of a message's fields, or nothing when it has no values or
// one of them is not allowed.
std::optional<QStringList> Literals(const ChannelMessage& message, const QVariantList& values) {
  if (values.size() != static_cast<qsizetype>(message.fields.size())) {
    return std::nullopt;
  }
  QStringList literals;
  for (std::size_t i = 0; i < message.fields.size(); ++i) {
    std::optional<QString> literal =
        Literal(message.fields[i], values.at(static_cast<qsizetype>(i)));
    if (!literal) {
      return std::nullopt;
    }
    literals << std::move(*literal);
  }
  return literals;
}

// A preference's value: its one field's literal, or an object of its fields.
QString PreferenceValue(const ChannelMessage& message, const QStringList& literals) {
  if (literals.size() == 1) {
    return literals.front();
  }
  QStringList fields;
  for (qsizetype i = 0; i < literals.size(); ++i) {
    fields << QStringLiteral("%1: %2").arg(
        QLatin1String(message.fields[static_cast<std::size_t>(i)].name), literals.at(i));
  }
  return QLatin1Char('{') + fields.join(QStringLiteral(", ")) + QLatin1Char('}');
}

}  // namespace

std::span<const ChannelMessage> MapChannel::Messages() {
  static const std::vector<ChannelMessage> messages = {
      // The page's map has painted: the page has run, its stylesheets and
      // tiles have loaded (or failed), the tiles have been decoded, and two
      // frames have passed since.
      Told("drawn", {}, &MapChannel::HeardDrawn),
      // The page's map exists and the layer takes calls.
      Told("ready", {}, &MapChannel::HeardReady),
      // The user set a zoom: the control's buttons and slider, a double click.
      Told("zoom", {Number("level", 0, MaxZoom)}, &MapChannel::HeardZoom),
      // The user picked a map type with the map's buttons.
      Told("maptype", {Word("type", MapTypes)}, &MapChannel::HeardMapType),
      // The user hid or showed the trail.
      Told("trail", {Word("view", TrailViews)}, &MapChannel::HeardTrailView),
      // The user cleared the trail.
      Told("trailcleared", {}, &MapChannel::HeardTrailCleared),
      // The number of the document's load, which the layer quotes.
      Preference("load", {LoadField}, &MapChannel::LoadValues),
      // The type the user last picked, which wins over the page's; left out
      // until the user picks one.
      Preference("mapType", {Word("mapType", MapTypes)}, &MapChannel::MapTypeValues),
      // Whether the user last hid or showed the trail; left out until then.
      Preference("trailView", {Word("trailView", TrailViews)}, &MapChannel::TrailViewValues),
      // The live position when the page starts; left out until there is one.
      Preference("live", LiveFields(), &MapChannel::LiveValues),
      // The trail when the page starts, so that its first frame has it.
      Preference("trail", {Points("trail")}, &MapChannel::TrailValues),
      // The live position moved, or its look changed.
      Call("live", LiveFields(), &MapChannel::LiveValues),
      // The trail was cleared since the layer learnt it: it starts again
      // with these points. The page may have started with the trail before
      // the view heard of the clearing.
      Call("restartTrail", {Points("points")}, &MapChannel::RestartedTrailValues),
      // The trail's points kept since the layer last learnt.
      Call("extendTrail", {Points("points")}, &MapChannel::NewPointValues),
  };
  return messages;
}

MapChannel::MapChannel(QObject* parent) : QObject(parent) {}

void MapChannel::Hear(const QString& line, const QUrl& source) {
  const QLatin1String prefix(Prefix);
  if (!IsMapProviderUrl(source) || !line.startsWith(prefix)) {
    return;
  }
  const QStringList words = line.mid(prefix.size()).split(QLatin1Char(' '));
  for (const ChannelMessage& message : Messages()) {
    if (message.sender == Sender::Layer && words.first() == QLatin1String(message.name)) {
      if (const std::optional<Line> read = ReadLine(message, words)) {
        (this->*message.heard)(read->fields, read->load);
      }
      return;
    }
  }
}

void MapChannel::Write(
    Sender sender, const ChannelContext& context,
    const std::function<void(const ChannelMessage&, const QStringList&)>& write) const {
  for (const ChannelMessage& message : Messages()) {
    if (message.sender != sender) {
      continue;
    }
    if (const std::optional<QStringList> literals =
            Literals(message, (this->*message.values)(context))) {
      write(message, *literals);
    }
  }
}

QString MapChannel::PreferencesScript(LoadId load, const LivePicture& live) const {
  QStringList fields;
  Write(Sender::View, {load, live},
        [&](const ChannelMessage& message, const QStringList& literals) {
          fields << QStringLiteral("%1: %2").arg(QLatin1String(message.name),
                                                 PreferenceValue(message, literals));
        });
  return QStringLiteral("%1 = Object.freeze({%2});")
      .arg(QLatin1String(PreferencesGlobal), fields.join(QStringLiteral(", ")));
}

QString MapChannel::CallScript(LoadId load, const LivePicture& news) const {
  QString script;
  Write(Sender::Call, {load, news},
        [&](const ChannelMessage& message, const QStringList& literals) {
          script += QStringLiteral("%1.%2(%3, %4);")
                        .arg(QLatin1String(LayerGlobal), QLatin1String(message.name))
                        .arg(load)
                        .arg(literals.join(QStringLiteral(", ")));
        });
  return script;
}

void MapChannel::PrepareDocuments(QWebEnginePage& page, LoadId load,
                                  const LivePicture& live) const {
  QWebEngineScriptCollection& scripts = page.scripts();
  for (const QWebEngineScript& old : scripts.find(QLatin1String(PreferencesScriptName))) {
    scripts.remove(old);
  }
  QWebEngineScript script;
  script.setName(QLatin1String(PreferencesScriptName));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(PreferencesScript(load, live));
  scripts.insert(script);
}

void MapChannel::HeardDrawn(const QVariantList& /*fields*/, LoadId load) { emit Drawn(load); }

void MapChannel::HeardReady(const QVariantList& /*fields*/, LoadId load) { emit Ready(load); }

void MapChannel::HeardZoom(const QVariantList& fields, LoadId /*load*/) {
  emit ZoomChosen(fields.front().toInt());
}

void MapChannel::HeardMapType(const QVariantList& fields, LoadId /*load*/) {
  mapType_ = fields.front().toString();
  emit MapTypePicked(mapType_);
}

void MapChannel::HeardTrailView(const QVariantList& fields, LoadId /*load*/) {
  trailView_ = fields.front().toString();
  emit TrailShown(trailView_ == QLatin1String(TrailViews.front()));
}

void MapChannel::HeardTrailCleared(const QVariantList& /*fields*/, LoadId /*load*/) {
  emit TrailCleared();
}

QVariantList MapChannel::LoadValues(const ChannelContext& context) const {
  return {QVariant::fromValue(static_cast<qulonglong>(context.load))};
}

QVariantList MapChannel::MapTypeValues(const ChannelContext& /*context*/) const {
  return mapType_.isEmpty() ? QVariantList() : QVariantList{mapType_};
}

QVariantList MapChannel::TrailViewValues(const ChannelContext& /*context*/) const {
  return trailView_.isEmpty() ? QVariantList() : QVariantList{trailView_};
}

QVariantList MapChannel::LiveValues(const ChannelContext& context) const {
  const std::optional<GeoPoint>& position = context.live.position;
  if (!position) {
    return {};
  }
  return {position->latitude, position->longitude, context.live.stale ? 1 : 0};
}

QVariantList MapChannel::TrailValues(const ChannelContext& context) const {
  return {QVariant::fromValue(context.live.trail)};
}

QVariantList MapChannel::RestartedTrailValues(const ChannelContext& context) const {
  return context.live.trailRestarts ? TrailValues(context) : QVariantList();
}

QVariantList MapChannel::NewPointValues(const ChannelContext& context) const {
  return context.live.trail.empty() || context.live.trailRestarts ? QVariantList()
                                                                  : TrailValues(context);
}

}  // namespace tabletmap

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_mapchannel.cpp"  // NOLINT(bugprone-suspicious-include)
