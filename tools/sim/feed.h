// The position feed: which datagrams go out on each period. A tablet sends
// its latitude and its longitude together, a position per period; on request
// they alternate instead, one datagram per period. Odd datagrams for testing
// are slipped in between.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "sources.h"

namespace tabletmap::sim {

// How a coordinate is written: "55.751244", or "55,751244" with the decimal comma.
struct TextStyle {
  int decimals = 6;
  bool decimalComma = false;
};

inline constexpr int MaxDecimals = 12;

[[nodiscard]] QByteArray CoordinateText(double degrees, const TextStyle& style);
[[nodiscard]] QByteArray LatitudeDatagram(double degrees, const TextStyle& style);
[[nodiscard]] QByteArray LongitudeDatagram(double degrees, const TextStyle& style);

// Datagrams a real tablet (or a broken network) may produce, sent on request to
// show that the client shrugs them off.
enum class Oddity {
  Empty,       // a zero-length datagram
  BadUtf8,     // an echo with a malformed UTF-8 sequence
  Oversize,    // an echo one byte over the client's 1,024-byte receive size
  AstralEcho,  // an echo holding a character above U+FFFF (a four-byte sequence)
};

[[nodiscard]] QByteArray OddityDatagram(Oddity oddity);
// "empty", "bad-utf8", "oversize", "astral-echo".
[[nodiscard]] std::optional<Oddity> OddityFromName(QStringView name);
[[nodiscard]] QString OddityNames();

class FixSource {
 public:
  virtual ~FixSource() = default;
  // The next position, or nothing when the source is exhausted.
  virtual std::optional<Fix> Next() = 0;
};

// Replays a parsed file in order, from the start again when `loop` is set.
class ReplaySource final : public FixSource {
 public:
  ReplaySource(std::vector<Fix> fixes, bool loop);
  std::optional<Fix> Next() override;

 private:
  std::vector<Fix> fixes_;
  bool loop_;
  std::size_t index_ = 0;
};

// Samples a synthetic track once per fix; it never ends.
class SyntheticSource final : public FixSource {
 public:
  SyntheticSource(SyntheticTrack track, double secondsPerFix);
  std::optional<Fix> Next() override;

 private:
  SyntheticTrack track_;
  double secondsPerFix_;
  long long index_ = 0;
};

struct FeedOptions {
  TextStyle style;
  std::vector<Oddity> oddities;  // sent in turn, one after every `oddityEvery` positions
  int oddityEvery = 10;          // position datagrams between two odd ones
  long long fixLimit = 0;        // stop after this many fixes; 0 for no limit
  bool alternate = false;        // one datagram per period instead of a whole position
};

class FeedSchedule {
 public:
  FeedSchedule(std::unique_ptr<FixSource> source, FeedOptions options);

  // The next datagram, or nothing when the feed is over.
  [[nodiscard]] std::optional<QByteArray> Next();
  // The datagrams for the next period, in order: one, or with `alternate`
  // off, those up to the next longitude. Empty when the feed is over.
  [[nodiscard]] std::vector<QByteArray> NextPeriod();

  // Fixes whose longitude has been handed out, and the last of them.
  [[nodiscard]] long long FixesSent() const { return fixesSent_; }
  [[nodiscard]] std::optional<Fix> LastFix() const { return lastFix_; }
  [[nodiscard]] const TextStyle& Style() const { return options_.style; }

 private:
  std::unique_ptr<FixSource> source_;
  FeedOptions options_;
  std::optional<Fix> pending_;  // latitude sent, longitude due
  std::optional<Fix> lastFix_;
  long long fixesSent_ = 0;
  int positionsSinceOddity_ = 0;
  std::size_t nextOddity_ = 0;
};

}  // namespace tabletmap::sim
