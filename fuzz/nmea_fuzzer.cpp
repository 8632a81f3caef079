// Fuzz target: the NMEA 0183 reader (net/nmea.cpp), as a log and as a
// datagram. A log it accepts gives fixes within the coordinate ranges and
// lists its skipped lines in order, each a line of the log; those fixes
// written back as RMC sentences read back the same to a millionth of a
// minute, as a log and as a datagram. A datagram gives only position
// sentences, within the ranges, at most one a line.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check.h"
#include "net/nmea.h"

namespace {

using tabletmap::NmeaPosition;
using tabletmap::fuzz::Require;

// "$GPRMC,hhmmss,A,ddmm.mmmmmm,N,dddmm.mmmmmm,E,...*hh" for a fix.
std::string RmcSentence(const NmeaPosition& fix, std::size_t index) {
  const auto angle = [](double degrees, int width) {
    const double magnitude = std::abs(degrees);
    double whole = std::floor(magnitude);
    double minutes = std::round((magnitude - whole) * 60.0 * 1e6) / 1e6;
    if (minutes >= 60.0) {
      whole += 1;
      minutes = 0;
    }
    // The degrees have at most three digits and the minutes nine characters.
    std::array<char, 32> text{};
    const int length = std::snprintf(text.data(), text.size(), "%0*d%09.6f", width,
                                     static_cast<int>(whole), minutes);
    Require(length > 0 && static_cast<std::size_t>(length) < text.size(), "angle fits");
    return std::string(text.data(), static_cast<std::size_t>(length));
  };
  const std::string body = "GPRMC," + std::to_string(index) + ",A," + angle(fix.latitude, 2) +
                           (fix.latitude < 0 ? ",S," : ",N,") + angle(fix.longitude, 3) +
                           (fix.longitude < 0 ? ",W," : ",E,") + "0.0,0.0,010125,,";
  int checksum = 0;
  for (const char c : body) {
    checksum ^= static_cast<unsigned char>(c);
  }
  std::array<char, 8> tail{};
  const int length = std::snprintf(tail.data(), tail.size(), "*%02X", checksum);
  Require(length == 3, "checksum fits");
  return "$" + body + std::string(tail.data(), 3);
}

// Whether the sentence's position fields are written all zeros: a fix within
// a millionth of a minute of 0, 0 is, and 0, 0 is no position.
bool WrittenAsZero(std::string_view sentence) {
  const auto zeros = [](std::string_view field) {
    return std::ranges::all_of(field, [](char c) { return c == '0' || c == '.'; });
  };
  std::vector<std::string_view> fields;
  for (std::size_t start = 0, end = 0; end != std::string_view::npos; start = end + 1) {
    end = sentence.find(',', start);
    fields.push_back(sentence.substr(start, end - start));
  }
  return fields.size() > 5 && zeros(fields[3]) && zeros(fields[5]);
}

bool InRange(const NmeaPosition& fix) {
  return std::isfinite(fix.latitude) && std::abs(fix.latitude) <= 90 &&
         std::isfinite(fix.longitude) && std::abs(fix.longitude) <= 180;
}

bool Near(const NmeaPosition& a, const NmeaPosition& b) {
  return std::abs(a.latitude - b.latitude) < 1e-7 && std::abs(a.longitude - b.longitude) < 1e-7;
}

// The content as a datagram of sentences.
void CheckDatagram(std::string_view content) {
  const auto reports = tabletmap::ReadNmeaDatagram(content);
  Require(reports.size() <= static_cast<std::size_t>(std::ranges::count(content, '\n') + 1),
          "more sentences than lines");
  for (const auto& report : reports) {
    Require(report.fix == tabletmap::NmeaFix::NoFix || report.fix == tabletmap::NmeaFix::Position,
            "a datagram gave a sentence that is not about the position");
    Require(report.fix != tabletmap::NmeaFix::Position || InRange(report.position),
            "a datagram's position out of range");
    Require(report.time.size() + 2 <= tabletmap::MaxNmeaSentence, "a time from an overlong line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  CheckDatagram(content);

  const auto lineCount = static_cast<int>(std::ranges::count(content, '\n') + 1);
  const auto result = tabletmap::ReadNmeaLog(content);
  if (const auto* error = std::get_if<tabletmap::NmeaLogError>(&result)) {
    Require(error->line >= 0 && error->line <= lineCount, "an error on a line the log lacks");
    Require(!error->what.empty(), "an error without a reason");
    return 0;
  }
  const auto& log = std::get<tabletmap::NmeaLog>(result);
  Require(!log.fixes.empty(), "an accepted log without fixes");
  int previous = 0;
  for (const auto& skipped : log.skipped) {
    Require(skipped.line > previous && skipped.line <= lineCount && !skipped.why.empty(),
            "skipped lines out of order, beyond the log, or without a reason");
    previous = skipped.line;
  }

  std::string again;
  std::vector<NmeaPosition> kept;  // the fixes written back as positions
  for (std::size_t i = 0; i < log.fixes.size(); ++i) {
    Require(InRange(log.fixes[i]), "a fix out of range");
    Require(log.fixes[i].latitude != 0 || log.fixes[i].longitude != 0, "a fix at 0, 0");
    const std::string sentence = RmcSentence(log.fixes[i], i);
    if (!WrittenAsZero(sentence)) {
      again += sentence + "\r\n";
      kept.push_back(log.fixes[i]);
    }
  }
  if (kept.empty()) {
    return 0;
  }
  const auto reread = tabletmap::ReadNmeaLog(again);
  const auto* same = std::get_if<tabletmap::NmeaLog>(&reread);
  Require(same != nullptr && same->skipped.empty() && same->fixes.size() == kept.size(),
          "the fixes written back do not read back");
  const auto received = tabletmap::ReadNmeaDatagram(again);
  Require(received.size() == kept.size(), "the fixes written back do not read back as a datagram");
  for (std::size_t i = 0; i < kept.size(); ++i) {
    Require(Near(same->fixes[i], kept[i]), "a fix written back reads back different");
    Require(received[i].fix == tabletmap::NmeaFix::Position && Near(received[i].position, kept[i]),
            "a fix written back reads back different as a datagram");
  }
  return 0;
}
