// The feed's texts and their order.
#include "feed.h"

#include <QStringList>

#include <utility>

#include "net/protocol.h"

namespace tabletmap::sim {

namespace {

QByteArray Marker(std::string_view marker) {
  return {marker.data(), static_cast<qsizetype>(marker.size())};
}

struct OddityName {
  Oddity oddity;
  const char* name;
};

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
    text.remove(0, 1);
  }
  if (style.decimalComma) {
    text.replace('.', ',');
  }
  return text;
}

QByteArray LatitudeDatagram(double degrees, const TextStyle& style) {
  return Marker(LatitudeMarker) + CoordinateText(degrees, style);
}

QByteArray LongitudeDatagram(double degrees, const TextStyle& style) {
  return Marker(LongitudeMarker) + CoordinateText(degrees, style);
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
      text.append(MaxDatagramSize + 1 - text.size(), 'x');
      return text;
    }
    case Oddity::AstralEcho:
      // U+1F600, a smiling face: four bytes in UTF-8.
      return Marker(EchoMarker) + QByteArray("smile \xF0\x9F\x98\x80");
  }
  return {};
}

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

std::optional<Fix> SyntheticSource::Next() {
  return track_.At(static_cast<double>(index_++) * secondsPerFix_);
}

FeedSchedule::FeedSchedule(std::unique_ptr<FixSource> source, FeedOptions options)
    : source_(std::move(source)), options_(std::move(options)) {}

std::optional<QByteArray> FeedSchedule::Next() {
  if (!options_.oddities.empty() && options_.oddityEvery > 0 &&
      positionsSinceOddity_ >= options_.oddityEvery) {
    positionsSinceOddity_ = 0;
    const Oddity oddity = options_.oddities[nextOddity_];
    nextOddity_ = (nextOddity_ + 1) % options_.oddities.size();
    return OddityDatagram(oddity);
  }
  if (pending_) {
    const Fix fix = *pending_;
    pending_.reset();
    ++positionsSinceOddity_;
    ++fixesSent_;
    lastFix_ = fix;
    return LongitudeDatagram(fix.longitude, options_.style);
  }
  if (options_.fixLimit > 0 && fixesSent_ >= options_.fixLimit) {
    return std::nullopt;
  }
  pending_ = source_->Next();
  if (!pending_) {
    return std::nullopt;
  }
  ++positionsSinceOddity_;
  return LatitudeDatagram(pending_->latitude, options_.style);
}

std::vector<QByteArray> FeedSchedule::NextPeriod() {
  std::vector<QByteArray> period;
  const QByteArrayView longitude(LongitudeMarker.data(), LongitudeMarker.size());
  while (const std::optional<QByteArray> datagram = Next()) {
    period.push_back(*datagram);
    if (options_.alternate || datagram->startsWith(longitude)) {
      break;
    }
  }
  return period;
}

}  // namespace tabletmap::sim
