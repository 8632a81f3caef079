// Fuzz target: received datagrams through decoding and interpretation into
// the tick's result, several per input so that the coordinates and the
// refresh count carry over. Every result is compared with a small model of
// what the texts mean, and every page built on the way is checked. A text
// without the tablet's markers is NMEA 0183: the model takes the sentences
// as the reader gives them (the reader has a target of its own) and checks
// what the state makes of them. The same datagrams are then taken several
// per tick by a second state, whose every result must be the state after the
// last datagram of its tick.
//
// Input: a first byte for the scale box's zoom (-1..20) and how many datagrams
// the second state takes per tick (1..6), a second for the browser's size,
// then the datagrams, separated by the bytes FF FF.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "core/tabletclient.h"
#include "net/codec.h"
#include "net/nmea.h"
#include "net/protocol.h"
#include "pagecheck.h"

namespace {

using tabletmap::fuzz::Require;

// The number rule, read on its own: [-]digits.digits, nothing else.
bool NumberByRule(std::string_view text) {
  std::size_t at = text.starts_with('-') ? 1 : 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      ++at;
    }
    return at > from;
  };
  if (!digits() || at >= text.size() || text[at] != '.') {
    return false;
  }
  ++at;
  return digits() && at == text.size();
}

// What a coordinate marker found in `text` sets: the value cut at the
// marker's length from the start, when the number rule accepts it.
std::string Coordinate(std::string_view text, std::string_view marker) {
  const std::string_view value = text.substr(std::min(marker.size(), text.size()));
  const bool accepted = NumberByRule(value);
  Require(tabletmap::IsDecimalNumber(value) == accepted, "IsDecimalNumber breaks the number rule");
  return accepted ? std::string(value) : std::string();
}

std::u16string Line(std::string_view ansi) {
  return tabletmap::AnsiToUtf16("GPS." + std::string(ansi));
}

struct Model {
  int counter = tabletmap::RefreshThreshold;
  std::string latitude;
  std::string longitude;
  std::string lastFixTime;  // of the last NMEA fix taken
  // Every refresh that fell due so far. A datagram of several NMEA fixes can
  // refresh at one and count on at the next, so whether a refresh fell
  // within a tick shows here, not in the countdown the tick ends with.
  int refreshes = 0;
};

std::string Countdown(int counter) {
  const int halves = tabletmap::RefreshThreshold - counter;
  return "Next update, sec: " + std::to_string(halves / 2) + "." + (halves % 2 != 0 ? "5" : "0");
}

// Signed degrees as the client writes a fix: six decimals with a point, no
// sign on a value that rounds to zero.
std::string Degrees(double degrees) {
  std::array<char, 64> text{};
  const int length = std::snprintf(text.data(), text.size(), "%.6f", degrees);
  Require(length > 0 && static_cast<std::size_t>(length) < text.size(), "degrees fit");
  std::string result(text.data(), static_cast<std::size_t>(length));
  return result == "-0.000000" ? "0.000000" : result;
}

// Checks a text without the tablet's markers, read as NMEA sentences.
void CheckNmea(std::string_view text, const tabletmap::TickResult& result, std::int32_t zoom,
               tabletmap::BrowserSize browser, Model& model) {
  std::optional<std::u16string> latitudeLine;
  std::optional<std::u16string> longitudeLine;
  std::optional<std::u16string> countdown;
  bool refreshed = false;
  for (const tabletmap::NmeaPositionReport& report : tabletmap::ReadNmeaDatagram(text)) {
    if (!report.time.empty() && report.time == model.lastFixTime) {
      continue;
    }
    if (report.fix == tabletmap::NmeaFix::NoFix) {
      model.latitude.clear();
      model.longitude.clear();
      continue;
    }
    model.lastFixTime = report.time;
    model.latitude = Degrees(report.position.latitude);
    model.longitude = Degrees(report.position.longitude);
    Require(NumberByRule(model.latitude) && NumberByRule(model.longitude),
            "a fix written as no decimal number");
    latitudeLine = Line("Latitude: " + model.latitude);
    longitudeLine = Line("Longitude: " + model.longitude);
    if (++model.counter > tabletmap::RefreshThreshold) {
      model.counter = 0;
      ++model.refreshes;
      refreshed = true;
      countdown = std::u16string();
    } else {
      countdown = tabletmap::AnsiToUtf16(Countdown(model.counter));
    }
  }
  Require(result.latitudeLine == latitudeLine && result.longitudeLine == longitudeLine,
          "the panels do not show the datagram's last fix");
  Require(result.countdown == countdown, "the countdown does not count the datagram's fixes");
  const bool known = !model.latitude.empty() && !model.longitude.empty();
  Require(result.page.has_value() == (refreshed && known),
          "a page from sentences without a refresh or a position, or none");
  if (result.page) {
    tabletmap::fuzz::CheckPage(*result.page, model.latitude, model.longitude, zoom,
                               browser.width - tabletmap::MapWidthMargin,
                               browser.height - tabletmap::MapHeightMargin);
  }
}

// Checks one datagram's tick against the model, and moves the model on.
void CheckOne(std::string_view payload, const tabletmap::TickResult& result, std::int32_t zoom,
              tabletmap::BrowserSize browser, Model& model) {
  const auto units = tabletmap::fuzz::ReferenceDecode(payload);
  const std::string text = units ? tabletmap::Utf16ToAnsi(*units) : std::string();
  Require(tabletmap::DecodeIncoming(payload) == text, "the datagram decodes wrongly");

  // A datagram of the tablet's texts is at most 1,024 bytes on the wire; a
  // longer one is lost whole. Without a marker it is NMEA, of any length.
  if (payload.size() > 1024 &&
      (text.find("Echo: ") != std::string::npos || text.find("Latitude: ") != std::string::npos ||
       text.find("Longitude: ") != std::string::npos)) {
    Require(!result.echo && !result.latitudeLine && !result.longitudeLine && !result.countdown &&
                !result.page,
            "a tablet text over 1,024 bytes changed what is shown");
    return;
  }

  const bool echo = text.find("Echo: ") != std::string::npos;
  Require(result.echo.has_value() == echo, "echo shown when none came, or missed");
  if (echo) {
    Require(
        *result.echo == tabletmap::AnsiToUtf16(text.substr(std::min<std::size_t>(6, text.size()))),
        "the echo is not the text after the marker's length");
  }
  if (text.empty()) {
    Require(!result.latitudeLine && !result.longitudeLine && !result.countdown && !result.page,
            "an empty or rejected datagram changed the panels");
    return;
  }

  if (!echo && text.find("Latitude: ") == std::string::npos &&
      text.find("Longitude: ") == std::string::npos) {
    CheckNmea(text, result, zoom, browser, model);
    return;
  }

  std::string dotted = text;
  std::ranges::replace(dotted, ',', '.');
  const bool latitude = dotted.find("Latitude: ") != std::string::npos;
  Require(result.latitudeLine.has_value() == latitude, "latitude panel set wrongly");
  if (latitude) {
    Require(*result.latitudeLine == Line(dotted), "latitude panel text");
    model.latitude = Coordinate(dotted, "Latitude: ");
  }
  const bool longitude = dotted.find("Longitude: ") != std::string::npos;
  Require(result.longitudeLine.has_value() == longitude, "longitude panel set wrongly");
  if (!longitude) {
    Require(!result.countdown && !result.page, "countdown or page without a longitude");
    return;
  }
  Require(*result.longitudeLine == Line(dotted), "longitude panel text");
  model.longitude = Coordinate(dotted, "Longitude: ");

  Require(result.countdown.has_value(), "a longitude left the countdown alone");
  if (++model.counter > tabletmap::RefreshThreshold) {
    model.counter = 0;
    ++model.refreshes;
    Require(result.countdown->empty(), "the countdown is not emptied at a refresh");
    const bool known = !model.latitude.empty() && !model.longitude.empty();
    Require(result.page.has_value() == known, "a page without both coordinates, or none");
    if (known) {
      tabletmap::fuzz::CheckPage(*result.page, model.latitude, model.longitude, zoom,
                                 browser.width - tabletmap::MapWidthMargin,
                                 browser.height - tabletmap::MapHeightMargin);
    }
  } else {
    Require(*result.countdown == tabletmap::AnsiToUtf16(Countdown(model.counter)),
            "countdown text");
    Require(!result.page, "a page between refreshes");
  }
}

// The states' clock: each tick half a second after the last, as the window's
// timer ticks, and never the real time, so that an input runs the same way
// at every run. The fuzzer learns the values its code compares; with the
// real clock those would differ from run to run, and so would the run.
tabletmap::TabletState::Clock TickClock() {
  return [now = std::chrono::steady_clock::time_point()]() mutable {
    now += std::chrono::milliseconds(tabletmap::PollIntervalMs);
    return now;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::int32_t zoom = data[0] % 22 - 1;
  const tabletmap::BrowserSize browser{20 + data[1] * 4, 30 + data[1] * 3};
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

  tabletmap::TabletState state(tabletmap::MapScriptSource{"key", "https://maps.example"},
                               TickClock());
  Model model;
  std::vector<std::string> payloads;
  std::vector<tabletmap::TickResult> results;  // one per datagram
  std::vector<Model> models;                   // after each datagram
  for (const std::string_view payload : tabletmap::fuzz::SplitParts(input)) {
    const tabletmap::TickResult result = state.Take(payload, zoom, browser);
    payloads.emplace_back(payload);
    results.push_back(result);

    CheckOne(payload, result, zoom, browser, model);
    models.push_back(model);
  }

  // Several datagrams per tick: each field is what the last datagram that set
  // it said, and one page, with the position at the tick's end, when a
  // refresh fell within the tick.
  const std::size_t perTick = 1 + data[0] / 22 % 6;
  tabletmap::TabletState batched(tabletmap::MapScriptSource{"key", "https://maps.example"},
                                 TickClock());
  for (std::size_t first = 0; first < payloads.size(); first += perTick) {
    const std::size_t end = std::min(payloads.size(), first + perTick);
    const tabletmap::TickResult result = batched.Take(
        std::span<const std::string>(payloads).subspan(first, end - first), zoom, browser);
    tabletmap::TickResult last;
    for (std::size_t i = first; i < end; ++i) {
      const tabletmap::TickResult& one = results[i];
      for (const auto& [field, value] :
           {std::pair{&last.echo, &one.echo}, std::pair{&last.latitudeLine, &one.latitudeLine},
            std::pair{&last.longitudeLine, &one.longitudeLine},
            std::pair{&last.countdown, &one.countdown}}) {
        if (*value) {
          *field = *value;
        }
      }
    }
    Require(result.echo == last.echo && result.latitudeLine == last.latitudeLine &&
                result.longitudeLine == last.longitudeLine && result.countdown == last.countdown,
            "a tick of several datagrams does not show the state after the last");
    const Model& after = models[end - 1];
    const int refreshesBefore = first == 0 ? 0 : models[first - 1].refreshes;
    const bool refreshed = after.refreshes > refreshesBefore;
    const bool known = !after.latitude.empty() && !after.longitude.empty();
    Require(result.page.has_value() == (refreshed && known),
            "a tick of several datagrams has a page without a refresh in it, or none");
    if (result.page) {
      tabletmap::fuzz::CheckPage(*result.page, after.latitude, after.longitude, zoom,
                                 browser.width - tabletmap::MapWidthMargin,
                                 browser.height - tabletmap::MapHeightMargin);
    }
  }
  return 0;
}
