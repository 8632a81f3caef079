// Command-line parsing and checking for tabletmap-sim.
#include "options.h"

#include <QCommandLineParser>

#include <climits>
#include <cmath>
#include <optional>
#include <utility>

#include "net/protocol.h"

namespace tabletmap::sim {

namespace {

// Appended after Qt's help text by ParseArguments; the leading newline separates the examples from
// the option list.
const char* const Examples = R"(
Examples:
  tabletmap-sim
      A circle of 150 m around the Moscow Kremlin at 5 m/s, sent to the client
      on this machine (127.0.0.1:5007); echoes answered on UDP 5006.
  tabletmap-sim --to 255.255.255.255 --track line --start 59.9386,30.3141 --heading 45 --speed 15
      A straight line north-east at 15 m/s, broadcast to the whole local network.
  tabletmap-sim --gpx walk.gpx --loop --decimal-comma
      The track points of walk.gpx, over and over, written "55,75" as some tablets do.
  tabletmap-sim --nmea drive.nmea --odd empty,bad-utf8,oversize,astral-echo --odd-every 6
      The fixes of an NMEA log, with an odd datagram after every six positions.
  tabletmap-sim --as-nmea --period 1000
      A phone app that forwards its GPS: an RMC and a GGA sentence every second.
  tabletmap-sim --nmea-lines drive.nmea --loop
      A receiver's log as an app forwards it, line by line, at the pace it was
      recorded, over and over.
  tabletmap-sim --no-feed
      Only the echo server: type into the client and watch its second field.

Exit codes: 0 done (the feed ended, or Ctrl+C), 1 runtime failure (a port is
held, a send failed), 2 bad arguments or a bad input file.
)";

// Carries only the message; Failure adds the program prefix and the --help hint.
struct Problem {
  QString text;
};

// trimmed() lets " 5 " pass. isfinite rejects infinity and NaN even when the conversion itself
// succeeds. The value is written on failure too, but callers then return a Problem and the options
// are discarded.
bool ToDouble(const QString& text, double& value) {
  bool ok = false;
  value = text.trimmed().toDouble(&ok);  // always the C locale: a point, never a comma
  return ok && std::isfinite(value);
}

// Both bounds are inclusive; a number outside them or text that is not an integer gives false.
bool ToInteger(const QString& text, long long minimum, long long maximum, long long& value) {
  bool ok = false;
  value = text.trimmed().toLongLong(&ok);
  return ok && value >= minimum && value <= maximum;
}

// Every option of the command line, in the order the help lists them.
struct Flags {
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Show this help and exit.")};
  QCommandLineOption version{QStringLiteral("version"),
                             QStringLiteral("Show the version and exit.")};
  // Having a default means Value() returns text even when --to is not given, so ReadDestination
  // checks the default the same way as typed input.
  QCommandLineOption to{
      QStringLiteral("to"),
      QStringLiteral("Send the positions to ADDRESS (IPv4; 255.255.255.255 broadcasts). "
                     "Default 127.0.0.1."),
      QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1")};
  // The default "500" is parsed by ReadPeriod on every run; IsSet still tells whether the user
  // typed --period.
  QCommandLineOption period{
      QStringLiteral("period"),
      QStringLiteral("Milliseconds between two positions (or two datagrams with --alternate). "
                     "Default 500, as a tablet sends them."),
      QStringLiteral("MS"), QStringLiteral("500")};
  QCommandLineOption track{QStringLiteral("track"),
                           QStringLiteral("Synthetic track: circle or line. Default circle."),
                           QStringLiteral("SHAPE"), QStringLiteral("circle")};
  // No default value: ReadStart and ReadMotion leave options.track's fields alone unless these
  // options are given.
  QCommandLineOption start{
      QStringLiteral("start"),
      QStringLiteral("Centre of the circle or start of the line, in decimal degrees. "
                     "Default 55.751244,37.618423."),
      QStringLiteral("LAT,LON")};
  QCommandLineOption speed{QStringLiteral("speed"),
                           QStringLiteral("Speed along the track, m/s. Default 5."),
                           QStringLiteral("M/S")};
  QCommandLineOption radius{QStringLiteral("radius"),
                            QStringLiteral("Radius of the circle, metres. Default 150."),
                            QStringLiteral("METRES")};
  QCommandLineOption heading{
      QStringLiteral("heading"),
      QStringLiteral("Heading of the line, degrees (0 north, 90 east). Default 90."),
      QStringLiteral("DEGREES")};
  QCommandLineOption gpx{QStringLiteral("gpx"),
                         QStringLiteral("Replay the track points of a GPX file."),
                         QStringLiteral("FILE")};
  QCommandLineOption nmea{
      QStringLiteral("nmea"),
      QStringLiteral("Replay the fixes ($--RMC, $--GGA) of an NMEA 0183 log; damaged lines are "
                     "skipped and listed."),
      QStringLiteral("FILE")};
  QCommandLineOption nmeaLines{
      QStringLiteral("nmea-lines"),
      QStringLiteral("Send the lines of an NMEA 0183 log as they are, a datagram each, as an app "
                     "that forwards a GPS receiver does: the lines from one RMC sentence to the "
                     "next go out together, paced by the RMC sentences' times."),
      QStringLiteral("FILE")};
  QCommandLineOption loop{QStringLiteral("loop"),
                          QStringLiteral("Start the file over when it ends.")};
  QCommandLineOption count{
      QStringLiteral("count"),
      QStringLiteral("Stop after N positions (a latitude and a longitude, or an RMC and a GGA, "
                     "each). "
                     "Default: the whole file once, or the synthetic track until Ctrl+C."),
      QStringLiteral("N")};
  QCommandLineOption decimalComma{
      QStringLiteral("decimal-comma"),
      QStringLiteral("Write \"55,75\" instead of \"55.75\", as tablets with a Russian locale do.")};
  // The range in the help is filled from MaxDecimals, the same bound ReadStyle enforces.
  QCommandLineOption decimals{
      QStringLiteral("decimals"),
      QStringLiteral("Digits after the decimal separator, 0 to %1. Default 6 (0 writes whole "
                     "degrees, which the client rejects).")
          .arg(MaxDecimals),
      QStringLiteral("N"), QStringLiteral("6")};
  // The list of kinds comes from the same table OddityFromName searches, so the help and the check
  // always agree.
  QCommandLineOption odd{
      QStringLiteral("odd"),
      QStringLiteral("Also send odd datagrams, in turn, from this comma-separated list: %1.")
          .arg(OddityNames()),
      QStringLiteral("KINDS")};
  // The default is validated by ReadOddities even when --odd is absent.
  QCommandLineOption oddEvery{
      QStringLiteral("odd-every"),
      QStringLiteral("Position datagrams between two odd ones. Default 10."), QStringLiteral("N"),
      QStringLiteral("10")};
  QCommandLineOption alternate{
      QStringLiteral("alternate"),
      QStringLiteral("Send the latitude and the longitude in turn, one datagram per period: a "
                     "position every two periods.")};
  QCommandLineOption asNmea{
      QStringLiteral("as-nmea"),
      QStringLiteral("Send each position as an app that forwards a phone's GPS does: NMEA 0183 "
                     "sentences, an RMC and a GGA with checksums and the time of the fix, in one "
                     "datagram.")};
  QCommandLineOption splitSentences{
      QStringLiteral("split-sentences"),
      QStringLiteral("With --as-nmea, send the RMC and the GGA of each fix in datagrams of their "
                     "own.")};
  QCommandLineOption noFeed{QStringLiteral("no-feed"),
                            QStringLiteral("Send no positions; only answer echoes.")};
  QCommandLineOption noEcho{
      QStringLiteral("no-echo"),
      QStringLiteral("Do not bind UDP %1; send positions only.").arg(TabletPort)};
  QCommandLineOption quiet{
      {QStringLiteral("q"), QStringLiteral("quiet")},
      QStringLiteral("Print nothing but errors and the list of damaged lines skipped.")};

  // QCommandLineParser knows only the options listed here; any option left out is rejected by
  // parse() as unknown.
  [[nodiscard]] QList<QCommandLineOption> All() const {
    return {help,    version,  to,        period,    track,          start,  speed,        radius,
            heading, gpx,      nmea,      nmeaLines, loop,           count,  decimalComma, decimals,
            odd,     oddEvery, alternate, asNmea,    splitSentences, noFeed, noEcho,       quiet};
  }
};

QString Description() {
  return QStringLiteral(
             "Plays the tablet for tabletmap: sends a \"Latitude: \" and a \"Longitude: \" "
             "datagram to UDP port %1 every period (or NMEA 0183 sentences, as a phone app "
             "that forwards its GPS does), and answers every datagram that arrives on UDP port "
             "%2 with \"Echo: \" and its text.")
      .arg(ListenPort)
      .arg(TabletPort);
}

// The command line as parsed, with the options it was parsed against.
struct CommandLine {
  // References to the parser and flags owned by ParseArguments, valid only for the duration of
  // that call.
  const QCommandLineParser& parser;
  const Flags& flags;

  [[nodiscard]] bool IsSet(const QCommandLineOption& option) const { return parser.isSet(option); }
  [[nodiscard]] QString Value(const QCommandLineOption& option) const {
    return parser.value(option);
  }
};

// A check of one group of options: it fills its part of the options, or says
// what is wrong.
using Check = std::optional<Problem> (*)(const CommandLine& line, SimOptions& options);

std::optional<Problem> ReadDestination(const CommandLine& line, SimOptions& options) {
  // Only the dotted form a.b.c.d: the short forms that inet_aton takes
  // ("10.1" for 10.0.0.1) are more often a typing slip than meant.
  const QString text = line.Value(line.flags.to);
  // The round trip through toString() is what enforces the dotted form: any text whose printed
  // IPv4 form differs from what was typed fails.
  QHostAddress destination;
  if (!destination.setAddress(text) || destination.protocol() != QAbstractSocket::IPv4Protocol ||
      destination.toString() != text) {
    return Problem{QStringLiteral("--to: \"%1\" is not an IPv4 address a.b.c.d").arg(text)};
  }
  options.destination = destination;
  return std::nullopt;
}

std::optional<Problem> ReadPeriod(const CommandLine& line, SimOptions& options) {
  long long period = 0;
  // From 1 ms to one hour, so the cast to int below cannot overflow.
  if (!ToInteger(line.Value(line.flags.period), 1, 3600000, period)) {
    return Problem{QStringLiteral("--period: \"%1\" is not a whole number of milliseconds from 1 "
                                  "to 3600000")
                       .arg(line.Value(line.flags.period))};
  }
  options.periodMs = static_cast<int>(period);
  return std::nullopt;
}

// A file to replay, or the synthetic track; the options of the one do not go with the other.
std::optional<Problem> ReadSource(const CommandLine& line, SimOptions& options) {
  const Flags& flags = line.flags;
  const QCommandLineOption* file = nullptr;
  // The three file options are scanned in this order, and the second one found is reported
  // together with the first. "--gpx a --nmea b" gives "--gpx and --nmea exclude each other";
  // names().constLast() is the long name.
  for (const auto& [option, kind] :
       {std::pair{&flags.gpx, SourceKind::Gpx}, std::pair{&flags.nmea, SourceKind::Nmea},
        std::pair{&flags.nmeaLines, SourceKind::NmeaLines}}) {
    if (!line.IsSet(*option)) {
      continue;
    }
    if (file != nullptr) {
      return Problem{QStringLiteral("--%1 and --%2 exclude each other")
                         .arg(file->names().constLast(), option->names().constLast())};
    }
    file = option;
    options.source = kind;
  }
  if (file != nullptr) {
    options.file = line.Value(*file);
    // Any option that shapes the synthetic track is rejected alongside a file, even when its value
    // matches the default.
    for (const QCommandLineOption* synthetic :
         {&flags.track, &flags.start, &flags.speed, &flags.radius, &flags.heading}) {
      if (line.IsSet(*synthetic)) {
        return Problem{QStringLiteral("--%1 shapes the synthetic track; it does not go with a file")
                           .arg(synthetic->names().constLast())};
      }
    }
  } else if (line.IsSet(flags.loop)) {
    return Problem{QStringLiteral("--loop replays a file; give --gpx, --nmea or --nmea-lines")};
  }
  options.loop = line.IsSet(flags.loop);
  return std::nullopt;
}

// A log's lines go out as they are, at the log's pace: nothing shapes them.
std::optional<Problem> ReadLineReplay(const CommandLine& line, SimOptions& /*options*/) {
  const Flags& flags = line.flags;
  if (!line.IsSet(flags.nmeaLines)) {
    return std::nullopt;
  }
  // Only options the user typed are rejected here; their default texts have already passed
  // ReadPeriod, ReadStyle and ReadOddities without harm.
  for (const QCommandLineOption* shaping :
       {&flags.period, &flags.count, &flags.decimalComma, &flags.decimals, &flags.odd,
        &flags.oddEvery, &flags.alternate, &flags.asNmea, &flags.splitSentences}) {
    if (line.IsSet(*shaping)) {
      return Problem{QStringLiteral("--%1 does not go with --nmea-lines, which sends the log's "
                                    "lines as they are, at its own pace")
                         .arg(shaping->names().constLast())};
    }
  }
  return std::nullopt;
}

// This check runs with a file too. The default "circle" then passes, while an explicit --track has
// already been rejected by ReadSource, which runs earlier in Checks.
std::optional<Problem> ReadShape(const CommandLine& line, SimOptions& options) {
  const QString shape = line.Value(line.flags.track);
  if (shape == QLatin1String("circle")) {
    options.track.shape = TrackShape::Circle;
  } else if (shape == QLatin1String("line")) {
    options.track.shape = TrackShape::Line;
  } else {
    return Problem{QStringLiteral("--track: \"%1\" is neither circle nor line").arg(shape)};
  }
  return std::nullopt;
}

std::optional<Problem> ReadStart(const CommandLine& line, SimOptions& options) {
  if (!line.IsSet(line.flags.start)) {
    return std::nullopt;
  }
  const QString text = line.Value(line.flags.start);
  // Splitting on the comma means "55,75,37,61" with decimal commas yields four parts and is
  // rejected; the numbers themselves are read in the C locale. The limits ±90 and ±180 are
  // inclusive.
  const QStringList parts = text.split(QLatin1Char(','));
  Fix fix;
  if (parts.size() != 2 || !ToDouble(parts[0], fix.latitude) ||
      !ToDouble(parts[1], fix.longitude) || std::abs(fix.latitude) > 90 ||
      std::abs(fix.longitude) > 180) {
    return Problem{QStringLiteral("--start: \"%1\" is not LAT,LON in decimal degrees with a point "
                                  "(latitude -90 to 90, longitude -180 to 180)")
                       .arg(text)};
  }
  // Written to the options only after both numbers and both ranges pass.
  options.track.start = fix;
  return std::nullopt;
}

// The speed, the circle's radius and the line's heading, each when given.
std::optional<Problem> ReadMotion(const CommandLine& line, SimOptions& options) {
  const Flags& flags = line.flags;
  SyntheticTrack& track = options.track;
  // A speed of 0 is accepted, but the radius must be strictly positive. The heading is accepted as
  // any finite number, without reducing it to 0–360.
  if (line.IsSet(flags.speed) && (!ToDouble(line.Value(flags.speed), track.speedMetresPerSecond) ||
                                  track.speedMetresPerSecond < 0)) {
    return Problem{
        QStringLiteral("--speed: \"%1\" is not a number of m/s >= 0").arg(line.Value(flags.speed))};
  }
  if (line.IsSet(flags.radius) &&
      (!ToDouble(line.Value(flags.radius), track.radiusMetres) || track.radiusMetres <= 0)) {
    return Problem{QStringLiteral("--radius: \"%1\" is not a number of metres > 0")
                       .arg(line.Value(flags.radius))};
  }
  if (line.IsSet(flags.heading) && !ToDouble(line.Value(flags.heading), track.headingDegrees)) {
    return Problem{QStringLiteral("--heading: \"%1\" is not a number of degrees")
                       .arg(line.Value(flags.heading))};
  }
  return std::nullopt;
}

std::optional<Problem> ReadCount(const CommandLine& line, SimOptions& options) {
  // The lower bound of 1 keeps 0 free to mean "no limit" in fixLimit, and LLONG_MAX accepts any
  // positive count.
  if (line.IsSet(line.flags.count) &&
      !ToInteger(line.Value(line.flags.count), 1, LLONG_MAX, options.feed.fixLimit)) {
    return Problem{QStringLiteral("--count: \"%1\" is not a whole number above 0")
                       .arg(line.Value(line.flags.count))};
  }
  return std::nullopt;
}

// How the coordinates are written.
std::optional<Problem> ReadStyle(const CommandLine& line, SimOptions& options) {
  // The default "6" is always parsed, and 0 is allowed even though it writes whole degrees.
  options.feed.style.decimalComma = line.IsSet(line.flags.decimalComma);
  long long decimals = 0;
  if (!ToInteger(line.Value(line.flags.decimals), 0, MaxDecimals, decimals)) {
    return Problem{QStringLiteral("--decimals: \"%1\" is not a whole number from 0 to %2")
                       .arg(line.Value(line.flags.decimals))
                       .arg(MaxDecimals)};
  }
  options.feed.style.decimals = static_cast<int>(decimals);
  return std::nullopt;
}

// Which odd datagrams go out, and how often.
std::optional<Problem> ReadOddities(const CommandLine& line, SimOptions& options) {
  if (line.IsSet(line.flags.odd)) {
    // Each item is trimmed, so "empty, oversize" works. Duplicates are kept, so "empty,empty"
    // sends empty twice per cycle. An empty item, as in "empty,", matches no name and fails; the
    // error quotes the item untrimmed.
    for (const QString& name : line.Value(line.flags.odd).split(QLatin1Char(','))) {
      const auto oddity = OddityFromName(name.trimmed());
      if (!oddity) {
        return Problem{QStringLiteral("--odd: \"%1\" is none of %2").arg(name, OddityNames())};
      }
      options.feed.oddities.push_back(*oddity);
    }
  }
  long long every = 0;
  // Capped at 1000000, so the cast to int below cannot overflow.
  if (!ToInteger(line.Value(line.flags.oddEvery), 1, 1000000, every)) {
    return Problem{QStringLiteral("--odd-every: \"%1\" is not a whole number from 1 to 1000000")
                       .arg(line.Value(line.flags.oddEvery))};
  }
  options.feed.oddityEvery = static_cast<int>(every);
  return std::nullopt;
}

// The switches: one datagram per period, no feed, no echo server, no status.
std::optional<Problem> ReadSwitches(const CommandLine& line, SimOptions& options) {
  // Plain switches with no values, so only their combination can fail.
  options.feed.alternate = line.IsSet(line.flags.alternate);
  options.feedEnabled = !line.IsSet(line.flags.noFeed);
  options.echoEnabled = !line.IsSet(line.flags.noEcho);
  if (!options.feedEnabled && !options.echoEnabled) {
    return Problem{QStringLiteral("--no-feed and --no-echo leave nothing to do")};
  }
  options.quiet = line.IsSet(line.flags.quiet);
  return std::nullopt;
}

// How positions go out: the tablet's texts, or NMEA sentences together or apart.
std::optional<Problem> ReadWire(const CommandLine& line, SimOptions& options) {
  const Flags& flags = line.flags;
  // --split-sentences means something only with --as-nmea; without it the option is rejected.
  if (!line.IsSet(flags.asNmea)) {
    if (line.IsSet(flags.splitSentences)) {
      return Problem{QStringLiteral("--split-sentences splits NMEA datagrams; give --as-nmea")};
    }
    return std::nullopt;
  }
  // Options that shape the tablet's texts are rejected with NMEA, because the sentences have their
  // own fixed format.
  for (const QCommandLineOption* tablet :
       {&flags.decimalComma, &flags.decimals, &flags.alternate}) {
    if (line.IsSet(*tablet)) {
      return Problem{QStringLiteral("--%1 shapes the tablet's texts; it does not go with --as-nmea")
                         .arg(tablet->names().constLast())};
    }
  }
  // Set only when --as-nmea is given; otherwise the wire keeps its default from FeedOptions.
  options.feed.wire = line.IsSet(flags.splitSentences) ? Wire::NmeaApart : Wire::Nmea;
  return std::nullopt;
}

// In this order: when several options are wrong, the first check to fail is the one reported.
constexpr Check Checks[] = {ReadDestination, ReadPeriod,   ReadSource, ReadLineReplay,
                            ReadShape,       ReadStart,    ReadMotion, ReadCount,
                            ReadStyle,       ReadOddities, ReadWire,   ReadSwitches};

// ExitBadInput makes main print this text to stderr.
ParsedArguments Failure(const QString& text) {
  return {std::nullopt,
          QStringLiteral("tabletmap-sim: %1\nTry 'tabletmap-sim --help'.\n").arg(text),
          ExitBadInput};
}

// ExitDone makes main print the text to stdout and exit without running the simulator.
ParsedArguments Message(const QString& text) { return {std::nullopt, text, ExitDone}; }

// The options of a command line that asks for neither the help nor the version.
ParsedArguments CheckOptions(const CommandLine& line) {
  // A single SimOptions is filled by each check in turn. The first Problem ends the run, and the
  // partly filled options are discarded.
  SimOptions options;
  for (const Check check : Checks) {
    if (const std::optional<Problem> problem = check(line, options)) {
      return Failure(problem->text);
    }
  }
  return {options, {}, ExitDone};
}

}  // namespace

// The order of steps decides what wins. Parse errors come first, then help, then version, then
// stray positional arguments (the first one is named), and only then the option checks; so "--help
// --period x" shows the help.
ParsedArguments ParseArguments(const QStringList& arguments) {
  const Flags flags;
  QCommandLineParser parser;
  parser.setApplicationDescription(Description());
  parser.addOptions(flags.All());
  if (!parser.parse(arguments)) {
    return Failure(parser.errorText());
  }
  if (parser.isSet(flags.help)) {
    return Message(parser.helpText() + QLatin1String(Examples));
  }
  if (parser.isSet(flags.version)) {
    // QStringLiteral needs TABLETMAP_SIM_VERSION to expand to a string literal.
    return Message(QStringLiteral("tabletmap-sim %1\n").arg(QStringLiteral(TABLETMAP_SIM_VERSION)));
  }
  if (!parser.positionalArguments().isEmpty()) {
    return Failure(
        QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments()[0]));
  }
  return CheckOptions({parser, flags});
}

}  // namespace tabletmap::sim
