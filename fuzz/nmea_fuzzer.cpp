// Fuzz target: the simulator's NMEA 0183 reader. A log it accepts gives fixes
// within the coordinate ranges and lists its skipped lines in order, each a
// line of the log; those fixes written back as RMC sentences read back the
// same to a millionth of a minute.
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <variant>

#include "check.h"
#include "tools/sim/sources.h"

namespace {

using tabletmap::fuzz::Require;
using tabletmap::sim::Fix;
using tabletmap::sim::InputError;
using tabletmap::sim::LoadedTrack;

// "$GPRMC,hhmmss,A,ddmm.mmmmmm,N,dddmm.mmmmmm,E,...*hh" for a fix.
QByteArray RmcSentence(const Fix& fix, std::size_t index) {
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
    return QByteArray(text.data(), length);
  };
  const QByteArray body = "GPRMC," + QByteArray::number(static_cast<qulonglong>(index)) + ",A," +
                          angle(fix.latitude, 2) + (fix.latitude < 0 ? ",S," : ",N,") +
                          angle(fix.longitude, 3) + (fix.longitude < 0 ? ",W," : ",E,") +
                          "0.0,0.0,010125,,";
  int checksum = 0;
  for (const char c : body) {
    checksum ^= static_cast<unsigned char>(c);
  }
  std::array<char, 8> tail{};
  const int length = std::snprintf(tail.data(), tail.size(), "*%02X", checksum);
  Require(length == 3, "checksum fits");
  return "$" + body + QByteArray(tail.data(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString name = QStringLiteral("fuzz.nmea");
  const auto lineCount = static_cast<int>(content.count('\n') + 1);
  const auto result = tabletmap::sim::ParseNmea(content, name);
  if (const auto* error = std::get_if<InputError>(&result)) {
    Require(error->line >= 0 && error->line <= lineCount, "an error on a line the log lacks");
    Require(!error->what.isEmpty() && error->Message().startsWith(name),
            "an error message without the file's name or a reason");
    return 0;
  }
  const auto& track = std::get<LoadedTrack>(result);
  Require(!track.fixes.empty(), "an accepted log without fixes");
  int previous = 0;
  for (const auto& skipped : track.skipped) {
    Require(skipped.line > previous && skipped.line <= lineCount && !skipped.why.isEmpty(),
            "skipped lines out of order, beyond the log, or without a reason");
    previous = skipped.line;
  }
  const QString report = tabletmap::sim::SkipReport(name, track.skipped);
  Require(report.isEmpty() == track.skipped.empty(), "a skip report for nothing, or none");
  Require(report.count(QStringLiteral("\n  line ")) ==
              std::min<qsizetype>(static_cast<qsizetype>(track.skipped.size()),
                                  tabletmap::sim::ReportedSkips),
          "the skip report lists the wrong number of lines");

  QByteArray again;
  for (std::size_t i = 0; i < track.fixes.size(); ++i) {
    const Fix& fix = track.fixes[i];
    Require(std::isfinite(fix.latitude) && std::abs(fix.latitude) <= 90 &&
                std::isfinite(fix.longitude) && std::abs(fix.longitude) <= 180,
            "a fix out of range");
    again += RmcSentence(fix, i) + "\r\n";
  }
  const auto reread = tabletmap::sim::ParseNmea(again, name);
  const auto* same = std::get_if<LoadedTrack>(&reread);
  Require(same != nullptr && same->skipped.empty() && same->fixes.size() == track.fixes.size(),
          "the fixes written back do not read back");
  for (std::size_t i = 0; i < track.fixes.size(); ++i) {
    Require(std::abs(same->fixes[i].latitude - track.fixes[i].latitude) < 1e-7 &&
                std::abs(same->fixes[i].longitude - track.fixes[i].longitude) < 1e-7,
            "a fix written back reads back different");
  }
  return 0;
}
