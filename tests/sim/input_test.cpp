// The simulator's inputs and texts: GPX and NMEA files as the datagrams they
// become, the feed's order with odd datagrams, the synthetic tracks, and the
// command line.
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/nmea.h"
#include "tools/sim/feed.h"
#include "tools/sim/options.h"
#include "tools/sim/sources.h"

namespace tabletmap::sim {
namespace {

using Texts = std::vector<std::string>;

// The datagrams of each period a feed sends until it ends (at most 20 periods).
std::vector<Texts> Periods(FeedSchedule& feed) {
  std::vector<Texts> periods;
  // An empty period marks the end of the feed. The cap of 20 stops a looping source, which never
  // returns an empty period, so such a feed yields exactly 20 periods here.
  for (auto period = feed.NextPeriod(); !period.empty() && periods.size() < 20;
       period = feed.NextPeriod()) {
    Texts texts;
    // Each datagram becomes a std::string so that EXPECT_EQ compares it against plain literals and
    // prints readable text when a period differs.
    for (const QByteArray& datagram : period) {
      texts.push_back(datagram.toStdString());
    }
    periods.push_back(texts);
  }
  return periods;
}

// Every datagram a feed sends until it ends (bounded, in case it never does).
Texts DrainFeed(FeedSchedule& feed, int limit = 100) {
  Texts texts;
  // The limit counts datagrams, not fixes, so a looping feed stops after that many datagrams
  // instead of hanging the test.
  while (static_cast<int>(texts.size()) < limit) {
    const auto datagram = feed.Next();
    // Only an empty optional ends the drain. An Oddity::Empty datagram is a value holding zero
    // bytes, so it is kept as "" in the list and not taken for the end.
    if (!datagram) {
      break;
    }
    texts.push_back(datagram->toStdString());
  }
  return texts;
}

// What the simulator would send for a parsed file, default style, played once,
// and the lines it skipped ("line: why"); or the error it would print instead
// of sending anything.
struct Outcome {
  Texts texts;
  Texts skipped;
  std::string error;
};

Outcome Replay(const LoadResult& loaded) {
  // A file that fails to parse sends nothing: the outcome carries only the message, with no
  // datagrams and no skipped lines.
  if (const auto* error = std::get_if<InputError>(&loaded)) {
    return {{}, {}, error->Message().toStdString()};
  }
  const auto& track = std::get<LoadedTrack>(loaded);
  Texts skipped;
  // Skipped lines are flattened to "line: why", the shape of FileCase::skipped, so a table row can
  // list them as plain strings.
  for (const SkippedLine& entry : track.skipped) {
    skipped.push_back(std::to_string(entry.line) + ": " + entry.why.toStdString());
  }
  // The false flag plays the fixes once, so DrainFeed ends. FeedOptions{} gives the default tablet
  // texts, which the tables show as six decimals with a point, a Latitude datagram then a
  // Longitude datagram per fix.
  FeedSchedule feed(std::make_unique<ReplaySource>(track.fixes, false), FeedOptions{});
  return {DrainFeed(feed), skipped, {}};
}

struct FileCase {
  const char* name;
  const char* content;
  Texts texts;        // exact datagrams, when the file is good
  std::string error;  // start of the error message, when it is bad
  // The lines left out of a good file, as "line: why". "= {}" lets the cases
  // leave it out without gcc's missing-initializer warning.
  Texts skipped = {};  // NOLINT(readability-redundant-member-init)
};

// Without this overload GoogleTest would print the whole struct, file content included, in failure
// messages; the case name is enough to find the row.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// The row's name becomes the test's suffix, so every name in a table must be unique and use only
// letters, digits and underscores, as GoogleTest requires of parameter names.
std::string CaseName(const testing::TestParamInfo<FileCase>& row) { return row.param.name; }

void CheckOutcome(const FileCase& c, const Outcome& outcome) {
  // An empty expected error marks a good file: then there must be no error, and the exact
  // datagrams and the exact skipped list must both match.
  if (c.error.empty()) {
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.texts, c.texts);
    EXPECT_EQ(outcome.skipped, c.skipped);
  } else {
    // Only the start of the message is compared, because messages such as "broken XML: " go on
    // with the XML reader's own wording, which the table does not pin down.
    EXPECT_EQ(outcome.error.substr(0, c.error.size()), c.error) << "whole: " << outcome.error;
    // A bad file must send nothing. Its skipped lines are not checked, since a failed parse
    // reports only the error.
    EXPECT_TRUE(outcome.texts.empty());
  }
}

// --- GPX -------------------------------------------------------------------

class GpxFiles : public testing::TestWithParam<FileCase> {};

TEST_P(GpxFiles, BecomeTheseDatagramsOrThisError) {
  const FileCase& c = GetParam();
  // The name given here, walk.gpx, is the prefix of every expected error, followed by the line
  // number the parser reports.
  CheckOutcome(c, Replay(ParseGpx(QByteArray(c.content), QStringLiteral("walk.gpx"))));
}

INSTANTIATE_TEST_SUITE_P(
    Table, GpxFiles,
    testing::Values(
        FileCase{"gpx11_with_namespace_elevation_and_time",
                 R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
 <trk><name>Walk</name><trkseg>
  <trkpt lat="55.7512440" lon="37.6184230"><ele>150</ele><time>2024-05-01T10:00:00Z</time></trkpt>
  <trkpt lat="-33.8688" lon="-151.2093"/>
 </trkseg></trk>
</gpx>
)",
                 {"Latitude: 55.751244", "Longitude: 37.618423", "Latitude: -33.868800",
                  "Longitude: -151.209300"},
                 ""},
        FileCase{"segments_and_tracks_in_order_waypoints_and_routes_ignored",
                 R"(<gpx xmlns="http://www.topografix.com/GPX/1/0">
<wpt lat="1" lon="1"/>
<rte><rtept lat="2" lon="2"/></rte>
<trk><trkseg><trkpt lat="10" lon="20"/></trkseg><trkseg><trkpt lat="11" lon="21"/></trkseg></trk>
<trk><trkseg><trkpt lat="12.5" lon="-0.0000001"/></trkseg></trk>
</gpx>)",
                 {"Latitude: 10.000000", "Longitude: 20.000000", "Latitude: 11.000000",
                  "Longitude: 21.000000", "Latitude: 12.500000", "Longitude: 0.000000"},
                 ""},
        FileCase{"empty_file", "", {}, "walk.gpx:1: the file is empty"},
        FileCase{"only_whitespace", " \n\n ", {}, "walk.gpx:1: the file is empty"},
        FileCase{"no_track_points",
                 "<gpx>\n<wpt lat=\"1\" lon=\"2\"/>\n<rte/>\n</gpx>\n",
                 {},
                 "walk.gpx:4: no track points (<trkpt>)"},
        FileCase{"broken_xml_after_good_points",
                 "<gpx><trk><trkseg>\n<trkpt lat=\"1\" lon=\"2\"/>\n<trkpt lat=\"3\" lon=\"4\">\n"
                 "</trkseg></trk></gpx>\n",
                 {},
                 "walk.gpx:4: broken XML: "},
        FileCase{"cut_off_document",
                 "<gpx><trk><trkseg>\n<trkpt lat=\"1\" lon=\"2\"/>\n",
                 {},
                 "walk.gpx:3: broken XML: "},
        FileCase{"not_gpx",
                 "<kml>\n<Placemark/></kml>",
                 {},
                 "walk.gpx:1: not a GPX file: the root element is <kml>, not <gpx>"},
        FileCase{"point_without_lon",
                 "<gpx>\n<trk><trkseg>\n<trkpt lat=\"1\"/>\n</trkseg></trk></gpx>",
                 {},
                 "walk.gpx:3: track point without a lon attribute"},
        FileCase{"decimal_comma_in_file",
                 "<gpx><trkpt lat=\"55,75\" lon=\"37.6\"/></gpx>",
                 {},
                 "walk.gpx:1: lat \"55,75\" is not a number"},
        FileCase{"not_finite",
                 "<gpx><trkpt lat=\"1\" lon=\"inf\"/></gpx>",
                 {},
                 "walk.gpx:1: lon \"inf\" is not a number"},
        FileCase{"latitude_out_of_range",
                 "<gpx>\n\n<trkpt lat=\"90.5\" lon=\"0\"/></gpx>",
                 {},
                 "walk.gpx:3: lat 90.5 is out of range (-90 to 90)"}),
    CaseName);

// --- NMEA ------------------------------------------------------------------

class NmeaLogs : public testing::TestWithParam<FileCase> {};

TEST_P(NmeaLogs, BecomeTheseDatagramsOrThisError) {
  const FileCase& c = GetParam();
  // Errors from this reader start with drive.nmea and, for most of them, the line the parser
  // reports.
  CheckOutcome(c, Replay(ParseNmea(QByteArray(c.content), QStringLiteral("drive.nmea"))));
}

// Worked numbers: 5545.0746 N is 55 degrees and 45.0746 minutes, 55 + 45.0746/60 = 55.7512433,
// sent as 55.751243. 03737.2000 E is 37 + 37.2/60 = 37.620000, and 00000.600 W is -0.6/60 =
// -0.010000. An RMC and a GGA with the same time are one moment and give one fix, so three
// sentences can give two fixes. A file with one foreign line in two is still read as a log; one
// with two foreign lines in three is not.
INSTANTIATE_TEST_SUITE_P(
    Table, NmeaLogs,
    testing::Values(
        FileCase{"rmc_and_gga_of_one_moment_replayed_once_crlf",
                 "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\r\n"
                 "$GPGGA,100000.00,5545.0746,N,03737.1054,E,1,08,0.9,150.0,M,14.0,M,,*69\r\n"
                 "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\r\n",
                 {"Latitude: 55.751243", "Longitude: 37.618423", "Latitude: 55.751667",
                  "Longitude: 37.620000"},
                 ""},
        FileCase{"other_talkers_south_west_and_lowercase_checksum",
                 "$GNRMC,000001,A,3352.128,S,15112.558,W,0.0,0.0,010524,,*0d\n"
                 "$GLGGA,000002,0000.000,N,00000.600,W,2,05,1.0,0,M,0,M,,*7F\n",
                 {"Latitude: -33.868800", "Longitude: -151.209300", "Latitude: 0.000000",
                  "Longitude: -0.010000"},
                 ""},
        FileCase{"no_fix_sentences_and_other_types_skipped",
                 "$GPGSV,1,1,01,05,40,083,46*40\n"
                 "\n"
                 "$GPRMC,100001.00,V,,,,,,,010524,,,N*7F\n"
                 "$GPGGA,100001.00,,,,,0,00,99.9,,,,,,*5F\n"
                 "$GPVTG,0.0,T,,M,0.1,N,0.2,K,A*0E\n"
                 "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\n",
                 {"Latitude: 55.751667", "Longitude: 37.620000"},
                 ""},
        // Only a valid fix is replayed, by the same rule as the client's: a
        // simulator's, an estimate in GGA, a mode N beside status A, 0°, 0°.
        FileCase{"fixes_that_are_not_valid_are_not_replayed",
                 "$GPRMC,100032.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,S*4B\n"
                 "$GPGGA,100035.00,5545.0746,N,03737.1054,E,6,08,0.9,150.0,M,14.0,M,,*68\n"
                 "$GPRMC,100030.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,N*54\n"
                 "$GPGGA,100037.00,5545.0746,N,03737.1054,E,8,08,0.9,150.0,M,14.0,M,,*64\n"
                 "$GPRMC,100040.00,A,0000.0000,N,00000.0000,E,0.0,0.0,010524,,,A*59\n"
                 "$GPRMC,100046.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,E*5E\n",
                 {"Latitude: 55.751243", "Longitude: 37.618423"},
                 ""},
        FileCase{"only_fixes_that_are_not_valid",
                 "$GPRMC,100032.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,S*4B\n"
                 "$GPGGA,100041.00,0000.0000,N,00000.0000,E,1,08,0.9,0.0,M,0.0,M,,*59\n",
                 {},
                 "drive.nmea:3: no position fixes (a valid fix in $--RMC or $--GGA)"},
        // A receiver that logs AIS traffic between its fixes: encapsulated
        // sentences with good checksums are no damage, and carry no fix.
        FileCase{"encapsulated_ais_sentences_between_fixes",
                 "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\n"
                 "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\n"
                 "!AIVDM,2,1,3,B,55P5TL01VIaAL@7WKO@mBplU@<PDhh000000001S;AJ::4A80?4i@E53,0*3E\n"
                 "!AIVDM,2,2,3,B,1@0000000000000,2*55\n"
                 "!AIVDO,1,1,,,B3HOIj000H08MeD6Kj6CAwR5oP06,0*26\n"
                 "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\n",
                 {"Latitude: 55.751243", "Longitude: 37.618423", "Latitude: 55.751667",
                  "Longitude: 37.620000"},
                 ""},
        // Without a time no two sentences are one moment: each is replayed.
        FileCase{"two_sentences_without_a_time",
                 "$GPGGA,,5545.0746,N,03737.1054,E,1,08,0.9,150.0,M,14.0,M,,*46\n"
                 "$GPGGA,,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*40\n",
                 {"Latitude: 55.751243", "Longitude: 37.618423", "Latitude: 55.751667",
                  "Longitude: 37.620000"},
                 ""},
        FileCase{"empty_file", "", {}, "drive.nmea:1: the file is empty"},
        FileCase{
            "only_sentences_without_a_fix",
            "$GPRMC,100001.00,V,,,,,,,010524,,,N*7F\n$GPGGA,100001.00,,,,,0,00,99.9,,,,,,*5F\n",
            {},
            "drive.nmea:3: no position fixes (a valid fix in $--RMC or $--GGA)"},
        // Recording began in the middle of a sentence.
        FileCase{"damaged_first_line",
                 "5.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\n"
                 "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\n",
                 {"Latitude: 55.751667", "Longitude: 37.620000"},
                 "",
                 {"1: not an NMEA sentence: it does not start with $ or !"}},
        // Recording stopped in the middle of one; line numbers count blank lines too.
        FileCase{"cut_off_last_line",
                 "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\r\n"
                 "\r\n"
                 "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\r\n"
                 "$GPGGA,100004.00,5545.2",
                 {"Latitude: 55.751243", "Longitude: 37.618423", "Latitude: 55.751667",
                  "Longitude: 37.620000"},
                 "",
                 {"4: no checksum: the sentence does not end with *hh"}},
        FileCase{"half_the_lines_foreign_is_still_a_log",
                 "hello\n"
                 "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\n",
                 {"Latitude: 55.751667", "Longitude: 37.620000"},
                 "",
                 {"1: not an NMEA sentence: it does not start with $ or !"}},
        FileCase{"only_damaged_lines",
                 "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*59\n"
                 "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6\n",
                 {},
                 "drive.nmea: no position fixes (a valid fix in $--RMC or $--GGA); "
                 "2 damaged lines skipped, the first at line 1: wrong checksum: the sentence "
                 "says 59, its content gives 58"},
        FileCase{"one_damaged_line_and_no_fix",
                 "$GPRMC,100001.00,V,,,,,,,010524,,,N*7F\n"
                 "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A\n",
                 {},
                 "drive.nmea: no position fixes (a valid fix in $--RMC or $--GGA); "
                 "1 damaged line skipped, at line 2: no checksum: the sentence does not end "
                 "with *hh"},
        FileCase{"not_nmea_at_all",
                 "<?xml version=\"1.0\"?>\n<gpx>\n<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/>\n"
                 "</trkseg></trk>\n</gpx>\n",
                 {},
                 "drive.nmea:1: not an NMEA log: 5 of 5 lines do not start with $ or !"},
        FileCase{"mostly_not_nmea",
                 "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\n"
                 "Dear diary,\n"
                 "today I drove.\n",
                 {},
                 "drive.nmea:2: not an NMEA log: 2 of 3 lines do not start with $ or !"}),
    CaseName);

// One damaged line between two good sentences: skipped with its reason, and the
// sentences around it replayed.
struct DamagedLine {
  const char* name;
  const char* line;
  const char* why;
};

void PrintTo(const DamagedLine& c, std::ostream* os) { *os << c.name; }

class DamagedNmeaLines : public testing::TestWithParam<DamagedLine> {};

TEST_P(DamagedNmeaLines, AreSkippedWithTheirReason) {
  const DamagedLine& c = GetParam();
  const QByteArray content =
      QByteArray("$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\n") + c.line +
      "\n$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\n";
  const Outcome outcome = Replay(ParseNmea(content, QStringLiteral("drive.nmea")));
  EXPECT_EQ(outcome.error, "");
  // Both neighbours survive: the RMC gives 55.751243, 37.618423 and the GGA gives 55.751667,
  // 37.620000, so one bad line costs only itself.
  EXPECT_EQ(outcome.texts, (Texts{"Latitude: 55.751243", "Longitude: 37.618423",
                                  "Latitude: 55.751667", "Longitude: 37.620000"}));
  // Exactly one skipped entry is expected, so the good lines around the damaged one must not be
  // flagged as well.
  EXPECT_EQ(outcome.skipped, Texts{std::string("2: ") + c.why});
}

// The reasons quote the offending field. Sixty minutes or more is out of range for a latitude, a
// longitude of 181 degrees is past 180, and a sentence cut to four fields is too short for an RMC.
// A control byte such as ESC shows up as the text \x1b, and an overlong field is cut and ends in
// "...", so a damaged log cannot put raw bytes or unbounded text on the terminal.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedNmeaLines,
    testing::Values(
        DamagedLine{"wrong_checksum",
                    "$GPRMC,100001.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58",
                    "wrong checksum: the sentence says 58, its content gives 59"},
        DamagedLine{"wrong_checksum_on_a_sentence_not_replayed", "$GPGSV,1,1,01,05,40,083,46*41",
                    "wrong checksum: the sentence says 41, its content gives 40"},
        DamagedLine{"sentences_run_together",
                    "$GPGGA,100001.00,5545.0$GPRMC,100001.00,A,5545.0746,N,03737.1054,E,0.1,0.0,"
                    "010524,,,A*59",
                    "wrong checksum: the sentence says 59, its content gives 1A"},
        DamagedLine{"no_checksum", "$GPRMC,100001.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A",
                    "no checksum: the sentence does not end with *hh"},
        DamagedLine{"checksum_not_hex", "$GPGSV,1,1,01,05,40,083,46*4G",
                    "checksum \"4G\" is not two hex digits"},
        DamagedLine{"not_a_sentence", "hello",
                    "not an NMEA sentence: it does not start with $ or !"},
        DamagedLine{"malformed_latitude",
                    "$GPRMC,100000.00,A,55x5.0746,N,03737.1054,E,0.1,0.0,010524,,,A*14",
                    "latitude \"55x5.0746\" is not in the form ddmm.mmmm"},
        DamagedLine{"bad_hemisphere",
                    "$GPRMC,100000.00,A,5545.0746,X,03737.1054,E,0.1,0.0,010524,,,A*4E",
                    "latitude hemisphere \"X\" is not N or S"},
        DamagedLine{"sixty_one_minutes",
                    "$GPRMC,100000.00,A,5561.0000,N,03737.1054,E,0.1,0.0,010524,,,A*5B",
                    "latitude \"5561.0000\" is out of range"},
        DamagedLine{"longitude_past_180",
                    "$GPGGA,100003.00,5545.0746,N,18100.0000,E,1,08,0.9,150.0,M,14.0,M,,*62",
                    "longitude \"18100.0000\" is out of range"},
        DamagedLine{"cut_short_sentence", "$GPRMC,100000.00,A,5545.0746*23",
                    "RMC sentence has 4 fields, at least 7 are needed"},
        // What a damaged line holds reaches the terminal only as printable text.
        DamagedLine{"control_bytes_escaped",
                    "$GPRMC,100001.00,A,55\x1b[2J,N,03737.1054,E,0.1,0.0,010524,,,A*4B",
                    "latitude \"55\\x1b[2J\" is not in the form ddmm.mmmm"},
        DamagedLine{"long_field_cut_short",
                    "$GPRMC,100001.00,A,5545.0746,N,03737.1054,"
                    "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE,0.1,0.0,010524,,,A*1C",
                    "longitude hemisphere \"EEEEEEEEEEEEEEEEEEEEEEEE...\" is not E or W"}),
    [](const testing::TestParamInfo<DamagedLine>& row) { return std::string(row.param.name); });

TEST(SkipReport, ListsTheFirstFiveAndCountsTheRest) {
  const auto skipped = [](int count) {
    std::vector<SkippedLine> lines;
    for (int i = 1; i <= count; ++i) {
      lines.push_back({i * 10, QStringLiteral("fault %1").arg(i)});
    }
    return SkipReport(QStringLiteral("drive.nmea"), lines).toStdString();
  };
  // No skipped lines give an empty report, so the caller has nothing to print.
  EXPECT_EQ(skipped(0), "");
  // One fault reads "1 damaged line", singular, and is listed on its own indented row.
  EXPECT_EQ(skipped(1), "drive.nmea: skipped 1 damaged line:\n  line 10: fault 1");
  EXPECT_EQ(skipped(5),
            "drive.nmea: skipped 5 damaged lines:\n  line 10: fault 1\n  line 20: fault 2\n"
            "  line 30: fault 3\n  line 40: fault 4\n  line 50: fault 5");
  // With eight faults, the first five are listed and the other three are only counted, in a
  // closing "and 3 more".
  EXPECT_EQ(skipped(8),
            "drive.nmea: skipped 8 damaged lines:\n  line 10: fault 1\n  line 20: fault 2\n"
            "  line 30: fault 3\n  line 40: fault 4\n  line 50: fault 5\n  and 3 more");
}

TEST(TrackFile, UnreadableFileIsNamed) {
  // The path cannot exist, so opening fails before any parsing.
  const LoadResult loaded = LoadTrackFile(QStringLiteral("/nonexistent/walk.gpx"), FileKind::Gpx);
  ASSERT_TRUE(std::holds_alternative<InputError>(loaded));
  // Only the start is fixed. What follows the colon is the system's reason, which can differ
  // between platforms.
  EXPECT_TRUE(std::get<InputError>(loaded).Message().startsWith(
      QStringLiteral("/nonexistent/walk.gpx: cannot read the file: ")));
}

// The example files the README's quick start names replay: the walk whole,
// the drive without its one damaged line, which is listed.
TEST(TrackFile, TheShippedExamplesReplay) {
  // The path is built at compile time by joining the TABLETMAP_SOURCE_DIR string macro to the
  // literal.
  const QString examples = QStringLiteral(TABLETMAP_SOURCE_DIR "/docs/examples/");
  const LoadResult walk = LoadTrackFile(examples + QStringLiteral("walk.gpx"), FileKind::Gpx);
  // On failure the InputError's message is printed, so a broken example file says why.
  ASSERT_TRUE(std::holds_alternative<LoadedTrack>(walk))
      << std::get<InputError>(walk).Message().toStdString();
  // Every track point of the walk becomes a fix: 49 of them.
  EXPECT_EQ(std::get<LoadedTrack>(walk).fixes.size(), 49U);

  const LoadResult drive = LoadTrackFile(examples + QStringLiteral("drive.nmea"), FileKind::Nmea);
  ASSERT_TRUE(std::holds_alternative<LoadedTrack>(drive))
      << std::get<InputError>(drive).Message().toStdString();
  const LoadedTrack& track = std::get<LoadedTrack>(drive);
  // Thirty seconds, each an RMC and a GGA of the same fix; the second whose
  // RMC is damaged still has its GGA.
  EXPECT_EQ(track.fixes.size(), 30U);
  ASSERT_EQ(track.skipped.size(), 1U);
  EXPECT_EQ(track.skipped[0].line, 21);
  // Each fix lies within 0.01 degrees of latitude and 0.02 of longitude of one spot, so a misread
  // minute or hemisphere would show here.
  for (const Fix& fix : track.fixes) {
    EXPECT_NEAR(fix.latitude, 55.75, 0.01);
    EXPECT_NEAR(fix.longitude, 37.61, 0.02);
  }
}

TEST(TrackFile, PercentSignsInTheNameStayAsTheyAre) {
  // An InputError is a name, a line and a text, and Message joins them as "name:line: text".
  const InputError error{QStringLiteral("50%2%1.nmea"), 7, QStringLiteral("what")};
  // The name holds %2 and %1 and must come out unchanged, which it would not if it were used as a
  // QString::arg pattern.
  EXPECT_EQ(error.Message().toStdString(), "50%2%1.nmea:7: what");
}

// --- A log's lines as they are ------------------------------------------------

// What a line replay sends: each step's datagrams and its wait.
struct Step {
  Texts datagrams;
  int waitMs = 0;
  // The defaulted comparison lets EXPECT_EQ compare whole lists of steps, datagrams and wait
  // together.
  bool operator==(const Step&) const = default;
};

// Lets GoogleTest print a Step in a failed comparison. Datagrams are printed raw inside quotes,
// line endings included.
std::ostream& operator<<(std::ostream& out, const Step& step) {
  out << "{";
  for (const std::string& datagram : step.datagrams) {
    out << "\"" << datagram << "\" ";
  }
  return out << "then " << step.waitMs << " ms}";
}

// Collects steps until the replay gives an empty step or the limit is reached; the limit bounds a
// looping replay.
std::vector<Step> ReplaySteps(LineReplay& replay, std::size_t limit) {
  std::vector<Step> steps;
  while (steps.size() < limit) {
    const FeedStep step = replay.NextStep();
    // A step without datagrams ends a replay that does not loop.
    if (step.datagrams.empty()) {
      break;
    }
    Texts texts;
    for (const QByteArray& datagram : step.datagrams) {
      texts.push_back(datagram.toStdString());
    }
    // A step without a wait is recorded as -1, so it shows as a mismatch against any expected
    // wait.
    steps.push_back({texts, step.waitMs.value_or(-1)});
  }
  return steps;
}

// The lines go out as they are, damaged ones too, grouped from one RMC with
// a time to the next and paced by those times; what comes before the first
// RMC goes with it; blank lines are left out; a second after the end, the log
// starts over.
TEST(LineReplay, SendsTheLinesAsTheyAreAtTheLogsPace) {
  const std::string gsv = "$GPGSV,1,1,01,05,40,083,46*40\r\n";
  const std::string rmc0 = "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\r\n";
  const std::string gga0 =
      "$GPGGA,100000.00,5545.0746,N,03737.1054,E,1,08,0.9,150.0,M,14.0,M,,*69\r\n";
  const std::string rmc1 = "$GPRMC,100001.00,A,5545.1000,N,03737.2000,E,,,010524,,,A*5E\r\n";
  // A wrong checksum: it goes out, but its time does not pace.
  const std::string damaged = "$GPRMC,100002.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\n";
  const std::string noFix = "$GPRMC,100003.00,V,,,,,,,010524,,,N*7D\r\n";
  // The cut line has no checksum and ends the log without a line break, yet it still goes out as
  // it is.
  const std::string cut = "$GPGGA,100003.00,5545.2";
  // The bare "\r\n" and the "  \n" of spaces are both blank lines, and neither appears in any
  // step.
  const QByteArray log =
      QByteArray::fromStdString(gsv + rmc0 + gga0 + "\r\n" + rmc1 + damaged + "  \n" + noFix + cut);
  const LinesResult parsed = ParseNmeaLines(log, QStringLiteral("drive.nmea"));
  ASSERT_TRUE(std::holds_alternative<std::vector<LogLine>>(parsed))
      << std::get<InputError>(parsed).Message().toStdString();

  // Trace: gsv comes before the first RMC, so it joins rmc0's group. rmc0 at 10:00:00 to rmc1 at
  // 10:00:01 gives 1000 ms. The damaged RMC does not pace, so rmc1's group waits until noFix at
  // 10:00:03, 2000 ms. noFix has status V but still has a time, so it starts the last group, which
  // waits the closing second of 1000 ms.
  const std::vector<Step> once = {
      {{gsv, rmc0, gga0}, 1000}, {{rmc1, damaged}, 2000}, {{noFix, cut}, 1000}};
  LineReplay replay(std::get<std::vector<LogLine>>(parsed), false);
  EXPECT_EQ(ReplaySteps(replay, 10), once);
  // Only rmc0 and rmc1 count: the damaged RMC fails its checksum, noFix has status V, and the GGAs
  // are not counted.
  EXPECT_EQ(replay.FixesSent(), 2) << "the RMCs with a position";
  ASSERT_TRUE(replay.LastFix());
  // The last fix is rmc1's position, 55 + 45.1/60 = 55.751667.
  EXPECT_NEAR(replay.LastFix()->latitude, 55.751667, 1e-6);

  LineReplay looped(std::get<std::vector<LogLine>>(parsed), true);
  std::vector<Step> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  // When looping, the log starts over after its last step's second, so six steps are the three
  // steps twice, waits included.
  EXPECT_EQ(ReplaySteps(looped, 6), twice);
}

TEST(LineReplay, LogsWithoutAnRmcTimeAreErrors) {
  struct Row {
    const char* content;
    const char* error;
  };
  // The third log has a GGA with a time, an RMC whose checksum is wrong and an RMC without a time,
  // so no sentence can pace the replay; that error carries no line number.
  const Row rows[] = {
      {"", "drive.nmea:1: the file is empty"},
      {"\r\n \n", "drive.nmea:1: the file is empty"},
      {"$GPGGA,100000.00,5545.0746,N,03737.1054,E,1,08,0.9,150.0,M,14.0,M,,*69\r\n"
       "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*59\r\n"
       "$GPRMC,,A,5545.1000,N,03737.2000,E,,,010524,,,A*70\r\n",
       "drive.nmea: no $--RMC sentence with a time (and a good checksum) to pace the replay"},
  };
  for (const Row& row : rows) {
    const LinesResult parsed = ParseNmeaLines(row.content, QStringLiteral("drive.nmea"));
    ASSERT_TRUE(std::holds_alternative<InputError>(parsed)) << row.content;
    // The whole message is compared, so any change in wording or line number shows here.
    EXPECT_EQ(std::get<InputError>(parsed).Message().toStdString(), row.error);
  }
}

TEST(LineReplay, WaitsFollowTheClockAcrossMidnightButNeverBack) {
  constexpr int Day = 24 * 3600 * 1000;
  struct Row {
    int fromMs;
    int toMs;
    int waitMs;
  };
  // Times are milliseconds since midnight, and a forward step wraps at a day: from Day - 500 to
  // 1500 is 500 + 1500 = 2000 ms. A step of up to half a day forward is waited out. Anything more,
  // as from 0 to Day / 2 + 1, counts as going back and gives 0, as an equal time does.
  const Row rows[] = {
      {36000000, 36001000, 1000},  // 10:00:00 to 10:00:01
      {Day - 500, 1500, 2000},     // 23:59:59.5 to 00:00:01.5
      {36001000, 36000000, 0},     // back a second: at once
      {5000, 5000, 0},
      {0, Day / 2, Day / 2},
      {0, Day / 2 + 1, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ReplayWaitMs(row.fromMs, row.toMs), row.waitMs) << row.fromMs << " to " << row.toMs;
  }
}

// --- Texts and their order ---------------------------------------------------

TEST(CoordinateText, IsWrittenAsAskedWhateverTheLocale) {
  struct Row {
    double degrees;
    int decimals;
    bool comma;
    const char* text;
  };
  // Worked cases: a value that rounds to zero, like -0.0000001 at six decimals or -0.4 at none, is
  // written without a minus sign. 55.5001 at no decimals rounds up to 56. The comma only replaces
  // the point, and 12345.678 gets no group separators.
  const Row rows[] = {
      {55.75, 2, false, "55.75"},
      {55.75, 2, true, "55,75"},
      {-0.13, 2, false, "-0.13"},
      {-0.0000001, 6, false, "0.000000"},
      {-0.4, 0, false, "0"},
      {55.5001, 0, false, "56"},
      {-151.2093, 4, true, "-151,2093"},
      {12345.678, 1, false, "12345.7"},
  };
  for (const Row& row : rows) {
    // TextStyle takes the decimals and then the comma flag, the same order as the rows.
    EXPECT_EQ(CoordinateText(row.degrees, TextStyle{row.decimals, row.comma}).toStdString(),
              row.text)
        << row.degrees << " with " << row.decimals << " decimals";
  }
}

TEST(FeedSchedule, AlternatesAndSlipsOddDatagramsInBetween) {
  FeedOptions options;
  options.style = TextStyle{2, true};
  // Oddities go out in turn from this list, one after every oddityEvery position datagrams.
  options.oddities = {Oddity::Empty, Oddity::AstralEcho, Oddity::BadUtf8};
  options.oddityEvery = 3;
  FeedSchedule feed(
      std::make_unique<ReplaySource>(std::vector<Fix>{{55.75, 37.61}, {-1.5, 2.25}, {3, 4}}, false),
      options);
  // Trace: after Lat 55,75, Lon 37,61 and Lat -1,50 comes the empty datagram. After Lon 2,25, Lat
  // 3,00 and Lon 4,00 comes the astral echo, even though no fix is left. BadUtf8 would need three
  // more position datagrams, so it never goes out.
  EXPECT_EQ(DrainFeed(feed),
            (Texts{"Latitude: 55,75", "Longitude: 37,61", "Latitude: -1,50", "", "Longitude: 2,25",
                   "Latitude: 3,00", "Longitude: 4,00", "Echo: smile \xF0\x9F\x98\x80"}));
  // FixesSent counts fixes, three, not the eight datagrams, and oddities add nothing to it.
  EXPECT_EQ(feed.FixesSent(), 3);
  ASSERT_TRUE(feed.LastFix());
  // The last fix is the third one given, so its latitude is exactly 3.
  EXPECT_EQ(feed.LastFix()->latitude, 3);
}

// A tablet sends a whole position each period; --alternate sends one
// datagram per period. Odd datagrams (here after every two position
// datagrams) go out with the next position.
TEST(FeedSchedule, PeriodsCarryAPositionOrOneDatagramWhenAlternating) {
  struct Row {
    bool alternate;
    std::vector<Texts> periods;
  };
  // Trace without alternating: after two position datagrams the empty one waits and goes out first
  // in the second period. After four, the astral echo leads the third period. After six, an empty
  // datagram goes out alone in a last period, the list of oddities having started over. With
  // alternating, each of these nine datagrams is a period of its own.
  const Row rows[] = {
      {false,
       {{"Latitude: 1.0", "Longitude: 2.0"},
        {"", "Latitude: 3.0", "Longitude: 4.0"},
        {"Echo: smile \xF0\x9F\x98\x80", "Latitude: 5.0", "Longitude: 6.0"},
        {""}}},
      {true,
       {{"Latitude: 1.0"},
        {"Longitude: 2.0"},
        {""},
        {"Latitude: 3.0"},
        {"Longitude: 4.0"},
        {"Echo: smile \xF0\x9F\x98\x80"},
        {"Latitude: 5.0"},
        {"Longitude: 6.0"},
        {""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.alternate ? "alternating" : "a position per period");
    FeedOptions options;
    options.style.decimals = 1;
    options.oddities = {Oddity::Empty, Oddity::AstralEcho};
    options.oddityEvery = 2;
    options.alternate = row.alternate;
    FeedSchedule feed(
        std::make_unique<ReplaySource>(std::vector<Fix>{{1, 2}, {3, 4}, {5, 6}}, false), options);
    EXPECT_EQ(Periods(feed), row.periods);
    // Both ways send the same three fixes; only how they are split into periods differs.
    EXPECT_EQ(feed.FixesSent(), 3);
  }
}

// A phone app's sentences: an RMC and a GGA for each fix, with its time,
// in one datagram or in two; a period carries the fix's datagrams either way,
// and odd datagrams (here after every two) count them as they go out.
TEST(FeedSchedule, SendsEachFixAsAnRmcAndAGgaTogetherOrApart) {
  // Positions are written with six decimals of minutes: 55.751244 degrees is 55 degrees and
  // 45.07464 minutes, written 5545.074640. Speed and course fields are left empty.
  const std::string rmc1 = "$GPRMC,100000.00,A,5545.074640,N,03737.105380,E,,,010524,,,A*52\r\n";
  const std::string gga1 = "$GPGGA,100000.00,5545.074640,N,03737.105380,E,1,08,1.0,,M,,M,,*5B\r\n";
  // The second fix is stamped half a second after the first, 100000.50.
  const std::string rmc2 = "$GPRMC,100000.50,A,3352.128000,S,15112.558000,W,,,010524,,,A*55\r\n";
  const std::string gga2 = "$GPGGA,100000.50,3352.128000,S,15112.558000,W,1,08,1.0,,M,,M,,*5C\r\n";
  // 179.9999999999 degrees: 59.999999994 minutes, written as 180 degrees.
  const std::string rmc3 = "$GPRMC,100001.00,A,0000.000006,S,18000.000000,E,,,010524,,,A*4E\r\n";
  const std::string gga3 = "$GPGGA,100001.00,0000.000006,S,18000.000000,E,1,08,1.0,,M,,M,,*47\r\n";
  struct Row {
    Wire wire;
    std::vector<Texts> periods;
  };
  // Oddities count datagrams. Together, each fix is one datagram, so the empty one follows the
  // second fix and leads the third period. Apart, each fix is two datagrams, so an empty one leads
  // the second and third periods and the last goes out alone in a fourth.
  const Row rows[] = {
      {Wire::Nmea, {{rmc1 + gga1}, {rmc2 + gga2}, {"", rmc3 + gga3}}},
      {Wire::NmeaApart, {{rmc1, gga1}, {"", rmc2, gga2}, {"", rmc3, gga3}, {""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wire == Wire::Nmea ? "together" : "apart");
    FeedOptions options;
    options.wire = row.wire;
    options.oddities = {Oddity::Empty};
    options.oddityEvery = 2;
    FeedSchedule feed(std::make_unique<ReplaySource>(std::vector<Fix>{{55.751244, 37.618423},
                                                                      {-33.8688, -151.2093},
                                                                      {-0.0000001, 179.9999999999}},
                                                     false),
                      options);
    EXPECT_EQ(Periods(feed), row.periods);
    EXPECT_EQ(feed.FixesSent(), 3);
  }
}

// Every sentence the simulator writes reads back through the client's reader
// with its checksum required, as the fix it was made from; so does a
// sentence whose checksum is below 0x10, which keeps its leading zero.
TEST(FeedSchedule, EverySentenceReadsBackWithItsChecksum) {
  // Latitudes run from -89.9 to -89.9 + 59 * 3.01 = 87.69 and longitudes from -179.95 to about
  // 178.19, covering all four hemispheres.
  constexpr int Fixes = 60;
  std::vector<Fix> fixes;
  fixes.reserve(Fixes);
  for (int i = 0; i < Fixes; ++i) {
    fixes.push_back({-89.9 + i * 3.01, -179.95 + i * 6.07 + i * 0.000123});
  }
  FeedOptions options;
  options.wire = Wire::NmeaApart;
  FeedSchedule feed(std::make_unique<ReplaySource>(fixes, false), options);
  const Texts sentences = DrainFeed(feed, 1000);
  // NmeaApart sends an RMC and a GGA per fix, in fix order, so 60 fixes give 120 sentences.
  ASSERT_EQ(sentences.size(), 2 * fixes.size());
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    SCOPED_TRACE(sentences[i]);
    ASSERT_TRUE(sentences[i].ends_with("\r\n"));
    // The trailing "\r\n" is cut off before reading, and NmeaChecksum::Required rejects any
    // sentence that does not end with a correct *hh.
    const auto read = ReadNmeaFields(
        std::string_view(sentences[i]).substr(0, sentences[i].size() - 2), NmeaChecksum::Required);
    ASSERT_TRUE(std::holds_alternative<NmeaFields>(read)) << std::get<NmeaDamage>(read).why;
    const auto position = ReadNmeaPosition(std::get<NmeaFields>(read));
    ASSERT_TRUE(std::holds_alternative<NmeaPositionReport>(position));
    const NmeaPositionReport& report = std::get<NmeaPositionReport>(position);
    ASSERT_EQ(report.fix, NmeaFix::Position);
    // Sentence i belongs to fix i / 2. Six decimals of minutes keep each position within 1e-7
    // degrees of its fix.
    EXPECT_NEAR(report.position.latitude, fixes[i / 2].latitude, 1e-7);
    EXPECT_NEAR(report.position.longitude, fixes[i / 2].longitude, 1e-7);
  }

  // A course over ground of 0 degrees at 4 knots.
  const QByteArray vtg = NmeaSentence("GPVTG,0.0,T,,M,4.0,N,7.4,K,A");
  // NmeaSentence adds the $, the *hh checksum and "\r\n". This checksum is below 0x10 and must
  // still be written as two digits, 0A.
  EXPECT_EQ(vtg.toStdString(), "$GPVTG,0.0,T,,M,4.0,N,7.4,K,A*0A\r\n");
  EXPECT_TRUE(std::holds_alternative<NmeaFields>(
      ReadNmeaFields(std::string_view(vtg.constData(), vtg.size() - 2), NmeaChecksum::Required)));
}

// Fixes closer than a hundredth of a second would share their time.
TEST(FeedSchedule, SentenceTimesStepAHundredthAtLeastAndCrossMidnight) {
  FeedOptions options;
  options.wire = Wire::NmeaApart;
  // The first fix is stamped ten milliseconds before midnight, UTC.
  options.firstFixTime = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 990), Qt::UTC);
  // One millisecond per fix would put both fixes in the same hundredth, which the two-decimal time
  // field cannot tell apart.
  options.msPerFix = 1;
  FeedSchedule feed(std::make_unique<ReplaySource>(std::vector<Fix>{{1, 1}, {1, 1}}, false),
                    options);
  const Texts texts = DrainFeed(feed);
  ASSERT_EQ(texts.size(), 4U);
  // The first fix's RMC; texts[1] and texts[3] are the GGAs.
  EXPECT_EQ(texts[0], "$GPRMC,235959.99,A,0100.000000,N,00100.000000,E,,,311224,,,A*58\r\n");
  // The second fix is pushed a full hundredth on, to midnight, so its time reads 000000.00 and its
  // date field moves on a day.
  EXPECT_EQ(texts[2], "$GPRMC,000000.00,A,0100.000000,N,00100.000000,E,,,010125,,,A*59\r\n");
}

TEST(FeedSchedule, LoopsAFileUntilTheCount) {
  FeedOptions options;
  options.style.decimals = 1;
  // fixLimit counts fixes sent across loops and ends the feed when reached.
  options.fixLimit = 3;
  FeedSchedule feed(std::make_unique<ReplaySource>(std::vector<Fix>{{1, 2}, {3, 4}}, true),
                    options);
  // Two fixes looped with a limit of three give fix one, fix two, fix one, and then the feed ends.
  EXPECT_EQ(DrainFeed(feed), (Texts{"Latitude: 1.0", "Longitude: 2.0", "Latitude: 3.0",
                                    "Longitude: 4.0", "Latitude: 1.0", "Longitude: 2.0"}));
}

TEST(Oddity, DatagramsHoldWhatTheirNamesSay) {
  EXPECT_TRUE(OddityDatagram(Oddity::Empty).isEmpty());
  const QByteArray oversize = OddityDatagram(Oddity::Oversize);
  // The oversize datagram is 1025 bytes and still starts like an echo request.
  EXPECT_EQ(oversize.size(), 1025);
  EXPECT_TRUE(oversize.startsWith("Echo: "));
  // The malformed sequence: a lead byte of two followed by no continuation byte.
  EXPECT_EQ(OddityDatagram(Oddity::BadUtf8).toStdString(), "Echo: bad \xC3( UTF-8");
  EXPECT_EQ(OddityDatagram(Oddity::AstralEcho).toStdString(), "Echo: smile \xF0\x9F\x98\x80");
}

// --- Synthetic tracks ---------------------------------------------------------

// Great-circle distance by the haversine formula, independent of the track code.
double Metres(Fix a, Fix b) {
  // R is the mean Earth radius in metres; the same value appears below for the length of one
  // degree.
  constexpr double R = 6371008.8;
  const double toRad = std::numbers::pi / 180;
  const double dLat = (b.latitude - a.latitude) * toRad;
  const double dLon = (b.longitude - a.longitude) * toRad;
  // h is the haversine of the central angle between the points; 2R·asin(√h) turns it into metres
  // along the surface.
  const double h = std::pow(std::sin(dLat / 2), 2) + std::cos(a.latitude * toRad) *
                                                         std::cos(b.latitude * toRad) *
                                                         std::pow(std::sin(dLon / 2), 2);
  return 2 * R * std::asin(std::sqrt(h));
}

TEST(SyntheticTrack, CircleKeepsItsRadiusAndClosesAfterOneLap) {
  SyntheticTrack circle;  // 150 m around the default centre at 5 m/s
  // The lap time is circumference over speed: 2π·150 / 5 ≈ 188.5 s.
  const double lap = 2 * std::numbers::pi * circle.radiusMetres / circle.speedMetresPerSecond;
  for (int step = 0; step < 7; ++step) {
    const double t = lap * step / 7;
    // The distance from start stays 150 m at seven points around the lap, so start is the circle's
    // centre.
    EXPECT_NEAR(Metres(circle.start, circle.At(t)), 150, 0.01) << "at " << t << " s";
  }
  // A quarter lap is a quarter of the circumference away along the arc.
  EXPECT_NEAR(Metres(circle.At(0), circle.At(lap / 4)), 150 * std::numbers::sqrt2, 0.01);
  // After one full lap the position is back where it began, within a centimetre.
  EXPECT_NEAR(Metres(circle.At(0), circle.At(lap)), 0, 0.01);
  EXPECT_GT(circle.At(0).latitude, circle.start.latitude);  // starts due north
}

TEST(SyntheticTrack, LineFollowsItsHeadingAndCrossesTheAntimeridian) {
  SyntheticTrack line;
  line.shape = TrackShape::Line;
  line.start = {0, 179.5};
  line.headingDegrees = 90;
  line.speedMetresPerSecond = 1000;
  // One degree of a great circle in metres, R·π/180, about 111195 m.
  const double oneDegree = 6371008.8 * std::numbers::pi / 180;
  // At 1000 m/s this time moves exactly one degree east, and 179.5 + 1 = 180.5 wraps to -179.5.
  const Fix east = line.At(oneDegree / 1000);
  EXPECT_NEAR(east.latitude, 0, 1e-9);
  EXPECT_NEAR(east.longitude, -179.5, 1e-9);

  line.start = {89.9, 10};
  line.headingDegrees = 0;  // over the pole and down the other side
  // Two tenths of a degree north from 89.9 go 0.1 to the pole and 0.1 down the far side, back to
  // 89.9 on the meridian 10 - 180 = -170.
  const Fix over = line.At(0.2 * oneDegree / 1000);
  EXPECT_NEAR(over.latitude, 89.9, 1e-9);
  EXPECT_NEAR(over.longitude, -170, 1e-9);
}

// --- Command line -------------------------------------------------------------

TEST(Arguments, DefaultsFeedTheClientOnThisMachine) {
  // The program name alone, with no options, so every value below is a default.
  const ParsedArguments parsed = ParseArguments({QStringLiteral("tabletmap-sim")});
  ASSERT_TRUE(parsed.options) << parsed.text.toStdString();
  const SimOptions& o = *parsed.options;
  // The default destination is the loopback address, so a client on the same machine receives the
  // feed.
  EXPECT_EQ(o.destination.toString(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(o.periodMs, 500);
  EXPECT_EQ(o.source, SourceKind::Synthetic);
  EXPECT_EQ(o.feed.style.decimals, 6);
  EXPECT_FALSE(o.feed.style.decimalComma);
  EXPECT_FALSE(o.feed.alternate) << "a position per period, as a tablet sends";
  EXPECT_TRUE(o.feedEnabled);
  EXPECT_TRUE(o.echoEnabled);
}

TEST(Arguments, TestingOptionsAreTaken) {
  // Splitting on spaces makes each word one argument, as a shell would pass them.
  const ParsedArguments parsed = ParseArguments(
      QStringLiteral("tabletmap-sim --to 255.255.255.255 --gpx a.gpx --loop --decimal-comma "
                     "--decimals 3 --odd empty,astral-echo --odd-every 4 --count 9 --period 40 "
                     "--alternate")
          .split(QLatin1Char(' ')));
  ASSERT_TRUE(parsed.options) << parsed.text.toStdString();
  const SimOptions& o = *parsed.options;
  EXPECT_EQ(o.destination.toString(), QStringLiteral("255.255.255.255"));
  EXPECT_EQ(o.source, SourceKind::Gpx);
  EXPECT_EQ(o.file, QStringLiteral("a.gpx"));
  EXPECT_TRUE(o.loop);
  EXPECT_TRUE(o.feed.style.decimalComma);
  EXPECT_EQ(o.feed.style.decimals, 3);
  // --odd keeps the order in which the oddities are listed.
  EXPECT_EQ(o.feed.oddities, (std::vector<Oddity>{Oddity::Empty, Oddity::AstralEcho}));
  EXPECT_EQ(o.feed.oddityEvery, 4);
  EXPECT_EQ(o.feed.fixLimit, 9);
  EXPECT_EQ(o.periodMs, 40);
  EXPECT_TRUE(o.feed.alternate);
}

TEST(Arguments, ALogsLinesGoOutAsTheyAre) {
  const ParsedArguments parsed = ParseArguments(
      QStringLiteral("tabletmap-sim --nmea-lines drive.nmea --loop --to 255.255.255.255")
          .split(QLatin1Char(' ')));
  ASSERT_TRUE(parsed.options) << parsed.text.toStdString();
  EXPECT_EQ(parsed.options->source, SourceKind::NmeaLines);
  EXPECT_EQ(parsed.options->file, QStringLiteral("drive.nmea"));
  EXPECT_TRUE(parsed.options->loop);
}

TEST(Arguments, NmeaGoesOutTogetherOrApart) {
  struct Row {
    const char* arguments;
    Wire wire;
  };
  // Every row starts from "--period 1000". --split-sentences is accepted before --as-nmea, and a
  // file source may be added beside them.
  for (const Row& row : {Row{"", Wire::Tablet}, Row{" --as-nmea", Wire::Nmea},
                         Row{" --split-sentences --as-nmea --nmea a.nmea", Wire::NmeaApart}}) {
    const ParsedArguments parsed = ParseArguments(
        (QStringLiteral("tabletmap-sim --period 1000") + QLatin1String(row.arguments))
            .split(QLatin1Char(' ')));
    ASSERT_TRUE(parsed.options) << row.arguments << ": " << parsed.text.toStdString();
    EXPECT_EQ(parsed.options->feed.wire, row.wire) << row.arguments;
  }
}

TEST(Arguments, MistakesExitWithTwoAndSayWhat) {
  struct Row {
    const char* arguments;
    const char* complaint;
  };
  // Each row must fail on its own: out-of-range or malformed values, options that exclude each
  // other, options that belong to another source or another wire, and stray words.
  const Row rows[] = {
      {"--to 10.0.0", "--to: \"10.0.0\" is not an IPv4 address"},
      {"--to ::1", "--to: \"::1\" is not an IPv4 address"},
      {"--period 0", "--period: \"0\""},
      {"--period 2x", "--period: \"2x\""},
      {"--gpx a --nmea b", "--gpx and --nmea exclude each other"},
      {"--gpx a --speed 3", "--speed shapes the synthetic track"},
      {"--loop", "--loop replays a file"},
      {"--track square", "--track: \"square\" is neither circle nor line"},
      {"--start 95,0", "--start: \"95,0\""},
      {"--start 55.7", "--start: \"55.7\""},
      {"--radius 0", "--radius: \"0\""},
      {"--speed -1", "--speed: \"-1\""},
      {"--decimals 13", "--decimals: \"13\""},
      {"--odd empty,bogus", "--odd: \"bogus\" is none of empty, bad-utf8, oversize, astral-echo"},
      {"--odd-every 0", "--odd-every: \"0\""},
      {"--count 0", "--count: \"0\""},
      {"--no-feed --no-echo", "--no-feed and --no-echo leave nothing to do"},
      {"--split-sentences", "--split-sentences splits NMEA datagrams; give --as-nmea"},
      {"--nmea a --nmea-lines b", "--nmea and --nmea-lines exclude each other"},
      {"--nmea-lines a --heading 3", "--heading shapes the synthetic track"},
      {"--nmea-lines a --period 100", "--period does not go with --nmea-lines"},
      {"--nmea-lines a --count 2", "--count does not go with --nmea-lines"},
      {"--nmea-lines a --as-nmea", "--as-nmea does not go with --nmea-lines"},
      {"--nmea-lines a --odd empty", "--odd does not go with --nmea-lines"},
      {"--as-nmea --decimal-comma", "--decimal-comma shapes the tablet's texts"},
      {"--as-nmea --decimals 3", "--decimals shapes the tablet's texts"},
      {"--as-nmea --alternate", "--alternate shapes the tablet's texts"},
      {"stray", "unexpected argument \"stray\""},
      {"--frobnicate", "frobnicate"},
  };
  for (const Row& row : rows) {
    QStringList arguments{QStringLiteral("tabletmap-sim")};
    // Latin-1 is enough for these ASCII rows. Splitting on spaces makes each word one argument
    // after the program name.
    arguments += QString::fromLatin1(row.arguments).split(QLatin1Char(' '));
    const ParsedArguments parsed = ParseArguments(arguments);
    EXPECT_FALSE(parsed.options) << row.arguments;
    // Every mistake leaves no options and sets the exit code ExitBadInput.
    EXPECT_EQ(parsed.exitCode, ExitBadInput) << row.arguments;
    // Only part of the message is required, so the full text may carry more wording around the
    // complaint.
    EXPECT_TRUE(parsed.text.contains(QLatin1String(row.complaint)))
        << row.arguments << " said: " << parsed.text.toStdString();
  }
}

}  // namespace
}  // namespace tabletmap::sim
