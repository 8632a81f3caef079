// The feed's texts and their order.
#include "feed.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <utility>

#include "net/protocol.h"

namespace tabletmap::sim {

namespace {

// Copies exactly marker.size() bytes from the view, so the marker text does not need to end with a
// null byte.
QByteArray Marker(std::string_view marker) {
  return {marker.data(), static_cast<qsizetype>(marker.size())};
}

// Pairs each Oddity with the name used on the command line.
struct OddityName {
  Oddity oddity;
  const char* name;
};

// OddityFromName searches this table and OddityNames lists it in this order, so an entry added
// here becomes both accepted by --odd and shown in the help.
constexpr OddityName OddityNameTable[] = {
    {Oddity::Empty, "empty"},
    {Oddity::BadUtf8, "bad-utf8"},
    {Oddity::Oversize, "oversize"},
    {Oddity::AstralEcho, "astral-echo"},
};

}  // namespace

QByteArray CoordinateText(double degrees, const TextStyle& style) {
  // QByteArray::number ignores the locale: always a point, never grouping.
  QByteArray text = QByteArray::number(degrees, 'f', style.decimals);
  // A value that rounds to zero is written without a sign.
  if (text.startsWith('-') && text.count('0') == text.size() - (style.decimals > 0 ? 2 : 1)) {
    // Reached when every character except the sign and the point is a zero. With 6 decimals,
    // -0.0000001 gives "-0.000000": nine characters, seven of them zeros (9 - 2), so it becomes
    // "0.000000". With 0 decimals, "-0" has one zero (2 - 1).
    text.remove(0, 1);
  }
  // The point becomes a comma only after the sign check, which therefore always counts a point
  // when there are decimals.
  if (style.decimalComma) {
    text.replace('.', ',');
  }
  return text;
}

// The marker comes first, then the coordinate text; with the default style 55.751244 gives the
// latitude marker followed by "55.751244".
QByteArray LatitudeDatagram(double degrees, const TextStyle& style) {
  return Marker(LatitudeMarker) + CoordinateText(degrees, style);
}

QByteArray LongitudeDatagram(double degrees, const TextStyle& style) {
  return Marker(LongitudeMarker) + CoordinateText(degrees, style);
}

namespace {

// An NMEA angle: whole degrees in `width` digits and minutes with six
// decimals ("5545.074640"), and its hemisphere letter.
QByteArray Angle(double degrees, int width, char positive, char negative) {
  // The digits are built from the magnitude; the sign is carried only by the hemisphere letter
  // chosen at the end.
  const double magnitude = std::abs(degrees);
  double whole = std::floor(magnitude);
  // Minutes are rounded to six decimals before the overflow check, so rounding can never print
  // "60.000000". For 55.751244, the whole part is 55 and 0.751244 × 60 = 45.07464 minutes, giving
  // "5545.074640".
  double minutes = std::round((magnitude - whole) * 60.0 * 1e6) / 1e6;
  if (minutes >= 60.0) {  // 59.9999996 minutes are written as the next degree
    whole += 1;
    minutes = 0;
  }
  // Degrees are padded to 2 or 3 digits and minutes to nine characters (mm.mmmmmm). So 5.5 degrees
  // gives "05" + "30.000000". A value of -0.0 is not below zero and gets the positive letter.
  return QByteArray::number(static_cast<int>(whole)).rightJustified(width, '0') +
         QByteArray::number(minutes, 'f', 6).rightJustified(9, '0') + ',' +
         (degrees < 0 ? negative : positive);
}

// Four NMEA fields: ddmm.mmmmmm,N/S,dddmm.mmmmmm,E/W.
QByteArray Position(const Fix& fix) {
  return Angle(fix.latitude, 2, 'N', 'S') + ',' + Angle(fix.longitude, 3, 'E', 'W');
}

// hhmmss.ss
QByteArray TimeField(const QDateTime& time) {
  // Converting to UTC first makes a local-time QDateTime give the same field as its UTC
  // equivalent.
  const QTime t = time.toUTC().time();
  // Milliseconds are truncated to hundredths, not rounded: 10:00:00.987 gives "100000.98".
  return t.toString(QStringLiteral("HHmmss")).toLatin1() + '.' +
         QByteArray::number(t.msec() / 10).rightJustified(2, '0');
}

}  // namespace

// The body must come without "$" and "*", because the checksum is the XOR of exactly the bytes
// between them.
QByteArray NmeaSentence(const QByteArray& body) {
  int checksum = 0;
  for (const char c : body) {
    checksum ^= static_cast<unsigned char>(c);
  }
  // Always two digits: a checksum below 0x10 keeps its leading zero.
  return '$' + body + '*' + QByteArray::number(checksum, 16).toUpper().rightJustified(2, '0') +
         "\r\n";
}

// Fields after the position: empty speed and course, the date as ddMMyy, empty magnetic variation
// and its direction, then mode A.
QByteArray RmcSentence(const Fix& fix, const QDateTime& time) {
  // Speed and course are left empty: the simulator does not work them out.
  return NmeaSentence("GPRMC," + TimeField(time) + ",A," + Position(fix) + ",,," +
                      time.toUTC().date().toString(QStringLiteral("ddMMyy")).toLatin1() + ",,,A");
}

// After the HDOP come an empty altitude with unit M, an empty geoid separation with unit M, and
// two empty trailing fields.
QByteArray GgaSentence(const Fix& fix, const QDateTime& time) {
  // A fix from 8 satellites with a horizontal dilution of 1.0; no altitude.
  return NmeaSentence("GPGGA," + TimeField(time) + ',' + Position(fix) + ",1,08,1.0,,M,,M,,");
}

QByteArray OddityDatagram(Oddity oddity) {
  switch (oddity) {
    case Oddity::Empty:
      return {};
    case Oddity::BadUtf8:
      // 0xC3 opens a two-byte sequence, "(" is no continuation byte.
      return Marker(EchoMarker) + QByteArray("bad \xC3( UTF-8");
    case Oddity::Oversize: {
      QByteArray text = Marker(EchoMarker);
      // The fill length is computed from the marker's own size, so the datagram is always exactly
      // MaxTabletDatagramSize + 1 bytes whatever the marker is.
      text.append(static_cast<qsizetype>(MaxTabletDatagramSize) + 1 - text.size(), 'x');
      return text;
    }
    case Oddity::AstralEcho:
      // U+1F600, a smiling face: four bytes in UTF-8.
      return Marker(EchoMarker) + QByteArray("smile \xF0\x9F\x98\x80");
  }
  // Reached only for a value cast to Oddity that no case names.
  return {};
}

// The match is exact and case-sensitive; ReadOddities trims the name before calling this.
std::optional<Oddity> OddityFromName(QStringView name) {
  for (const auto& entry : OddityNameTable) {
    if (name == QLatin1String(entry.name)) {
      return entry.oddity;
    }
  }
  return std::nullopt;
}

QString OddityNames() {
  QStringList names;
  for (const auto& entry : OddityNameTable) {
    names << QLatin1String(entry.name);
  }
  return names.join(QStringLiteral(", "));
}

ReplaySource::ReplaySource(std::vector<Fix> fixes, bool loop)
    : fixes_(std::move(fixes)), loop_(loop) {}

// Once the index reaches the end, it stays there without loop, so repeated calls keep returning
// nothing. An empty vector ends at once even with loop, instead of restarting forever.
std::optional<Fix> ReplaySource::Next() {
  if (index_ == fixes_.size()) {
    if (!loop_ || fixes_.empty()) {
      return std::nullopt;
    }
    index_ = 0;
  }
  return fixes_[index_++];
}

SyntheticSource::SyntheticSource(SyntheticTrack track, double secondsPerFix)
    : track_(track), secondsPerFix_(secondsPerFix) {}

// The n-th call samples the track n × secondsPerFix seconds in, starting at 0. With 0.5 s per fix,
// the fifth call samples 2.0 s.
std::optional<Fix> SyntheticSource::Next() {
  return track_.At(static_cast<double>(index_++) * secondsPerFix_);
}

FeedSchedule::FeedSchedule(std::unique_ptr<FixSource> source, FeedOptions options)
    : source_(std::move(source)), options_(std::move(options)) {}

// The fix's time is its index times the step, with the step clamped to at least MinMsPerFix. Fix 3
// at 500 ms is firstFixTime + 1500 ms. The tablet wire does not use the time.
std::vector<QByteArray> FeedSchedule::PositionDatagrams(const Fix& fix, long long index) const {
  const QDateTime time =
      options_.firstFixTime.addMSecs(index * std::max(options_.msPerFix, MinMsPerFix));
  switch (options_.wire) {
    case Wire::Tablet:
      return {LatitudeDatagram(fix.latitude, options_.style),
              LongitudeDatagram(fix.longitude, options_.style)};
    case Wire::Nmea:
      // Nmea joins both sentences into one datagram; NmeaApart below returns them as two.
      return {RmcSentence(fix, time) + GgaSentence(fix, time)};
    case Wire::NmeaApart:
      return {RmcSentence(fix, time), GgaSentence(fix, time)};
  }
  return {};
}

std::optional<QByteArray> FeedSchedule::Next() {
  // Reset on every call, so completedFix_ always describes only the datagram just returned.
  completedFix_ = false;
  // The oddity check runs before the position. So an odd datagram can fall between a fix's
  // latitude and longitude, and it does not count toward positionsSinceOddity_. With the Tablet
  // wire and oddityEvery 10, one oddity goes out after every five positions.
  if (!options_.oddities.empty() && options_.oddityEvery > 0 &&
      positionsSinceOddity_ >= options_.oddityEvery) {
    positionsSinceOddity_ = 0;
    const Oddity oddity = options_.oddities[nextOddity_];
    // The oddities are used round-robin, wrapping to the first after the last.
    nextOddity_ = (nextOddity_ + 1) % options_.oddities.size();
    return OddityDatagram(oddity);
  }
  if (waiting_.empty()) {
    // The limit is checked only before a new fix starts, so a fix that has begun always goes out
    // whole.
    if (options_.fixLimit > 0 && fixesSent_ >= options_.fixLimit) {
      return std::nullopt;
    }
    pending_ = source_->Next();
    if (!pending_) {
      return std::nullopt;
    }
    // The completed-fix count serves as the index, so the n-th fix sent carries the n-th time
    // step.
    const std::vector<QByteArray> datagrams = PositionDatagrams(*pending_, fixesSent_);
    waiting_.assign(datagrams.begin(), datagrams.end());
  }
  QByteArray datagram = waiting_.front();
  waiting_.pop_front();
  ++positionsSinceOddity_;
  // A fix is counted, and becomes lastFix_, only when its last datagram leaves.
  if (waiting_.empty()) {
    completedFix_ = true;
    ++fixesSent_;
    lastFix_ = pending_;
  }
  return datagram;
}

std::vector<QByteArray> FeedSchedule::NextPeriod() {
  std::vector<QByteArray> period;
  // An oddity never sets completedFix_. With alternate off it therefore shares a period with the
  // position datagrams that follow; with alternate on it takes a period of its own.
  while (const std::optional<QByteArray> datagram = Next()) {
    period.push_back(*datagram);
    if (options_.alternate || completedFix_) {
      break;
    }
  }
  return period;
}

int ReplayWaitMs(int fromMs, int toMs) {
  constexpr int Day = 24 * 60 * 60 * 1000;
  // The double modulo keeps the result in [0, Day) even when toMs is earlier than fromMs. From
  // 86399500 (23:59:59.5) to 500, (-86399000 % Day + Day) % Day = 1000 ms. From 1000 to 500 the
  // result is Day - 500, more than half a day, so the wait is 0.
  const int forward = ((toMs - fromMs) % Day + Day) % Day;
  // Half a day ahead is more likely a time that went back a little.
  return forward > Day / 2 ? 0 : forward;
}

LineReplay::LineReplay(std::vector<LogLine> lines, bool loop)
    : lines_(std::move(lines)), loop_(loop) {}

FeedStep LineReplay::NextStep() {
  // An empty result means the feed is over; with loop set, the log restarts from its first line
  // instead.
  if (index_ == lines_.size()) {
    if (!loop_ || lines_.empty()) {
      return {};
    }
    index_ = 0;
  }
  FeedStep step;
  std::optional<int> stepTime;
  // The first RMC with a time sets stepTime, and the second one stops the loop with index_ on it,
  // so the next step starts at that RMC. A log with no timed RMC goes out as a single step.
  for (; index_ < lines_.size(); ++index_) {
    const LogLine& line = lines_[index_];
    if (line.rmcTimeMs) {
      if (stepTime) {
        break;  // the next moment
      }
      stepTime = line.rmcTimeMs;
    }
    step.datagrams.push_back(line.bytes);
    if (line.fix) {
      ++fixesSent_;
      lastFix_ = line.fix;
    }
  }
  // The loop stopped at the next moment's RMC, or at the end of the log.
  constexpr int AfterTheEndMs = 1000;
  // The one-second default applies at the end of the log, and whenever this step or the next line
  // lacks an RMC time.
  step.waitMs = AfterTheEndMs;
  if (index_ < lines_.size()) {
    const std::optional<int> next = lines_[index_].rmcTimeMs;
    if (stepTime && next) {
      step.waitMs = ReplayWaitMs(*stepTime, *next);
    }
  }
  return step;
}

}  // namespace tabletmap::sim
