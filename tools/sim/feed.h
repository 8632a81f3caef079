// The position feed: which datagrams go out on each period. A tablet sends
// its latitude and its longitude together, a position per period; on request
// they alternate instead, one datagram per period, or the position goes out
// as NMEA 0183 sentences, as a phone's GPS forwarding app sends it. Odd
// datagrams for testing are slipped in between.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <deque>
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

// A fix as a GPS receiver reports it at `time` (UTC, to the hundredth of a
// second), each sentence with its checksum and CR LF: an RMC with status A,
// and a GGA with fix quality 1. Minutes have six decimals.
[[nodiscard]] QByteArray RmcSentence(const Fix& fix, const QDateTime& time);
[[nodiscard]] QByteArray GgaSentence(const Fix& fix, const QDateTime& time);
// "$" + body + "*hh" + CR LF, the checksum the XOR of the body's bytes in
// two upper-case hex digits.
[[nodiscard]] QByteArray NmeaSentence(const QByteArray& body);

// Datagrams a real tablet (or a broken network) may produce, sent on request to
// show that the client shrugs them off.
enum class Oddity {
  Empty,       // a zero-length datagram
  BadUtf8,     // an echo with a malformed UTF-8 sequence
  Oversize,    // an echo one byte over the 1,024 bytes of a tablet datagram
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

// How a position goes out.
enum class Wire {
  Tablet,     // a "Latitude: " and a "Longitude: " datagram
  Nmea,       // an RMC and a GGA sentence in one datagram
  NmeaApart,  // an RMC and a GGA sentence, each in a datagram of its own
};

struct FeedOptions {
  TextStyle style;
  std::vector<Oddity> oddities;  // sent in turn, one after every `oddityEvery` positions
  int oddityEvery = 10;          // position datagrams between two odd ones
  long long fixLimit = 0;        // stop after this many fixes; 0 for no limit
  bool alternate = false;        // one datagram per period instead of a whole position
  Wire wire = Wire::Tablet;
  // The sentences' UTC time: the first fix's, and the step from one fix to
  // the next (at least MinMsPerFix).
  QDateTime firstFixTime = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
  int msPerFix = 500;
};

// Sentences give their time to the hundredth of a second: fixes closer than
// that would share it, and a client would take them for one.
inline constexpr int MinMsPerFix = 10;

// What a feed sends at one moment, and how long it waits for the next.
struct FeedStep {
  std::vector<QByteArray> datagrams;  // in order; empty when the feed is over
  std::optional<int> waitMs;          // none: the simulator's period
};

// Whatever the simulator sends, step by step.
class Feed {
 public:
  virtual ~Feed() = default;
  [[nodiscard]] virtual FeedStep NextStep() = 0;
  // Fixes handed out whole, and the last of them, for the status line.
  [[nodiscard]] virtual long long FixesSent() const = 0;
  [[nodiscard]] virtual std::optional<Fix> LastFix() const = 0;
  // How the status line writes a position.
  [[nodiscard]] virtual TextStyle Style() const { return {}; }
};

// Positions from a source, one per period (or one datagram per period when
// alternating), written as the options say, with odd datagrams between.
class FeedSchedule final : public Feed {
 public:
  FeedSchedule(std::unique_ptr<FixSource> source, FeedOptions options);

  // The next datagram, or nothing when the feed is over.
  [[nodiscard]] std::optional<QByteArray> Next();
  // The datagrams for the next period, in order: one, or with `alternate`
  // off, those up to the one that completes the next position. Empty when
  // the feed is over.
  [[nodiscard]] std::vector<QByteArray> NextPeriod();
  [[nodiscard]] FeedStep NextStep() override { return {NextPeriod(), std::nullopt}; }

  // Fixes whose last datagram has been handed out, and the last of them.
  [[nodiscard]] long long FixesSent() const override { return fixesSent_; }
  [[nodiscard]] std::optional<Fix> LastFix() const override { return lastFix_; }
  [[nodiscard]] TextStyle Style() const override { return options_.style; }

 private:
  // The datagrams that carry `fix`, the `index`-th of the feed.
  [[nodiscard]] std::vector<QByteArray> PositionDatagrams(const Fix& fix, long long index) const;

  std::unique_ptr<FixSource> source_;
  FeedOptions options_;
  std::optional<Fix> pending_;      // the fix whose datagrams are going out
  std::deque<QByteArray> waiting_;  // its datagrams not yet handed out, in order
  bool completedFix_ = false;       // the last datagram handed out completed a fix
  std::optional<Fix> lastFix_;
  long long fixesSent_ = 0;
  int positionsSinceOddity_ = 0;
  std::size_t nextOddity_ = 0;
};

// The lines of an NMEA log as they are, a datagram each, as an app that
// forwards a receiver sends them: the lines from one RMC with a time up to
// the next go out together, and the next RMC's lines when the log's clock
// has moved on as far. The lines before the first RMC go with it. At the end
// the log starts over a second later when `loop` is set; else the feed ends.
class LineReplay final : public Feed {
 public:
  LineReplay(std::vector<LogLine> lines, bool loop);

  [[nodiscard]] FeedStep NextStep() override;
  // An RMC with a position is a fix.
  [[nodiscard]] long long FixesSent() const override { return fixesSent_; }
  [[nodiscard]] std::optional<Fix> LastFix() const override { return lastFix_; }

 private:
  std::vector<LogLine> lines_;
  bool loop_;
  std::size_t index_ = 0;
  long long fixesSent_ = 0;
  std::optional<Fix> lastFix_;
};

// How long after a line of time `fromMs` (ms into the UTC day) the line of
// time `toMs` goes out: across midnight too; at once when the time goes back.
[[nodiscard]] int ReplayWaitMs(int fromMs, int toMs);

}  // namespace tabletmap::sim
