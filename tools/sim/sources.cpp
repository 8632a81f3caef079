// Track sources: GPX through Qt's XML stream reader, NMEA 0183 sentence by
// sentence with checksums (damaged lines skipped), and the synthetic circle and line.
#include "sources.h"

#include <QFile>
#include <QList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <variant>

namespace tabletmap::sim {

namespace {

constexpr double EarthRadiusMetres = 6371008.8;  // the mean radius
constexpr double DegreesPerRadian = 180.0 / std::numbers::pi;

double NormalizedLongitude(double degrees) {
  double result = std::fmod(degrees + 180.0, 360.0);
  if (result < 0) {
    result += 360.0;
  }
  return result - 180.0;
}

// The point `distance` metres from `from` along the great circle that leaves it
// with the bearing `bearingDegrees`.
Fix Destination(Fix from, double bearingDegrees, double distance) {
  const double lat1 = from.latitude / DegreesPerRadian;
  const double lon1 = from.longitude / DegreesPerRadian;
  const double bearing = bearingDegrees / DegreesPerRadian;
  const double angle = distance / EarthRadiusMetres;
  const double lat2 = std::asin(std::sin(lat1) * std::cos(angle) +
                                std::cos(lat1) * std::sin(angle) * std::cos(bearing));
  const double lon2 = lon1 + std::atan2(std::sin(bearing) * std::sin(angle) * std::cos(lat1),
                                        std::cos(angle) - std::sin(lat1) * std::sin(lat2));
  return {lat2 * DegreesPerRadian, NormalizedLongitude(lon2 * DegreesPerRadian)};
}

InputError Error(const QString& file, qint64 line, const QString& what) {
  return {file, static_cast<int>(line), what};
}

// --- GPX -------------------------------------------------------------------

// Reads attribute `name` of the current element as a coordinate within ±limit.
std::optional<QString> ReadCoordinate(const QXmlStreamAttributes& attributes, const QString& name,
                                      double limit, double& value) {
  if (!attributes.hasAttribute(name)) {
    return QStringLiteral("track point without a %1 attribute").arg(name);
  }
  const QString text = attributes.value(name).toString();
  bool ok = false;
  value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value)) {
    return QStringLiteral("%1 \"%2\" is not a number").arg(name, text);
  }
  if (std::abs(value) > limit) {
    return QStringLiteral("%1 %2 is out of range (-%3 to %3)").arg(name, text).arg(limit);
  }
  return std::nullopt;
}

// --- NMEA ------------------------------------------------------------------

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// A piece of a damaged line as it may be printed on a terminal: printable
// ASCII as it is, any other byte as \xhh, and no more than the first 24 bytes.
QString Shown(const QByteArray& bytes) {
  constexpr qsizetype Limit = 24;
  QString text;
  for (qsizetype i = 0; i < std::min(bytes.size(), Limit); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f) {
      text += QLatin1Char(static_cast<char>(c));
    } else {
      text += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
  }
  if (bytes.size() > Limit) {
    text += QStringLiteral("...");
  }
  return text;
}

bool AllDigits(const QByteArray& text) {
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// An NMEA angle "dddmm.mmmm" with its hemisphere letter, in signed degrees.
// Returns what is wrong, or nothing when `degrees` is set.
std::optional<QString> ReadNmeaAngle(const QByteArray& field, const QByteArray& hemisphere,
                                     bool isLatitude, double& degrees) {
  const QString name = isLatitude ? QStringLiteral("latitude") : QStringLiteral("longitude");
  if (field.isEmpty()) {
    return QStringLiteral("the %1 field is empty").arg(name);
  }
  const qsizetype point = field.indexOf('.');
  const QByteArray whole = point < 0 ? field : field.left(point);
  const QByteArray fraction = point < 0 ? QByteArray() : field.mid(point + 1);
  const qsizetype maxWhole = isLatitude ? 4 : 5;
  if (whole.size() < 3 || whole.size() > maxWhole || !AllDigits(whole) ||
      (point >= 0 && (fraction.isEmpty() || !AllDigits(fraction)))) {
    return QStringLiteral("%1 \"%2\" is not in the form %3")
        .arg(name, Shown(field), isLatitude ? "ddmm.mmmm" : "dddmm.mmmm");
  }
  const double wholeDegrees = whole.left(whole.size() - 2).toDouble();
  const double minutes = field.mid(whole.size() - 2).toDouble();
  const double limit = isLatitude ? 90.0 : 180.0;
  degrees = wholeDegrees + minutes / 60.0;
  if (minutes >= 60.0 || degrees > limit) {
    return QStringLiteral("%1 \"%2\" is out of range").arg(name, Shown(field));
  }
  const char positive = isLatitude ? 'N' : 'E';
  const char negative = isLatitude ? 'S' : 'W';
  if (hemisphere == QByteArray(1, negative)) {
    degrees = -degrees;
  } else if (hemisphere != QByteArray(1, positive)) {
    return QStringLiteral("%1 hemisphere \"%2\" is not %3 or %4")
        .arg(name, Shown(hemisphere), QChar::fromLatin1(positive), QChar::fromLatin1(negative));
  }
  return std::nullopt;
}

// What one good line of a log holds: a fix when it is an RMC or GGA with one.
struct Sentence {
  std::optional<Fix> fix;
  QByteArray time;  // the fix's UTC time field, as written
};

// Why a line cannot be used.
struct Damage {
  QString why;
};

// Reads one non-empty, trimmed line of an NMEA log.
std::variant<Sentence, Damage> ReadSentence(const QByteArray& line) {
  // '$' starts a sentence, '!' an encapsulated one (AIS); both carry checksums.
  if (line.front() != '$' && line.front() != '!') {
    return Damage{QStringLiteral("not an NMEA sentence: it does not start with $ or !")};
  }
  const qsizetype star = line.lastIndexOf('*');
  if (star < 0 || star != line.size() - 3) {
    return Damage{QStringLiteral("no checksum: the sentence does not end with *hh")};
  }
  const int high = HexDigit(line[star + 1]);
  const int low = HexDigit(line[star + 2]);
  if (high < 0 || low < 0) {
    return Damage{
        QStringLiteral("checksum \"%1\" is not two hex digits").arg(Shown(line.mid(star + 1)))};
  }
  int computed = 0;
  for (qsizetype i = 1; i < star; ++i) {
    computed ^= static_cast<unsigned char>(line[i]);
  }
  if (computed != high * 16 + low) {
    return Damage{QStringLiteral("wrong checksum: the sentence says %1, its content gives %2")
                      .arg(QString::fromLatin1(line.mid(star + 1)).toUpper(),
                           QStringLiteral("%1").arg(computed, 2, 16, QLatin1Char('0')).toUpper())};
  }

  const QList<QByteArray> fields = line.mid(1, star - 1).split(',');
  const QByteArray& address = fields.front();
  const bool talkerSentence = address.size() == 5 && address[0] >= 'A' && address[0] <= 'Z' &&
                              address[1] >= 'A' && address[1] <= 'Z' && address[0] != 'P';
  const bool isRmc = talkerSentence && address.endsWith("RMC");
  const bool isGga = talkerSentence && address.endsWith("GGA");
  if (!isRmc && !isGga) {
    return Sentence{};  // other sentences carry no position we replay
  }
  const char* type = isRmc ? "RMC" : "GGA";
  if (fields.size() < 7) {
    return Damage{QStringLiteral("%1 sentence has %2 fields, at least 7 are needed")
                      .arg(QLatin1String(type))
                      .arg(fields.size())};
  }
  // RMC: time, status, lat, N/S, lon, E/W. GGA: time, lat, N/S, lon, E/W, quality.
  const qsizetype at = isRmc ? 3 : 2;
  const bool valid = isRmc ? fields[2] == "A" : (!fields[6].isEmpty() && fields[6] != "0");
  if (!valid) {
    return Sentence{};  // the receiver had no fix
  }
  Fix fix;
  if (auto wrong = ReadNmeaAngle(fields[at], fields[at + 1], true, fix.latitude)) {
    return Damage{*wrong};
  }
  if (auto wrong = ReadNmeaAngle(fields[at + 2], fields[at + 3], false, fix.longitude)) {
    return Damage{*wrong};
  }
  return Sentence{fix, fields[1]};
}

QString DamagedLines(qsizetype count) {
  return count == 1 ? QStringLiteral("1 damaged line")
                    : QStringLiteral("%1 damaged lines").arg(count);
}

}  // namespace

QString InputError::Message() const {
  if (line > 0) {
    // One arg() call, so that a "%2" in the file's name is not filled in too.
    return QStringLiteral("%1:%2: %3").arg(file, QString::number(line), what);
  }
  return QStringLiteral("%1: %2").arg(file, what);
}

LoadResult ParseGpx(const QByteArray& content, const QString& fileName) {
  if (content.trimmed().isEmpty()) {
    return Error(fileName, 1, QStringLiteral("the file is empty"));
  }
  QXmlStreamReader reader(content);
  std::vector<Fix> fixes;
  bool rootSeen = false;
  qint64 endLine = 1;  // where the document's last element closed
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isEndElement()) {
      endLine = reader.lineNumber();
    }
    if (!reader.isStartElement()) {
      continue;
    }
    if (!rootSeen) {
      rootSeen = true;
      if (reader.name() != QLatin1String("gpx")) {
        return Error(fileName, reader.lineNumber(),
                     QStringLiteral("not a GPX file: the root element is <%1>, not <gpx>")
                         .arg(reader.name()));
      }
    }
    if (reader.name() == QLatin1String("trkpt")) {
      Fix fix;
      const QXmlStreamAttributes attributes = reader.attributes();
      if (auto wrong = ReadCoordinate(attributes, QStringLiteral("lat"), 90, fix.latitude)) {
        return Error(fileName, reader.lineNumber(), *wrong);
      }
      if (auto wrong = ReadCoordinate(attributes, QStringLiteral("lon"), 180, fix.longitude)) {
        return Error(fileName, reader.lineNumber(), *wrong);
      }
      fixes.push_back(fix);
    }
  }
  if (reader.hasError()) {
    return Error(fileName, reader.lineNumber(),
                 QStringLiteral("broken XML: %1").arg(reader.errorString()));
  }
  if (fixes.empty()) {
    return Error(fileName, endLine, QStringLiteral("no track points (<trkpt>)"));
  }
  return LoadedTrack{std::move(fixes), {}};
}

LoadResult ParseNmea(const QByteArray& content, const QString& fileName) {
  if (content.trimmed().isEmpty()) {
    return Error(fileName, 1, QStringLiteral("the file is empty"));
  }
  QList<QByteArray> lines = content.split('\n');
  for (QByteArray& line : lines) {
    line = line.trimmed();
  }

  // A log with a few damaged lines is worth replaying; a file whose lines are
  // mostly no sentences at all is something else, given by mistake.
  qsizetype used = 0;
  qsizetype foreign = 0;
  int firstForeign = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i].isEmpty()) {
      continue;
    }
    ++used;
    if (lines[i].front() != '$' && lines[i].front() != '!') {
      ++foreign;
      if (firstForeign == 0) {
        firstForeign = static_cast<int>(i + 1);
      }
    }
  }
  if (2 * foreign > used) {
    return Error(fileName, firstForeign,
                 QStringLiteral("not an NMEA log: %1 of %2 lines do not start with $ or !")
                     .arg(foreign)
                     .arg(used));
  }

  LoadedTrack track;
  QByteArray lastTime;
  int lineNumber = 0;
  for (const QByteArray& line : lines) {
    ++lineNumber;
    if (line.isEmpty()) {
      continue;
    }
    auto read = ReadSentence(line);
    if (auto* damage = std::get_if<Damage>(&read)) {
      track.skipped.push_back({lineNumber, std::move(damage->why)});
      continue;
    }
    const Sentence& sentence = std::get<Sentence>(read);
    if (!sentence.fix) {
      continue;
    }
    // Receivers often send RMC and GGA for the same moment: replay it once.
    if (!sentence.time.isEmpty() && sentence.time == lastTime) {
      continue;
    }
    lastTime = sentence.time;
    track.fixes.push_back(*sentence.fix);
  }
  if (track.fixes.empty()) {
    const QString what =
        QStringLiteral("no position fixes ($--RMC with status A or $--GGA with a fix)");
    if (track.skipped.empty()) {
      return Error(fileName, lineNumber, what);
    }
    // The first damaged line is the likeliest clue to why nothing is left.
    const auto count = static_cast<qsizetype>(track.skipped.size());
    const SkippedLine& first = track.skipped.front();
    return Error(fileName, 0,
                 QStringLiteral("%1; %2 skipped, %3 line %4: %5")
                     .arg(what, DamagedLines(count),
                          count == 1 ? QStringLiteral("at") : QStringLiteral("the first at"))
                     .arg(first.line)
                     .arg(first.why));
  }
  return track;
}

QString SkipReport(const QString& fileName, const std::vector<SkippedLine>& skipped) {
  if (skipped.empty()) {
    return {};
  }
  const auto count = static_cast<qsizetype>(skipped.size());
  QString text = QStringLiteral("%1: skipped %2:").arg(fileName, DamagedLines(count));
  const qsizetype listed = std::min<qsizetype>(count, ReportedSkips);
  for (qsizetype i = 0; i < listed; ++i) {
    const SkippedLine& entry = skipped[static_cast<std::size_t>(i)];
    text += QStringLiteral("\n  line %1: %2").arg(entry.line).arg(entry.why);
  }
  if (listed < count) {
    text += QStringLiteral("\n  and %1 more").arg(count - listed);
  }
  return text;
}

LoadResult LoadTrackFile(const QString& path, FileKind kind) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return Error(path, 0, QStringLiteral("cannot read the file: %1").arg(file.errorString()));
  }
  const QByteArray content = file.readAll();
  return kind == FileKind::Gpx ? ParseGpx(content, path) : ParseNmea(content, path);
}

Fix SyntheticTrack::At(double seconds) const {
  const double distance = speedMetresPerSecond * seconds;
  if (shape == TrackShape::Line) {
    return Destination(start, headingDegrees, distance);
  }
  const double bearing = std::fmod(distance / radiusMetres * DegreesPerRadian, 360.0);
  return Destination(start, bearing, radiusMetres);
}

}  // namespace tabletmap::sim
