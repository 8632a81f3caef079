// The client core: the client's socket, the outgoing text, and the poll tick
// that reads what the tablet sends and says what the window shows and when a
// map page is due. No widgets and no browser: the window shows the result of
// each tick and hands its page to the map view.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/mappage.h"
#include "core/track.h"
#include "net/udpsock.h"

namespace tabletmap {

// The window's timer calls Tick every PollIntervalMs.
inline constexpr int PollIntervalMs = 500;
// The refresh constant: divided by the tick interval it gives the threshold
// that the longitude counter must pass. Since the counter must pass it, the
// map is refreshed every RefreshThreshold + 1 longitude texts: 11, so about
// every 5.5 s with one longitude per tick, not every 5 s.
inline constexpr int RefreshPeriodMs = 5000;
inline constexpr std::int32_t RefreshThreshold = RefreshPeriodMs / PollIntervalMs;
// A position counts as old when no valid coordinate has been read for longer.
inline constexpr std::chrono::seconds StalePositionAfter{5};

// The page's map block is this much smaller than the browser showing it.
inline constexpr std::int32_t MapWidthMargin = 20;
inline constexpr std::int32_t MapHeightMargin = 30;

inline constexpr std::string_view CoordinateLinePrefix = "GPS.";
inline constexpr std::string_view MapTitle = "Getting GPS coordinates from the tablet";
inline constexpr std::string_view MapNote = "Here could be your ad :)";

// The size of the browser that will show the map, in pixels.
struct BrowserSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Whether the position on the status bar is recent, and the tooltips that
// say so; set by every tick.
struct PositionStatus {
  bool stale = true;            // no valid coordinate for StalePositionAfter, or none yet
  std::u16string positionTip;   // the latitude and longitude panels
  std::u16string countdownTip;  // the countdown panel
  bool operator==(const PositionStatus&) const = default;
};

// How much one tick may take off the socket: a backlog is drained at once,
// but a flood cannot hold the window; what is left waits for the next tick.
struct TickLimits {
  int datagrams = 256;
  std::chrono::milliseconds work{50};
};

// What one tick changes; a field left unset keeps what the window shows. When
// a tick takes several datagrams, each field holds what the last datagram
// that set it said, as if they had come one per tick.
struct TickResult {
  std::optional<std::u16string> echo;           // the echo field
  std::optional<std::u16string> latitudeLine;   // status panel 0
  std::optional<std::u16string> longitudeLine;  // status panel 1
  std::optional<std::u16string> countdown;      // status panel 2; empty at a refresh
  std::optional<std::string> page;              // a map page to show (Windows-1251)
  PositionStatus position;
  // The newest position taken this tick, for the map's live marker: a valid
  // longitude while a valid latitude is known (or an NMEA fix), both finite
  // and on the earth. Unset when the tick took none.
  std::optional<GeoPoint> newestPosition;
};

// "Next update, sec: %.1f" of the seconds until the next refresh, always with
// a point, whatever the process's locale says.
[[nodiscard]] std::string CountdownText(std::int32_t refreshCounter);

// What the tablet's datagrams mean for the window: the last coordinates, the
// countdown and the map refreshes. No socket: it takes each tick's payload.
//
// A datagram without any of the tablet's markers is read as NMEA 0183, as
// the apps that forward a phone's GPS send it (ReadNmeaDatagram). Each fix
// sets both coordinates, as a latitude and a longitude text of the tablet
// would, written in decimal degrees with six decimals, and counts as one
// longitude; a sentence with the UTC time of the last fix taken adds
// nothing, so a fix that comes as an RMC and a GGA counts once. A sentence
// that says there is no fix empties both coordinates and leaves the panels
// and the countdown as they are.
//
// A datagram of the tablet's texts is at most MaxTabletDatagramSize bytes: a
// longer one that holds a marker is lost whole and changes nothing. One of
// NMEA sentences may be as long as the socket reads (MaxDatagramPayload).
class TabletState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `clock` tells the time of each tick; tests give their own.
  explicit TabletState(MapScriptSource source = DefaultMapScriptSource(),
                       Clock clock = std::chrono::steady_clock::now);

  // One tick's worth: the payload read this tick (the datagram's raw bytes,
  // empty when nothing was read) is decoded and interpreted. When the map is
  // due and both coordinates are known, the result holds the page for the
  // scale box's zoom (-1 when no item is selected) and the browser's size.
  [[nodiscard]] TickResult Take(std::string_view payload, std::int32_t zoom, BrowserSize browser);

  // One tick that read several datagrams, oldest first. Each is decoded and
  // interpreted as above, and every longitude counts toward the refresh; the
  // result is the state after the last of them. When one or more refreshes
  // fell due, the result holds one page, built at the end of the tick with
  // the newest coordinates (none when either of them is unknown then).
  [[nodiscard]] TickResult Take(std::span<const std::string> payloads, std::int32_t zoom,
                                BrowserSize browser);

  // Every position taken since the start (or since the last ClearTrail),
  // thinned and broken where the position went stale.
  [[nodiscard]] const Track& Trail() const { return track_; }
  void ClearTrail() { track_.Clear(); }

 private:
  // The page for the newest position, when both coordinates are known.
  [[nodiscard]] std::optional<std::string> RefreshMap(std::int32_t zoom, BrowserSize browser);
  // Interprets one decoded text into `result`; true when it made the map due.
  bool Interpret(const std::string& text, std::chrono::steady_clock::time_point now,
                 TickResult& result);
  // Interprets a text without the tablet's markers as NMEA sentences.
  bool InterpretNmea(std::string_view text, std::chrono::steady_clock::time_point now,
                     TickResult& result);
  // Counts one longitude toward the refresh, and takes the position it
  // completes; true when it made the map due.
  bool CountLongitude(TickResult& result);
  void TakePosition(TickResult& result);
  [[nodiscard]] PositionStatus Position(std::chrono::steady_clock::time_point now) const;

  MapScriptSource source_;
  Clock clock_;
  // When the last valid coordinate was read; unset until the first one.
  std::optional<std::chrono::steady_clock::time_point> lastPosition_;
  // Starts at the threshold, so the first longitude refreshes at once.
  std::int32_t refreshCounter_ = RefreshThreshold;
  std::string latitudeText_;
  std::string longitudeText_;
  // The UTC time field of the last NMEA fix taken; empty when it had none.
  std::string lastFixTime_;
  Track track_;
  // The position went stale: the trail breaks before the next one.
  bool breakTrail_ = false;
};

// The client core: the client's socket and what the tablet's texts mean.
class TabletClient {
 public:
  using Clock = TabletState::Clock;

  // Opens the client's socket on ListenPort with broadcast permission.
  // Without one (another program holds the port) the client sends and
  // receives nothing, and says nothing about it. `workClock` measures a
  // tick's work against `limits`; tests give their own.
  explicit TabletClient(MapScriptSource source = DefaultMapScriptSource(),
                        TickLimits limits = TickLimits(),
                        Clock workClock = std::chrono::steady_clock::now);

  // Broadcasts the outgoing field's whole text to the tablet, as UTF-8.
  void SendText(std::u16string_view text);

  // One poll tick: reads every waiting datagram, oldest first, up to the
  // tick's limits, and interprets them (see TabletState::Take).
  [[nodiscard]] TickResult Tick(std::int32_t zoom, BrowserSize browser);

  // Closes the socket; from then on the client sends and receives nothing.
  void Close() { socket_.Close(); }

  [[nodiscard]] const Track& Trail() const { return state_.Trail(); }
  void ClearTrail() { state_.ClearTrail(); }

 private:
  // Reads one datagram when one waits (an empty one too); nothing when none does.
  [[nodiscard]] std::optional<std::string> ReceiveWaitingPayload();

  UdpSocket socket_;
  TickLimits limits_;
  Clock workClock_;
  TabletState state_;
};

}  // namespace tabletmap
