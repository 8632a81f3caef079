// Fuzz target: the simulator's GPX reader. A file it accepts gives track
// points within the coordinate ranges, and those points written back into a
// GPX document read back the same.
#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "check.h"
#include "tools/sim/sources.h"

namespace {

using tabletmap::fuzz::Require;
using tabletmap::sim::InputError;
using tabletmap::sim::LoadedTrack;

}  // namespace

// Reads the input as a GPX file named fuzz.gpx: a refusal must give a line and a reason, and an
// accepted track must read back unchanged from a document rebuilt from its points.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString name = QStringLiteral("fuzz.gpx");
  const auto result = tabletmap::sim::ParseGpx(content, name);
  // A refused file ends the run here, once its error message begins with the file's name.
  if (const auto* error = std::get_if<InputError>(&result)) {
    Require(error->line >= 0 && !error->what.isEmpty(), "an error without a line or a reason");
    Require(error->Message().startsWith(name), "an error message without the file's name");
    return 0;
  }
  const auto& track = std::get<LoadedTrack>(result);
  // An accepted file has at least one point and lists no skipped points.
  Require(!track.fixes.empty() && track.skipped.empty(), "an accepted file without points");
  QByteArray again = "<?xml version=\"1.0\"?>\n<gpx><trk><trkseg>\n";
  for (const auto& fix : track.fixes) {
    Require(std::isfinite(fix.latitude) && std::abs(fix.latitude) <= 90 &&
                std::isfinite(fix.longitude) && std::abs(fix.longitude) <= 180,
            "a track point out of range");
    // Seventeen significant digits in 'g' form write any finite double so that it parses back to
    // the same value, which the exact comparisons below rely on.
    again += "<trkpt lat=\"" + QByteArray::number(fix.latitude, 'g', 17) + "\" lon=\"" +
             QByteArray::number(fix.longitude, 'g', 17) + "\"/>\n";
  }
  again += "</trkseg></trk></gpx>\n";
  // The rebuilt document holds only the trkpt elements, in the original order, so the points are
  // compared index by index.
  const auto reread = tabletmap::sim::ParseGpx(again, name);
  const auto* same = std::get_if<LoadedTrack>(&reread);
  Require(same != nullptr && same->fixes.size() == track.fixes.size(),
          "the points written back do not read back");
  for (std::size_t i = 0; i < track.fixes.size(); ++i) {
    Require(same->fixes[i].latitude == track.fixes[i].latitude &&
                same->fixes[i].longitude == track.fixes[i].longitude,
            "a point written back reads back different");
  }
  return 0;
}
