// Track sources: GPX through Qt's XML stream reader, NMEA 0183 logs through
// net/'s reader (damaged lines skipped), and the synthetic circle and line.
#include "sources.h"

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "net/nmea.h"

namespace tabletmap::sim {

namespace {

// Dividing a distance in metres by this radius gives the arc in radians that Destination() turns
// through.
constexpr double EarthRadiusMetres = 6371008.8;  // the mean radius
constexpr double DegreesPerRadian = 180.0 / std::numbers::pi;

// Maps any longitude into -180 to just under 180. 190 gives fmod(370, 360) = 10, then -170. -190
// gives fmod(-10, 360) = -10, which std::fmod keeps negative, so 360 is added to get 350, then
// 170. Exactly 180 comes out as -180.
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
  // Spherical destination formulas, worked in radians. From (0, 0) at bearing 90 with an arc of a
  // quarter circle, lat2 = asin(0) = 0 and lon2 = atan2(1, 0) = 90 degrees. The sum lon1 + atan2
  // can leave ±180, hence the normalisation on return.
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
  // Returns the error text, or nullopt once `value` holds the coordinate. `value` may be
  // overwritten even when an error comes back. NaN and infinities are rejected, and the limit
  // itself is allowed: lat 90 passes, 90.5 does not.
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

QString DamagedLines(qsizetype count) {
  // Picks the singular or plural wording for the skip report's heading.
  return count == 1 ? QStringLiteral("1 damaged line")
                    : QStringLiteral("%1 damaged lines").arg(count);
}

bool Digits(std::string_view text) {
  // An empty field counts as not digits, so "123519." with nothing after the dot fails.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// An NMEA time "hhmmss" or "hhmmss.sss" as milliseconds into the day.
std::optional<int> TimeOfDayMs(std::string_view field) {
  // With no dot, find() gives npos and `whole` is the entire field. "123519.5" splits into
  // "123519" and "5". The fraction becomes "500", giving ((12*60+35)*60+19)*1000+500 = 45319500.
  // Fraction digits past the third are ignored.
  const std::string_view whole = field.substr(0, field.find('.'));
  const std::string_view fraction =
      whole.size() < field.size() ? field.substr(whole.size() + 1) : std::string_view();
  if (whole.size() != 6 || !Digits(whole) || (whole.size() < field.size() && !Digits(fraction))) {
    return std::nullopt;
  }
  const auto number = [](std::string_view digits) {
    int value = 0;
    for (const char c : digits) {
      value = value * 10 + (c - '0');
    }
    return value;
  };
  const int hours = number(whole.substr(0, 2));
  const int minutes = number(whole.substr(2, 2));
  const int seconds = number(whole.substr(4, 2));
  // Because a leap second is accepted, 23:59:60.999 gives 86400999, just past a day's length.
  if (hours > 23 || minutes > 59 || seconds > 60) {  // 60 for a leap second
    return std::nullopt;
  }
  // Milliseconds: the fraction's first three digits, padded.
  const std::string milli = (std::string(fraction.substr(0, 3)) + "000").substr(0, 3);
  return ((hours * 60 + minutes) * 60 + seconds) * 1000 + number(milli);
}

// What an RMC line tells the replay: its time, and its position when it has one.
void ReadRmc(LogLine& line) {
  // Trimming drops the line's trailing newline before the required checksum is checked. The line's
  // own bytes stay untouched for sending. The time comes from the sentence's second field and is
  // kept even when the position report is not a fix.
  const QByteArray text = line.bytes.trimmed();
  const auto fields =
      ReadNmeaFields(std::string_view(text.constData(), text.size()), NmeaChecksum::Required);
  const auto* sentence = std::get_if<NmeaFields>(&fields);
  if (sentence == nullptr || sentence->type != "RMC" || sentence->fields.size() < 2) {
    return;
  }
  line.rmcTimeMs = TimeOfDayMs(sentence->fields[1]);
  const auto position = ReadNmeaPosition(*sentence);
  const auto* report = std::get_if<NmeaPositionReport>(&position);
  if (report != nullptr && report->fix == NmeaFix::Position) {
    line.fix = Fix{report->position.latitude, report->position.longitude};
  }
}

}  // namespace

QString InputError::Message() const {
  if (line > 0) {
    // One arg() call, so that a "%2" in the file's name is not filled in too.
    return QStringLiteral("%1:%2: %3").arg(file, QString::number(line), what);
  }
  return QStringLiteral("%1: %2").arg(file, what);
}

// An empty or whitespace-only file is reported before XML parsing, with its own message. Only the
// first start element is checked as <gpx>. A <trkpt> at any depth is read, and the first bad one
// rejects the whole file, so `skipped` is always empty here.
LoadResult ParseGpx(const QByteArray& content, const QString& fileName) {
  if (content.trimmed().isEmpty()) {
    return Error(fileName, 1, QStringLiteral("the file is empty"));
  }
  QXmlStreamReader reader(content);
  std::vector<Fix> fixes;
  bool rootSeen = false;
  // Updated on each closing tag, so a file without track points is reported at the line where its
  // last element closed.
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

// A fatal error from the log reader rejects the file at the reader's line. Damaged lines it
// skipped are passed on with their reasons instead.
LoadResult ParseNmea(const QByteArray& content, const QString& fileName) {
  const auto read = ReadNmeaLog(std::string_view(content.constData(), content.size()));
  if (const auto* error = std::get_if<NmeaLogError>(&read)) {
    return Error(fileName, error->line, QString::fromStdString(error->what));
  }
  const NmeaLog& log = std::get<NmeaLog>(read);
  LoadedTrack track;
  for (const NmeaPosition& fix : log.fixes) {
    track.fixes.push_back({fix.latitude, fix.longitude});
  }
  for (const NmeaSkippedLine& skipped : log.skipped) {
    track.skipped.push_back({skipped.line, QString::fromStdString(skipped.why)});
  }
  return track;
}

// Splits on '\n' and keeps each newline in `bytes`, so lines replay byte for byte. A last line
// without a newline is still kept. Blank lines are dropped. Lines whose checksum fails stay in the
// replay but carry no time or fix.
LinesResult ParseNmeaLines(const QByteArray& content, const QString& fileName) {
  if (content.trimmed().isEmpty()) {
    return Error(fileName, 1, QStringLiteral("the file is empty"));
  }
  std::vector<LogLine> lines;
  bool paced = false;
  for (qsizetype start = 0; start < content.size();) {
    const qsizetype end = content.indexOf('\n', start);
    const qsizetype next = end < 0 ? content.size() : end + 1;
    LogLine line{content.mid(start, next - start), std::nullopt, std::nullopt};
    start = next;
    if (line.bytes.trimmed().isEmpty()) {
      continue;
    }
    ReadRmc(line);
    paced = paced || line.rmcTimeMs.has_value();
    lines.push_back(std::move(line));
  }
  if (!paced) {
    return Error(fileName, 0,
                 QStringLiteral("no $--RMC sentence with a time (and a good checksum) to pace "
                                "the replay"));
  }
  return lines;
}

LinesResult LoadNmeaLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return Error(path, 0, QStringLiteral("cannot read the file: %1").arg(file.errorString()));
  }
  return ParseNmeaLines(file.readAll(), path);
}

// Gives an empty string when nothing was skipped. Otherwise it lists at most ReportedSkips lines,
// then how many were left out. For example, with a limit of 5 and 7 skipped lines, the report ends
// "and 2 more".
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
  // Any kind other than Gpx is parsed as an NMEA log.
  return kind == FileKind::Gpx ? ParseGpx(content, path) : ParseNmea(content, path);
}

// For a line, the fix runs along the great circle from `start` at the set heading. For a circle,
// `start` is the centre. The bearing is the distance travelled as an angle at that radius, so each
// lap takes 2πr metres.
Fix SyntheticTrack::At(double seconds) const {
  const double distance = speedMetresPerSecond * seconds;
  if (shape == TrackShape::Line) {
    return Destination(start, headingDegrees, distance);
  }
  // Example: radius 100 m at 10 m/s after 31.4159 s gives 314.159 m, which is π radians, a bearing
  // of 180, so the fix is 100 m due south of the centre.
  const double bearing = std::fmod(distance / radiusMetres * DegreesPerRadian, 360.0);
  return Destination(start, bearing, radiusMetres);
}

}  // namespace tabletmap::sim
