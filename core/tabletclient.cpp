// The client core's tick: the waiting datagrams in, what the window shows out.
#include "core/tabletclient.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tabletmap/settings.h>

#include "net/codec.h"
#include "net/nmea.h"
#include "net/protocol.h"

namespace tabletmap {
namespace {

constexpr std::u16string_view MapWaitsTip = u"The map is waiting for the tablet's position";

std::u16string Shown(std::string_view ansi) { return AnsiToUtf16(ansi); }

std::u16string CoordinateLine(std::string_view text) {
  return Shown(std::string(CoordinateLinePrefix) + std::string(text));
}

// Decimal degrees with a point and six decimals, whatever the locale says,
// as the tablet writes them: about 0.1 m, finer than any phone's fix. A value
// that rounds to zero has no sign.
std::string DegreesText(double degrees) {
  std::array<char, 64> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), degrees,
                                    std::chars_format::fixed, 6);
  std::string text(digits.data(), result.ptr);
  if (text == "-0.000000") {
    text.erase(0, 1);
  }
  return text;
}

}  // namespace

std::string CountdownText(std::int32_t refreshCounter) {
  const double seconds = (RefreshThreshold - refreshCounter) * (PollIntervalMs / 1000.0);
  // to_chars ignores the C locale, which Qt sets from the environment: a
  // decimal-comma locale must not turn the point into a comma.
  std::array<char, 64> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), seconds,
                                    std::chars_format::fixed, 1);
  return "Next update, sec: " + std::string(digits.data(), result.ptr);
}

TabletClient::TabletClient(MapScriptSource source, TickLimits limits, Clock workClock)
    : socket_(UdpSocket::Open(ListenPort)),
      limits_(limits),
      workClock_(std::move(workClock)),
      state_(std::move(source)) {}

void TabletClient::SendText(std::u16string_view text) {
  if (!socket_.IsOpen()) {
    return;
  }
  // A failed send is not reported: the tablet simply does not get the text.
  static_cast<void>(BroadcastText(socket_.Get(), TabletPort, EncodeOutgoing(Utf16ToAnsi(text))));
}

std::optional<std::string> TabletClient::ReceiveWaitingPayload() {
  // A readable socket has a datagram waiting, empty or not, so the read on
  // the blocking socket returns at once. The byte count is no guide: it is 0
  // for an empty datagram at the head, and empty datagrams left unread would
  // fill the receive queue until the kernel drops every datagram behind them.
  if (!socket_.IsOpen() || !IsReadable(socket_.Get())) {
    return std::nullopt;
  }
  return ReceiveText(socket_.Get(), ListenPort);
}

TickResult TabletClient::Tick(std::int32_t zoom, BrowserSize browser) {
  // Everything that waits, so that a backlog (a burst after a stall, the
  // echoes of fast typing) is shown at once instead of trailing behind the
  // tablet for ever. An empty or unreadable datagram is taken like any other
  // and does not end the drain. The limits keep a flood from holding the
  // window: the rest waits for the next tick.
  std::vector<std::string> payloads;
  const auto start = workClock_();
  while (std::ssize(payloads) < limits_.datagrams && workClock_() - start < limits_.work) {
    std::optional<std::string> payload = ReceiveWaitingPayload();
    if (!payload) {
      break;
    }
    payloads.push_back(std::move(*payload));
  }
  return state_.Take(payloads, zoom, browser);
}

TabletState::TabletState(MapScriptSource source, Clock clock)
    : source_(std::move(source)), clock_(std::move(clock)) {}

PositionStatus TabletState::Position(std::chrono::steady_clock::time_point now) const {
  if (!lastPosition_) {
    return {true, u"No position has arrived from the tablet yet", std::u16string(MapWaitsTip)};
  }
  if (now - *lastPosition_ <= StalePositionAfter) {
    return {false, u"", u""};
  }
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *lastPosition_);
  return {true, AnsiToUtf16("Last position " + std::to_string(age.count()) + " s ago"),
          std::u16string(MapWaitsTip)};
}

TickResult TabletState::Take(std::string_view payload, std::int32_t zoom, BrowserSize browser) {
  const std::string one(payload);
  return Take(std::span(&one, 1), zoom, browser);
}

TickResult TabletState::Take(std::span<const std::string> payloads, std::int32_t zoom,
                             BrowserSize browser) {
  const auto now = clock_();
  TickResult result;
  if (Position(now).stale) {
    breakTrail_ = true;
  }
  bool refreshDue = false;
  for (const std::string& payload : payloads) {
    const std::string text = DecodeIncoming(payload);
    // The tablet's texts keep their limit: a longer one is lost whole, as if
    // it had never come. Only NMEA sentences come in longer datagrams.
    if (payload.size() > MaxTabletDatagramSize && HoldsTabletMarker(text)) {
      continue;
    }
    refreshDue = Interpret(text, now, result) || refreshDue;
  }
  // One page per tick however many refreshes fell due in it: pages built for
  // positions the tick has already passed would only be replaced at once.
  if (refreshDue) {
    result.page = RefreshMap(zoom, browser);
  }
  result.position = Position(now);
  return result;
}

bool TabletState::Interpret(const std::string& text, std::chrono::steady_clock::time_point now,
                            TickResult& result) {
  const TabletReading reading = ReadTabletText(text);
  if (reading.echo) {
    result.echo = Shown(*reading.echo);
  }
  if (text.empty()) {
    return false;
  }
  if (!reading.echo && !reading.hasLatitude && !reading.hasLongitude) {
    return InterpretNmea(text, now, result);
  }
  if (reading.hasLatitude) {
    result.latitudeLine = CoordinateLine(reading.text);
    latitudeText_ = reading.latitude;
  }
  // Only a coordinate on the earth keeps the position fresh; the panel
  // shows any number the tablet sent all the same.
  if (IsLatitudeOnEarth(reading.latitude) || IsLongitudeOnEarth(reading.longitude)) {
    lastPosition_ = now;
  }
  if (!reading.hasLongitude) {
    return false;
  }
  result.longitudeLine = CoordinateLine(reading.text);
  longitudeText_ = reading.longitude;
  return CountLongitude(result);
}

bool TabletState::InterpretNmea(std::string_view text, std::chrono::steady_clock::time_point now,
                                TickResult& result) {
  bool refreshDue = false;
  for (const NmeaPositionReport& report : ReadNmeaDatagram(text)) {
    // An app that sends an RMC and a GGA for each fix reports each moment
    // twice; a sentence without a time cannot be matched and counts alone.
    if (!report.time.empty() && report.time == lastFixTime_) {
      continue;
    }
    if (report.fix == NmeaFix::NoFix) {
      // No position is better than an old one drawn as if it were current.
      latitudeText_.clear();
      longitudeText_.clear();
      continue;
    }
    lastFixTime_ = report.time;
    latitudeText_ = DegreesText(report.position.latitude);
    longitudeText_ = DegreesText(report.position.longitude);
    result.latitudeLine = CoordinateLine(std::string(LatitudeMarker) + latitudeText_);
    result.longitudeLine = CoordinateLine(std::string(LongitudeMarker) + longitudeText_);
    lastPosition_ = now;
    refreshDue = CountLongitude(result) || refreshDue;
  }
  return refreshDue;
}

void TabletState::TakePosition(TickResult& result) {
  // The pair a refresh would draw: never a new latitude with an old longitude.
  const std::optional<GeoPoint> position = PositionOf(latitudeText_, longitudeText_);
  if (!position) {
    return;
  }
  result.newestPosition = *position;
  static_cast<void>(track_.Add(*position, std::exchange(breakTrail_, false)));
}

bool TabletState::CountLongitude(TickResult& result) {
  TakePosition(result);
  ++refreshCounter_;
  result.countdown = Shown(CountdownText(refreshCounter_));
  if (refreshCounter_ > RefreshThreshold) {
    refreshCounter_ = 0;
    result.countdown = std::u16string();
    return true;
  }
  return false;
}

std::optional<std::string> TabletState::RefreshMap(std::int32_t zoom, BrowserSize browser) {
  if (latitudeText_.empty() || longitudeText_.empty()) {
    return std::nullopt;
  }
  MapPageData page;
  page.title = MapTitle;
  page.note = MapNote;
  page.center = latitudeText_ + "," + longitudeText_;
  page.link = Utf8ToAnsi(settings::InfoLinkText);
  page.zoom = zoom;
  return BuildMapPage(page, browser.width - MapWidthMargin, browser.height - MapHeightMargin,
                      source_);
}

}  // namespace tabletmap
