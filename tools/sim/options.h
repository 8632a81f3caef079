// The simulator's command line: what it sends, where, how often, and how.
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

#include "feed.h"
#include "sources.h"

namespace tabletmap::sim {

// Where the feed comes from: a synthetic track, a GPX file's points, an NMEA
// log's fixes, or an NMEA log's lines sent as they are.
enum class SourceKind { Synthetic, Gpx, Nmea, NmeaLines };

struct SimOptions {
  QHostAddress destination{QHostAddress::LocalHost};
  int periodMs = 500;  // a position per period (a datagram with feed.alternate), as a tablet sends
  SourceKind source = SourceKind::Synthetic;
  QString file;
  bool loop = false;
  SyntheticTrack track;
  FeedOptions feed;
  bool feedEnabled = true;
  bool echoEnabled = true;
  bool quiet = false;
};

// Exit codes of the program.
inline constexpr int ExitDone = 0;
inline constexpr int ExitRuntimeFailure = 1;  // a port is held, a send failed
inline constexpr int ExitBadInput = 2;        // bad arguments or a bad input file

// Either options to run with, or a text to print and the code to exit with
// (the help, the version, or what is wrong with the arguments).
struct ParsedArguments {
  std::optional<SimOptions> options;
  QString text;
  int exitCode = ExitDone;
};

// `arguments` includes the program name first, as QCoreApplication::arguments().
[[nodiscard]] ParsedArguments ParseArguments(const QStringList& arguments);

}  // namespace tabletmap::sim
