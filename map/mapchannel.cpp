// The channel's messages, both ways, and how they are read and written.
#include "map/mapchannel.h"

#include <QLatin1String>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <array>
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

// The global the preferences script sets, and the script's name in the page.
const char* const PreferencesGlobal = "window.tabletmapMapPreferences";
const char* const PreferencesScriptName = "tabletmap-preferences";

// What a field of a message may hold: a whole number from `low` to `high`,
// or, where `words` is not empty, one of those words.
struct Field {
  const char* name;
  qint64 low = 0;
  qint64 high = 0;
  std::span<const char* const> words;
};

constexpr Field Number(const char* name, qint64 low, qint64 high) { return {name, low, high, {}}; }

constexpr Field Word(const char* name, std::span<const char* const> words) {
  return {name, 0, 0, words};
}

// The number of the load whose document speaks, as its preferences gave it.
constexpr Field LoadField = Number("load", 1, std::numeric_limits<qint64>::max());

// Who sends a message, and so which way it goes.
enum class Sender {
  // The layer tells the view, in a console line of words split by one space
  // each, its load last:
  //   tabletmap:<name> <field>... <load>
  // Only the provider's own script may write it.
  Layer,
  // The view hands the layer a preference: a field of the frozen object
  // window.tabletmapMapPreferences, which the view sets in each document
  // before the page runs. Its value is a number, or a word in single quotes.
  View,
};

}  // namespace

// One row of the channel's table.
struct ChannelMessage {
  using Heard = void (MapChannel::*)(const QVariantList& fields, LoadId load);
  using Preference = QVariant (MapChannel::*)(LoadId load) const;

  const char* name;
  Sender sender;
  std::vector<Field> fields;
  Heard heard = nullptr;            // the layer's: what the view does with it
  Preference preference = nullptr;  // the view's: its value; an invalid one leaves it out
};

namespace {

ChannelMessage Told(const char* name, std::vector<Field> fields, ChannelMessage::Heard heard) {
  return {name, Sender::Layer, std::move(fields), heard, nullptr};
}

ChannelMessage Preference(const char* name, Field field, ChannelMessage::Preference value) {
  return {name, Sender::View, {field}, nullptr, value};
}

// The value a field reads in a word, or an invalid one.
QVariant Read(const Field& field, const QString& word) {
  if (field.words.empty()) {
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

// A value of the view's as a script's literal, or an empty text when its
// field does not allow it, so that nothing else reaches the script.
QString Literal(const Field& field, const QVariant& value) {
  const QString text = value.toString();
  if (!value.isValid() || !Read(field, text).isValid()) {
    return {};
  }
  return field.words.empty() ? text : QLatin1Char('\'') + text + QLatin1Char('\'');
}

}  // namespace

std::span<const ChannelMessage> MapChannel::Messages() {
  static const std::vector<ChannelMessage> messages = {
      // The page's map has painted: the page has run, its stylesheets and
      // tiles have loaded (or failed), the tiles have been decoded, and two
      // frames have passed since.
      Told("drawn", {}, &MapChannel::HeardDrawn),
      // The user set a zoom: the control's buttons and slider, a double click.
      Told("zoom", {Number("level", 0, MaxZoom)}, &MapChannel::HeardZoom),
      // The user picked a map type with the map's buttons.
      Told("maptype", {Word("type", MapTypes)}, &MapChannel::HeardMapType),
      // The number of the document's load, which the layer quotes.
      Preference("load", LoadField, &MapChannel::LoadPreference),
      // The type the user last picked, which wins over the page's; left out
      // until the user picks one.
      Preference("mapType", Word("mapType", MapTypes), &MapChannel::MapTypePreference),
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

QString MapChannel::PreferencesScript(LoadId load) const {
  QStringList fields;
  for (const ChannelMessage& message : Messages()) {
    if (message.sender != Sender::View) {
      continue;
    }
    const QString literal = Literal(message.fields.front(), (this->*message.preference)(load));
    if (!literal.isEmpty()) {
      fields << QStringLiteral("%1: %2").arg(QLatin1String(message.name), literal);
    }
  }
  return QStringLiteral("%1 = Object.freeze({%2});")
      .arg(QLatin1String(PreferencesGlobal), fields.join(QStringLiteral(", ")));
}

void MapChannel::PrepareDocuments(QWebEnginePage& page, LoadId load) const {
  QWebEngineScriptCollection& scripts = page.scripts();
  for (const QWebEngineScript& old : scripts.find(QLatin1String(PreferencesScriptName))) {
    scripts.remove(old);
  }
  QWebEngineScript script;
  script.setName(QLatin1String(PreferencesScriptName));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(PreferencesScript(load));
  scripts.insert(script);
}

void MapChannel::HeardDrawn(const QVariantList& /*fields*/, LoadId load) { emit Drawn(load); }

void MapChannel::HeardZoom(const QVariantList& fields, LoadId /*load*/) {
  emit ZoomChosen(fields.front().toInt());
}

void MapChannel::HeardMapType(const QVariantList& fields, LoadId /*load*/) {
  mapType_ = fields.front().toString();
  emit MapTypePicked(mapType_);
}

QVariant MapChannel::LoadPreference(LoadId load) const {
  return QVariant::fromValue(static_cast<qulonglong>(load));
}

QVariant MapChannel::MapTypePreference(LoadId /*load*/) const {
  return mapType_.isEmpty() ? QVariant() : QVariant(mapType_);
}

}  // namespace tabletmap

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_mapchannel.cpp"  // NOLINT(bugprone-suspicious-include)
