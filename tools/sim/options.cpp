// Command-line parsing and checking for tabletmap-sim.
#include "options.h"

#include <QCommandLineParser>

#include <climits>
#include <cmath>

#include "net/protocol.h"

namespace tabletmap::sim {

namespace {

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
  tabletmap-sim --no-feed
      Only the echo server: type into the client and watch its second field.

Exit codes: 0 done (the feed ended, or Ctrl+C), 1 runtime failure (a port is
held, a send failed), 2 bad arguments or a bad input file.
)";

struct Problem {
  QString text;
};

bool ToDouble(const QString& text, double& value) {
  bool ok = false;
  value = text.trimmed().toDouble(&ok);  // always the C locale: a point, never a comma
  return ok && std::isfinite(value);
}

bool ToInteger(const QString& text, long long minimum, long long maximum, long long& value) {
  bool ok = false;
  value = text.trimmed().toLongLong(&ok);
  return ok && value >= minimum && value <= maximum;
}

}  // namespace

ParsedArguments ParseArguments(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral(
          "Plays the tablet for tabletmap: sends a \"Latitude: \" and a \"Longitude: \" datagram "
          "to UDP port %1 every period, and answers every datagram that arrives on UDP port %2 "
          "with \"Echo: \" and its text.")
          .arg(ListenPort)
          .arg(TabletPort));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version(QStringLiteral("version"),
                                   QStringLiteral("Show the version and exit."));
  const QCommandLineOption to(
      QStringLiteral("to"),
      QStringLiteral("Send the positions to ADDRESS (IPv4; 255.255.255.255 broadcasts). "
                     "Default 127.0.0.1."),
      QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
  const QCommandLineOption period(
      QStringLiteral("period"),
      QStringLiteral("Milliseconds between two positions (or two datagrams with --alternate). "
                     "Default 500, as a tablet sends them."),
      QStringLiteral("MS"), QStringLiteral("500"));
  const QCommandLineOption track(QStringLiteral("track"),
                                 QStringLiteral("Synthetic track: circle or line. Default circle."),
                                 QStringLiteral("SHAPE"), QStringLiteral("circle"));
  const QCommandLineOption start(
      QStringLiteral("start"),
      QStringLiteral("Centre of the circle or start of the line, in decimal degrees. "
                     "Default 55.751244,37.618423."),
      QStringLiteral("LAT,LON"));
  const QCommandLineOption speed(QStringLiteral("speed"),
                                 QStringLiteral("Speed along the track, m/s. Default 5."),
                                 QStringLiteral("M/S"));
  const QCommandLineOption radius(QStringLiteral("radius"),
                                  QStringLiteral("Radius of the circle, metres. Default 150."),
                                  QStringLiteral("METRES"));
  const QCommandLineOption heading(
      QStringLiteral("heading"),
      QStringLiteral("Heading of the line, degrees (0 north, 90 east). Default 90."),
      QStringLiteral("DEGREES"));
  const QCommandLineOption gpx(QStringLiteral("gpx"),
                               QStringLiteral("Replay the track points of a GPX file."),
                               QStringLiteral("FILE"));
  const QCommandLineOption nmea(
      QStringLiteral("nmea"),
      QStringLiteral("Replay the fixes ($--RMC, $--GGA) of an NMEA 0183 log; damaged lines are "
                     "skipped and listed."),
      QStringLiteral("FILE"));
  const QCommandLineOption loop(QStringLiteral("loop"),
                                QStringLiteral("Start the file over when it ends."));
  const QCommandLineOption count(
      QStringLiteral("count"),
      QStringLiteral("Stop after N positions (a latitude and a longitude each). "
                     "Default: the whole file once, or the synthetic track until Ctrl+C."),
      QStringLiteral("N"));
  const QCommandLineOption decimalComma(
      QStringLiteral("decimal-comma"),
      QStringLiteral("Write \"55,75\" instead of \"55.75\", as tablets with a Russian locale do."));
  const QCommandLineOption decimals(
      QStringLiteral("decimals"),
      QStringLiteral("Digits after the decimal separator, 0 to %1. Default 6 (0 writes whole "
                     "degrees, which the client rejects).")
          .arg(MaxDecimals),
      QStringLiteral("N"), QStringLiteral("6"));
  const QCommandLineOption odd(
      QStringLiteral("odd"),
      QStringLiteral("Also send odd datagrams, in turn, from this comma-separated list: %1.")
          .arg(OddityNames()),
      QStringLiteral("KINDS"));
  const QCommandLineOption oddEvery(
      QStringLiteral("odd-every"),
      QStringLiteral("Position datagrams between two odd ones. Default 10."), QStringLiteral("N"),
      QStringLiteral("10"));
  const QCommandLineOption alternate(
      QStringLiteral("alternate"),
      QStringLiteral("Send the latitude and the longitude in turn, one datagram per period: a "
                     "position every two periods."));
  const QCommandLineOption noFeed(QStringLiteral("no-feed"),
                                  QStringLiteral("Send no positions; only answer echoes."));
  const QCommandLineOption noEcho(
      QStringLiteral("no-echo"),
      QStringLiteral("Do not bind UDP %1; send positions only.").arg(TabletPort));
  const QCommandLineOption quiet(
      {QStringLiteral("q"), QStringLiteral("quiet")},
      QStringLiteral("Print nothing but errors and the list of damaged lines skipped."));
  parser.addOptions({help,     version, to,       period,    track,  start,  speed,
                     radius,   heading, gpx,      nmea,      loop,   count,  decimalComma,
                     decimals, odd,     oddEvery, alternate, noFeed, noEcho, quiet});

  ParsedArguments result;
  auto fail = [&result](const QString& text) {
    result.options.reset();
    result.text = QStringLiteral("tabletmap-sim: %1\nTry 'tabletmap-sim --help'.\n").arg(text);
    result.exitCode = ExitBadInput;
    return result;
  };

  if (!parser.parse(arguments)) {
    return fail(parser.errorText());
  }
  if (parser.isSet(help)) {
    result.text = parser.helpText() + QLatin1String(Examples);
    return result;
  }
  if (parser.isSet(version)) {
    result.text = QStringLiteral("tabletmap-sim %1\n").arg(QStringLiteral(TABLETMAP_SIM_VERSION));
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments()[0]));
  }

  SimOptions options;
  long long integer = 0;
  double number = 0;

  // Only the dotted form a.b.c.d: the short forms that inet_aton takes
  // ("10.1" for 10.0.0.1) are more often a typing slip than meant.
  QHostAddress destination;
  if (!destination.setAddress(parser.value(to)) ||
      destination.protocol() != QAbstractSocket::IPv4Protocol ||
      destination.toString() != parser.value(to)) {
    return fail(
        QStringLiteral("--to: \"%1\" is not an IPv4 address a.b.c.d").arg(parser.value(to)));
  }
  options.destination = destination;

  if (!ToInteger(parser.value(period), 1, 3600000, integer)) {
    return fail(QStringLiteral("--period: \"%1\" is not a whole number of milliseconds from 1 "
                               "to 3600000")
                    .arg(parser.value(period)));
  }
  options.periodMs = static_cast<int>(integer);

  if (parser.isSet(gpx) && parser.isSet(nmea)) {
    return fail(QStringLiteral("--gpx and --nmea exclude each other"));
  }
  if (parser.isSet(gpx) || parser.isSet(nmea)) {
    options.source = parser.isSet(gpx) ? SourceKind::Gpx : SourceKind::Nmea;
    options.file = parser.value(parser.isSet(gpx) ? gpx : nmea);
    for (const QCommandLineOption* synthetic : {&track, &start, &speed, &radius, &heading}) {
      if (parser.isSet(*synthetic)) {
        return fail(QStringLiteral("--%1 shapes the synthetic track; it does not go with a file")
                        .arg(synthetic->names().constLast()));
      }
    }
  } else if (parser.isSet(loop)) {
    return fail(QStringLiteral("--loop replays a file; give --gpx or --nmea"));
  }
  options.loop = parser.isSet(loop);

  const QString shape = parser.value(track);
  if (shape == QLatin1String("circle")) {
    options.track.shape = TrackShape::Circle;
  } else if (shape == QLatin1String("line")) {
    options.track.shape = TrackShape::Line;
  } else {
    return fail(QStringLiteral("--track: \"%1\" is neither circle nor line").arg(shape));
  }
  if (parser.isSet(start)) {
    const QStringList parts = parser.value(start).split(QLatin1Char(','));
    Fix fix;
    if (parts.size() != 2 || !ToDouble(parts[0], fix.latitude) ||
        !ToDouble(parts[1], fix.longitude) || std::abs(fix.latitude) > 90 ||
        std::abs(fix.longitude) > 180) {
      return fail(QStringLiteral("--start: \"%1\" is not LAT,LON in decimal degrees with a point "
                                 "(latitude -90 to 90, longitude -180 to 180)")
                      .arg(parser.value(start)));
    }
    options.track.start = fix;
  }
  if (parser.isSet(speed)) {
    if (!ToDouble(parser.value(speed), number) || number < 0) {
      return fail(
          QStringLiteral("--speed: \"%1\" is not a number of m/s >= 0").arg(parser.value(speed)));
    }
    options.track.speedMetresPerSecond = number;
  }
  if (parser.isSet(radius)) {
    if (!ToDouble(parser.value(radius), number) || number <= 0) {
      return fail(QStringLiteral("--radius: \"%1\" is not a number of metres > 0")
                      .arg(parser.value(radius)));
    }
    options.track.radiusMetres = number;
  }
  if (parser.isSet(heading)) {
    if (!ToDouble(parser.value(heading), number)) {
      return fail(QStringLiteral("--heading: \"%1\" is not a number of degrees")
                      .arg(parser.value(heading)));
    }
    options.track.headingDegrees = number;
  }

  if (parser.isSet(count)) {
    if (!ToInteger(parser.value(count), 1, LLONG_MAX, integer)) {
      return fail(
          QStringLiteral("--count: \"%1\" is not a whole number above 0").arg(parser.value(count)));
    }
    options.feed.fixLimit = integer;
  }
  options.feed.style.decimalComma = parser.isSet(decimalComma);
  if (!ToInteger(parser.value(decimals), 0, MaxDecimals, integer)) {
    return fail(QStringLiteral("--decimals: \"%1\" is not a whole number from 0 to %2")
                    .arg(parser.value(decimals))
                    .arg(MaxDecimals));
  }
  options.feed.style.decimals = static_cast<int>(integer);
  if (parser.isSet(odd)) {
    for (const QString& name : parser.value(odd).split(QLatin1Char(','))) {
      const auto oddity = OddityFromName(name.trimmed());
      if (!oddity) {
        return fail(QStringLiteral("--odd: \"%1\" is none of %2").arg(name, OddityNames()));
      }
      options.feed.oddities.push_back(*oddity);
    }
  }
  if (!ToInteger(parser.value(oddEvery), 1, 1000000, integer)) {
    return fail(QStringLiteral("--odd-every: \"%1\" is not a whole number from 1 to 1000000")
                    .arg(parser.value(oddEvery)));
  }
  options.feed.oddityEvery = static_cast<int>(integer);

  options.feed.alternate = parser.isSet(alternate);
  options.feedEnabled = !parser.isSet(noFeed);
  options.echoEnabled = !parser.isSet(noEcho);
  if (!options.feedEnabled && !options.echoEnabled) {
    return fail(QStringLiteral("--no-feed and --no-echo leave nothing to do"));
  }
  options.quiet = parser.isSet(quiet);
  result.options = options;
  return result;
}

}  // namespace tabletmap::sim
