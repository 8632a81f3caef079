// Where the simulator's positions come from: a synthetic track, the track
// points of a GPX file, or the fixes of an NMEA 0183 log; and the lines of
// such a log, to send as they are.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace tabletmap::sim {

// One position in decimal degrees (north and east positive).
struct Fix {
  double latitude = 0;
  double longitude = 0;
};

// A file that cannot be replayed: which file, which line (1-based), what is wrong.
struct InputError {
  QString file;
  int line = 0;
  QString what;

  [[nodiscard]] QString Message() const;  // "file:line: what"
};

// A line of a file left out of the replay because it is damaged, and why.
struct SkippedLine {
  int line = 0;  // 1-based
  QString why;
};

// The positions of a file, in order, and the damaged lines passed over on the way.
struct LoadedTrack {
  std::vector<Fix> fixes;
  std::vector<SkippedLine> skipped;  // in file order; always empty for GPX
};

using LoadResult = std::variant<LoadedTrack, InputError>;

// The track points (<trkpt lat=".." lon="..">) of a GPX document, in document order.
// Any fault (broken XML, a bad coordinate) makes the whole file an error.
[[nodiscard]] LoadResult ParseGpx(const QByteArray& content, const QString& fileName);
// The fixes of an NMEA 0183 log, read by ReadNmeaLog (net/nmea.h): $--RMC with
// status A and $--GGA with a fix quality above 0, any talker. A damaged line (a
// wrong or missing checksum, a line cut off, a field that cannot be read) is
// skipped and listed. The file is an error when it is empty, when most of its
// lines are no NMEA sentences, or when no fix is left.
[[nodiscard]] LoadResult ParseNmea(const QByteArray& content, const QString& fileName);

// How many skipped lines a report lists before it only counts the rest.
inline constexpr int ReportedSkips = 5;

// The terminal's account of the lines skipped in `fileName`, one text for all:
//   drive.nmea: skipped 7 damaged lines
//     line 1: wrong checksum: ...
//     ...
//     and 2 more
// Empty when nothing was skipped. No final line break.
[[nodiscard]] QString SkipReport(const QString& fileName, const std::vector<SkippedLine>& skipped);

// One line of an NMEA log as it goes out whole, with what its RMC sentence says.
struct LogLine {
  QByteArray bytes;              // the line with its own line end, as in the file
  std::optional<int> rmcTimeMs;  // an RMC's UTC time: milliseconds into the day
  std::optional<Fix> fix;        // an RMC's position, when it has one
};

using LinesResult = std::variant<std::vector<LogLine>, InputError>;

// The lines of an NMEA 0183 log to send as they are, blank lines left out.
// Nothing is checked but the RMC sentences, whose times pace the replay: a
// line with a checksum that does not match goes out too, though its time
// does not count. The file is an error when it is empty or no RMC gives a time.
[[nodiscard]] LinesResult ParseNmeaLines(const QByteArray& content, const QString& fileName);
[[nodiscard]] LinesResult LoadNmeaLines(const QString& path);

enum class FileKind { Gpx, Nmea };
// Reads the file and parses it; a file that cannot be read is an InputError too.
[[nodiscard]] LoadResult LoadTrackFile(const QString& path, FileKind kind);

enum class TrackShape { Circle, Line };

// A synthetic track: a circle around `start` or a straight line out of it,
// travelled at a constant speed.
struct SyntheticTrack {
  TrackShape shape = TrackShape::Circle;
  Fix start{55.751244, 37.618423};
  double speedMetresPerSecond = 5;
  double radiusMetres = 150;   // circle only
  double headingDegrees = 90;  // line only: 0 north, 90 east

  // The position `seconds` after the start. A circle starts due north of its
  // centre and runs clockwise; a line follows the great circle of its heading.
  [[nodiscard]] Fix At(double seconds) const;
};

}  // namespace tabletmap::sim
