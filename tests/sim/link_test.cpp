// The simulator on real UDP sockets (inside the test's own network namespace):
// the echo server, the position feed on its period, the odd datagrams on the
// wire, and the program's exit codes.
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "net/nmea.h"
#include "net/protocol.h"
#include "tools/sim/simulator.h"
#include "udppeer.h"

namespace tabletmap::sim {
namespace {

using namespace std::chrono_literals;
using test::Datagram;
using test::UdpPeer;

// Tests the tabletmap::sim Simulator in two ways: in-process, built from SimOptions and a
// FeedSchedule that replays given fixes, and as the built program started through QProcess with
// command-line options. In both, a UdpPeer bound to ListenPort plays the client and collects what
// arrives, while a peer holding TabletPort forces the bind failures. In-process tests only make
// progress while the Qt event loop turns, so they receive through Receive, which polls inside
// QTest::qWaitFor. Program tests mostly drain the client's queue after the process has ended.
// WaitMs, ten seconds, caps each single wait, so a silent simulator fails an assertion instead of
// blocking the run.
constexpr int WaitMs = 10000;

// Waits for one datagram while the Qt event loop keeps the simulator running.
std::optional<Datagram> Receive(const UdpPeer& peer, int timeoutMs = WaitMs) {
  std::optional<Datagram> got;
  (void)QTest::qWaitFor(
      [&] {
        // A zero timeout makes each poll non-blocking, so qWaitFor can process events between
        // tries; the last poll's result is returned, which is empty once timeoutMs has passed.
        got = peer.Receive(0ms);
        return got.has_value();
      },
      timeoutMs);
  return got;
}

// The echo server alone, with the feed switched off; every other field keeps the SimOptions
// defaults.
SimOptions EchoOnly() {
  SimOptions options;
  options.feedEnabled = false;
  return options;
}

// The feed alone, with one step per periodMs milliseconds and the echo server off.
SimOptions FeedOnly(int periodMs) {
  SimOptions options;
  options.echoEnabled = false;
  options.periodMs = periodMs;
  return options;
}

// The Simulator takes ownership of the schedule through the unique_ptr. The tests show that the
// replay stops after its last fix: Finished comes with ExitDone, and FixesSent equals the number
// of fixes.
std::unique_ptr<FeedSchedule> Replay(std::vector<Fix> fixes, FeedOptions feed = {}) {
  return std::make_unique<FeedSchedule>(std::make_unique<ReplaySource>(std::move(fixes), false),
                                        std::move(feed));
}

// Each payload goes out from two ports. It must come back with "Echo: " in front, from TabletPort,
// to the very port that sent it.
TEST(EchoServer, AnswersEveryTextToItsSender) {
  Simulator simulator(EchoOnly(), nullptr);
  ASSERT_TRUE(simulator.Start()) << simulator.ErrorText().toStdString();
  UdpPeer client(ListenPort);  // where the real client sends from
  UdpPeer other;               // any other port: the answer follows the sender
  ASSERT_TRUE(client.IsOpen() && other.IsOpen());

  const std::string payloads[] = {
      "hello",
      "",                                                  // a cleared field
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",  // "Привет"
      std::string("a\0b", 3),                              // bytes are echoed as they came
      "\xC3(",                                             // even when they are no UTF-8
      std::string(1500, 'z'),                              // longer than the client's buffer
  };
  // Counted as the loops run, so the expected total follows the table: 6 payloads times 2 senders
  // gives 12.
  long long answered = 0;
  for (const std::string& payload : payloads) {
    for (const UdpPeer* peer : {&client, &other}) {
      ASSERT_TRUE(peer->SendTo(TabletPort, payload));
      const auto echo = Receive(*peer);
      ASSERT_TRUE(echo) << "no echo of a " << payload.size() << "-byte text";
      EXPECT_EQ(echo->bytes, "Echo: " + payload);
      EXPECT_EQ(echo->sourcePort, TabletPort);
      ++answered;
    }
  }
  EXPECT_EQ(simulator.EchoesAnswered(), answered);
  // The trailing semicolon makes the match exact: "echoes answered 12;" cannot match a status that
  // says 120.
  EXPECT_TRUE(simulator.StatusLine().contains(QStringLiteral("echoes answered %1;").arg(answered)));
}

// The holder binds TabletPort first, so Start must fail. The error must name the port as the
// number 5006, the same number HeldEchoPortExitsWithOne looks for in the program's message.
TEST(EchoServer, HeldPortIsAFailureThatNamesIt) {
  const UdpPeer holder(TabletPort);
  ASSERT_TRUE(holder.IsOpen());
  Simulator simulator(EchoOnly(), nullptr);
  EXPECT_FALSE(simulator.Start());
  EXPECT_TRUE(simulator.ErrorText().contains(QStringLiteral("5006")))
      << simulator.ErrorText().toStdString();
}

// The texts of the next `count` datagrams, and the milliseconds from the
// call to each one's arrival; fewer when one does not come in time.
struct Arrivals {
  std::vector<std::string> texts;
  // The two vectors grow together, so texts[i] arrived arrivals[i] ms after ReceiveTimed was
  // called.
  std::vector<qint64> arrivals;
};

// One clock spans the whole call, so the arrivals are cumulative times, not gaps; callers subtract
// neighbours to get the gaps.
Arrivals ReceiveTimed(const UdpPeer& client, std::size_t count) {
  Arrivals got;
  QElapsedTimer clock;
  clock.start();
  while (got.texts.size() < count) {
    const auto datagram = Receive(client);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that
    // return void. A missing datagram is recorded and ends the loop, and the caller asserts on the
    // size.
    EXPECT_TRUE(datagram) << "after " << got.texts.size() << " datagrams";
    if (!datagram) {
      break;
    }
    got.texts.push_back(datagram->bytes);
    got.arrivals.push_back(clock.elapsed());
  }
  return got;
}

// A tablet's cadence: the latitude and the longitude together, every period.
TEST(Feed, SendsAPositionEveryPeriod) {
  const UdpPeer client(ListenPort);
  ASSERT_TRUE(client.IsOpen());
  constexpr int Period = 200;
  FeedOptions feed;
  feed.style.decimals = 1;
  // Each fix sends its latitude and then its longitude, with one decimal: {1, 2} gives "Latitude:
  // 1.0" and "Longitude: 2.0", so three fixes make six datagrams.
  Simulator simulator(FeedOnly(Period), Replay({{1, 2}, {3, 4}, {5, 6}}, feed));
  // The spies are attached before Start, so no Finished or StatusChanged emitted during or soon
  // after it is missed.
  QSignalSpy finished(&simulator, &Simulator::Finished);
  QSignalSpy changed(&simulator, &Simulator::StatusChanged);
  ASSERT_TRUE(simulator.Start());

  const Arrivals got = ReceiveTimed(client, 6);
  ASSERT_EQ(got.texts.size(), 6u);
  const std::vector<std::string>& texts = got.texts;
  const std::vector<qint64>& arrivals = got.arrivals;
  EXPECT_EQ(texts, (std::vector<std::string>{"Latitude: 1.0", "Longitude: 2.0", "Latitude: 3.0",
                                             "Longitude: 4.0", "Latitude: 5.0", "Longitude: 6.0"}));
  // A period apart from one position to the next. Timers may run late under
  // load, never early, so only a lower bound is checked.
  for (std::size_t i = 2; i < arrivals.size(); i += 2) {
    // Positions begin at the even indices 0, 2 and 4. The bound is integer arithmetic: 200 * 3 / 4
    // = 150 ms.
    EXPECT_GE(arrivals[i] - arrivals[i - 2], Period * 3 / 4) << "gap before position " << i / 2;
  }
  // Finished may already have fired while ReceiveTimed turned the event loop. Then wait times out
  // but the spy still holds the emission, so either case counts as finished.
  ASSERT_TRUE(finished.wait(WaitMs) || !finished.isEmpty());
  EXPECT_EQ(simulator.FixesSent(), 3);
  EXPECT_EQ(changed.count(), 3) << "the status changes with each position";
}

TEST(Feed, AlternatesOnePerPeriodWithTheDecimalComma) {
  const UdpPeer client(ListenPort);
  ASSERT_TRUE(client.IsOpen());
  FeedOptions feed;
  feed.style.decimalComma = true;
  feed.alternate = true;
  constexpr int Period = 200;
  // With alternate set, each period carries one coordinate, so two fixes take four periods. The
  // default six decimals show as trailing zeros: -33.8688 is sent as "-33,868800".
  Simulator simulator(FeedOnly(Period),
                      Replay({{55.751244, 37.618423}, {-33.8688, -151.2093}}, feed));
  QSignalSpy finished(&simulator, &Simulator::Finished);
  ASSERT_TRUE(simulator.Start());

  const Arrivals got = ReceiveTimed(client, 4);
  ASSERT_EQ(got.texts.size(), 4u);
  const std::vector<std::string>& texts = got.texts;
  const std::vector<qint64>& arrivals = got.arrivals;
  EXPECT_EQ(texts, (std::vector<std::string>{"Latitude: 55,751244", "Longitude: 37,618423",
                                             "Latitude: -33,868800", "Longitude: -151,209300"}));
  // One datagram per period. Timers may run late under load, never early,
  // so only a lower bound is checked.
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], Period * 3 / 4) << "gap before datagram " << i;
  }
  ASSERT_TRUE(finished.wait(WaitMs) || !finished.isEmpty());
  // The first argument of the first Finished emission is the exit code.
  EXPECT_EQ(finished.first().first().toInt(), ExitDone);
  EXPECT_EQ(simulator.FixesSent(), 2);
  EXPECT_EQ(simulator.StatusLine().toStdString(),
            "fixes sent 2; echoes answered 0; last position -33,868800 -151,209300");
  // A blocking wait of three periods, 600 ms here, must see no stray datagram after Finished.
  EXPECT_FALSE(client.Receive(3 * Period * 1ms)) << "the feed went on after its end";
}

TEST(Feed, OddDatagramsArriveWhole) {
  const UdpPeer client(ListenPort);
  ASSERT_TRUE(client.IsOpen());
  FeedOptions feed;
  // With oddityEvery at 1, one oddity follows every coordinate datagram, taken in the listed
  // order. Two fixes therefore give eight datagrams, with coordinates and oddities alternating.
  feed.oddities = {Oddity::Empty, Oddity::Oversize, Oddity::AstralEcho, Oddity::BadUtf8};
  feed.oddityEvery = 1;
  feed.style.decimals = 1;
  Simulator simulator(FeedOnly(10), Replay({{1, 2}, {3, 4}}, feed));
  ASSERT_TRUE(simulator.Start());
  std::vector<std::string> texts;
  while (texts.size() < 8) {
    const auto got = Receive(client);
    ASSERT_TRUE(got) << "after " << texts.size() << " datagrams";
    texts.push_back(got->bytes);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Latitude: 1.0", "", "Longitude: 2.0",
                                             OddityDatagram(Oddity::Oversize).toStdString(),
                                             "Latitude: 3.0", "Echo: smile \xF0\x9F\x98\x80",
                                             "Longitude: 4.0", "Echo: bad \xC3( UTF-8"}));
  // "Whole" means not cut short: the oversize datagram must still be 1025 bytes when it arrives.
  EXPECT_EQ(texts[3].size(), 1025U);
}

TEST(Feed, ReachesTheLimitedBroadcastAddress) {
  const UdpPeer client(ListenPort);
  ASSERT_TRUE(client.IsOpen());
  SimOptions options = FeedOnly(10);
  options.destination = QHostAddress(QStringLiteral("255.255.255.255"));
  Simulator simulator(options, Replay({{1, 2}}));
  ASSERT_TRUE(simulator.Start());
  const auto got = Receive(client);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "Latitude: 1.000000");
}

TEST(Feed, GoesOnWhenNoClientListens) {
  // No socket is bound on ListenPort, yet the feed must run through all three fixes and end with
  // ExitDone rather than an error.
  Simulator simulator(FeedOnly(10), Replay({{1, 2}, {3, 4}, {5, 6}}));
  QSignalSpy finished(&simulator, &Simulator::Finished);
  ASSERT_TRUE(simulator.Start());
  ASSERT_TRUE(finished.wait(WaitMs));
  EXPECT_EQ(finished.first().first().toInt(), ExitDone) << simulator.ErrorText().toStdString();
  EXPECT_EQ(simulator.FixesSent(), 3);
}

// --- The program ----------------------------------------------------------------

struct ProgramRun {
  // -1 when the process did not start or did not finish in time, -2 when it did not exit normally,
  // otherwise the program's own exit code.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// `merged` puts the program's stderr into `out`, in the order it was written.
ProgramRun RunProgram(const QStringList& arguments,
                      const std::function<void(QProcess&)>& during = {}, bool merged = false) {
  // `during` runs after the start and before the wait for the end, so it can talk to the program
  // or signal it. The output is read only after the process has exited.
  QProcess process;
  if (merged) {
    process.setProcessChannelMode(QProcess::MergedChannels);
  }
  // QStringLiteral needs a string literal, so TABLETMAP_SIM_PROGRAM must expand to one: the path
  // of the built program.
  process.start(QStringLiteral(TABLETMAP_SIM_PROGRAM), arguments);
  ProgramRun run;
  if (!process.waitForStarted(WaitMs)) {
    run.err = "did not start";
    return run;
  }
  if (during) {
    during(process);
  }
  if (!process.waitForFinished(WaitMs)) {
    // Killed so that a hung program does not outlive the test; the second wait reaps it.
    process.kill();
    process.waitForFinished(WaitMs);
    run.err = "did not finish";
    return run;
  }
  // After a crash exit, exitCode carries no meaning, so -2 keeps it from being mistaken for one of
  // the program's codes.
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  run.out = process.readAllStandardOutput().toStdString();
  if (!merged) {
    run.err = process.readAllStandardError().toStdString();
  }
  return run;
}

TEST(Program, FeedsTheGivenCountAndEnds) {
  const UdpPeer client(ListenPort);
  ASSERT_TRUE(client.IsOpen());
  // --quiet must leave stdout empty. The four datagrams are read only after the exit, by
  // non-blocking receives until the queue is empty.
  const ProgramRun run =
      RunProgram({QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--period"),
                  QStringLiteral("20"), QStringLiteral("--no-echo"), QStringLiteral("--quiet")});
  EXPECT_EQ(run.exitCode, ExitDone) << run.err;
  EXPECT_EQ(run.out, "");
  std::vector<std::string> texts;
  while (const auto got = client.Receive(0ms)) {
    texts.push_back(got->bytes);
  }
  ASSERT_EQ(texts.size(), 4U);
  // The default circle: 150 m around 55.751244,37.618423, starting due north.
  EXPECT_EQ(texts[0], "Latitude: 55.752593");
  EXPECT_EQ(texts[1], "Longitude: 37.618423");
  // Only prefixes are checked for the second fix, because it has moved along the circle from the
  // starting point.
  EXPECT_TRUE(texts[2].starts_with("Latitude: 55.75"));
  EXPECT_TRUE(texts[3].starts_with("Longitude: 37.61"));
}

// A phone app's feed: each fix an RMC and a GGA of one moment, in one
// datagram or two, read back as the client reads them.
TEST(Program, SendsFixesAsNmeaSentencesTogetherOrApart) {
  const UdpPeer client(ListenPort);
  ASSERT_TRUE(client.IsOpen());
  struct Row {
    const char* option;
    std::size_t datagrams;
  };
  // Both rows pass --as-nmea, and the second adds --split-sentences. Two fixes therefore arrive as
  // 2 datagrams of an RMC and a GGA each, or as 4 datagrams of one sentence each.
  for (const Row row : {Row{"--as-nmea", 2}, Row{"--split-sentences", 4}}) {
    SCOPED_TRACE(row.option);
    const ProgramRun run =
        RunProgram({QStringLiteral("--as-nmea"), QString::fromLatin1(row.option),
                    QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--period"),
                    QStringLiteral("20"), QStringLiteral("--no-echo"), QStringLiteral("--quiet")});
    EXPECT_EQ(run.exitCode, ExitDone) << run.err;
    std::vector<std::string> texts;
    while (const auto got = client.Receive(0ms)) {
      texts.push_back(got->bytes);
    }
    ASSERT_EQ(texts.size(), row.datagrams);
    std::vector<NmeaPositionReport> sentences;
    for (const std::string& text : texts) {
      EXPECT_TRUE(text.starts_with("$GPRMC,") || text.starts_with("$GPGGA,")) << text;
      // Each report read from a datagram is appended, so the list holds four reports however the
      // sentences were packed.
      for (const NmeaPositionReport& report : ReadNmeaDatagram(text)) {
        sentences.push_back(report);
      }
    }
    ASSERT_EQ(sentences.size(), 4U) << "an RMC and a GGA for each of two fixes";
    for (const NmeaPositionReport& report : sentences) {
      EXPECT_EQ(report.fix, NmeaFix::Position);
    }
    // Reports 0 and 1 come from the first fix and must share its time, and 2 and 3 from the
    // second. The two fixes' times must differ.
    EXPECT_EQ(sentences[0].time, sentences[1].time);
    EXPECT_EQ(sentences[2].time, sentences[3].time);
    EXPECT_NE(sentences[0].time, sentences[2].time);
    // The default circle starts due north of its centre, 55.751244,37.618423.
    EXPECT_NEAR(sentences[0].position.latitude, 55.752593, 1e-6);
    EXPECT_NEAR(sentences[0].position.longitude, 37.618423, 1e-6);
  }
}

// Writes `content` to `name` in `dir` and gives the file's path.
QString WriteFile(const QTemporaryDir& dir, const char* name, const QByteArray& content) {
  QString path = dir.filePath(QString::fromLatin1(name));
  QFile file(path);
  // An empty path means the file could not be opened or was written short; callers assert on it.
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
    return {};
  }
  return path;
}

TEST(Program, UnusableFileExitsWithTwoAndSendsNothing) {
  const UdpPeer client(ListenPort);
  ASSERT_TRUE(client.IsOpen());
  QTemporaryDir dir;
  struct Row {
    const char* option;
    const char* content;
    const char* error;  // after "tabletmap-sim: <path>"
  };
  const Row rows[] = {
      {"--nmea",
       "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*59\n"
       "$GPGSV,1,1,01,05,40,083,46*41\n",
       ": no position fixes (a valid fix in $--RMC or $--GGA); 2 damaged lines "
       "skipped, the first at line 1: wrong checksum: the sentence says 59, its content gives "
       "58\n"},
      {"--nmea", "<gpx>\n<trk/>\n</gpx>\n",
       ":1: not an NMEA log: 3 of 3 lines do not start with $ or !\n"},
      {"--gpx", "<gpx><trk><trkseg>\n<trkpt lat=\"1\" lon=\"2\"/>\n<trkpt lat=\"3\"\n",
       ":4: broken XML: "},
  };
  for (const Row& row : rows) {
    // Every row reuses the name "track". Opening WriteOnly truncates the file, so each row starts
    // from just its own content.
    const QString path = WriteFile(dir, "track", row.content);
    ASSERT_FALSE(path.isEmpty());
    const ProgramRun run = RunProgram(
        {QString::fromLatin1(row.option), path, QStringLiteral("--period"), QStringLiteral("10")});
    EXPECT_EQ(run.exitCode, ExitBadInput) << row.content;
    const std::string expected = "tabletmap-sim: " + path.toStdString() + row.error;
    // Only a prefix is compared, so for the GPX row the XML parser's text after "broken XML: " can
    // be anything.
    EXPECT_EQ(run.err.substr(0, expected.size()), expected);
    EXPECT_EQ(run.out, "");
    // 200 ms of silence on the client shows that nothing from the file was sent.
    EXPECT_FALSE(client.Receive(200ms)) << "a position of the bad file went out";
  }
}

TEST(Program, ReportsDamagedLinesOnceThenReplaysTheRest) {
  const UdpPeer client(ListenPort);
  ASSERT_TRUE(client.IsOpen());
  QTemporaryDir dir;
  const QString path =
      WriteFile(dir, "drive.nmea",
                "5.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\n"
                "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\n"
                "$GPGSV,1,1,01,05,40,083,46*41\n"
                "$GPGSV,1,1,01,05,40,083,46*4G\n"
                "$GPRMC,100000.00,A,5545.0746*23\n"
                "$GPRMC,100001.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A\n"
                "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,"
                "M,,*6D\n"
                "$GPRMC,100001.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\n"
                "$GPGGA,100004.00,5545.2");
  ASSERT_FALSE(path.isEmpty());
  // Seven of the nine lines are damaged. The report lists the first five and folds the other two
  // into "and 2 more".
  const std::string report =
      "tabletmap-sim: " + path.toStdString() +
      ": skipped 7 damaged lines:\n"
      "  line 1: not an NMEA sentence: it does not start with $ or !\n"
      "  line 3: wrong checksum: the sentence says 41, its content gives 40\n"
      "  line 4: checksum \"4G\" is not two hex digits\n"
      "  line 5: RMC sentence has 4 fields, at least 7 are needed\n"
      "  line 6: no checksum: the sentence does not end with *hh\n"
      "  and 2 more\n";
  const QStringList arguments{QStringLiteral("--nmea"), path, QStringLiteral("--period"),
                              QStringLiteral("10"), QStringLiteral("--no-echo")};

  // Even --quiet keeps the report: the replay is not the whole file.
  const ProgramRun quiet = RunProgram(arguments + QStringList{QStringLiteral("--quiet")});
  EXPECT_EQ(quiet.exitCode, ExitDone) << quiet.err;
  EXPECT_EQ(quiet.err, report);
  EXPECT_EQ(quiet.out, "");
  std::vector<std::string> texts;
  while (const auto got = client.Receive(0ms)) {
    texts.push_back(got->bytes);
  }
  // The two good sentences convert from ddmm.mmmm: 5545.0746 is 55 + 45.0746/60 = 55.751243 and
  // 03737.1054 is 37.618423; the GGA's 5545.1000 and 03737.2000 give 55.751667 and 37.620000.
  EXPECT_EQ(texts, (std::vector<std::string>{"Latitude: 55.751243", "Longitude: 37.618423",
                                             "Latitude: 55.751667", "Longitude: 37.620000"}));

  // On the terminal the report comes first, before the plan and the status lines.
  const ProgramRun shown = RunProgram(arguments, {}, true);
  EXPECT_EQ(shown.exitCode, ExitDone) << shown.out;
  EXPECT_EQ(shown.out.substr(0, report.size()), report);
  // No second "skipped" after the report shows the report is printed once.
  EXPECT_EQ(shown.out.find("skipped", report.size()), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("tabletmap-sim: positions to 127.0.0.1:5007", report.size()),
            std::string::npos)
      << shown.out;
}

// A receiver's log as an app forwards it: the lines as they are, a moment's
// lines together, the moments as far apart as the RMC times say.
TEST(Program, ReplaysALogsLinesAtItsPace) {
  const UdpPeer client(ListenPort);
  ASSERT_TRUE(client.IsOpen());
  QTemporaryDir dir;
  const std::vector<std::string> lines = {
      "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\r\n",
      "$GPGGA,100000.00,5545.0746,N,03737.1054,E,1,08,0.9,150.0,M,14.0,M,,*69\r\n",
      "$GPRMC,100000.20,A,5545.1000,N,03737.2000,E,,,010524,,,A*5D\r\n",
      "$GPRMC,100000.40,A,5545.2000,N,03737.3000,E,,,010524,,,A*59\r\n", "$GPGGA,100004.00,5545.2"};
  QByteArray content;
  for (const std::string& line : lines) {
    content += QByteArray::fromStdString(line);
  }
  const QString path = WriteFile(dir, "drive.nmea", content);
  ASSERT_FALSE(path.isEmpty());

  QProcess process;
  // Started directly rather than through RunProgram, so the arrivals can be timed while the
  // program runs.
  process.start(QStringLiteral(TABLETMAP_SIM_PROGRAM),
                {QStringLiteral("--nmea-lines"), path, QStringLiteral("--no-echo")});
  ASSERT_TRUE(process.waitForStarted(WaitMs));
  const Arrivals got = ReceiveTimed(client, lines.size());
  ASSERT_TRUE(process.waitForFinished(WaitMs));
  EXPECT_EQ(process.exitCode(), ExitDone) << process.readAllStandardError().toStdString();
  // The lines must arrive byte for byte, with their "\r\n" endings and the truncated last GGA
  // included, one datagram each.
  EXPECT_EQ(got.texts, lines);
  ASSERT_EQ(got.arrivals.size(), lines.size());
  // Timers may run late under load, never early, so only lower bounds are checked.
  EXPECT_GE(got.arrivals[2] - got.arrivals[0], 150) << "the second moment came early";
  EXPECT_GE(got.arrivals[3] - got.arrivals[2], 150) << "the third moment came early";
  const std::string out = process.readAllStandardOutput().toStdString();
  EXPECT_NE(out.find("tabletmap-sim: the lines of " + path.toStdString() +
                     " to 127.0.0.1:5007 at the pace of its RMC times"),
            std::string::npos)
      << out;
  // A status line for each fix as it goes out.
  for (const char* fixes : {"fixes sent 1;", "fixes sent 2;", "fixes sent 3;"}) {
    EXPECT_NE(out.find(fixes), std::string::npos) << out;
  }

  // A log with nothing to pace it by is refused before anything is sent.
  const QString unpaced = WriteFile(
      dir, "gga.nmea", "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\n");
  const ProgramRun run = RunProgram({QStringLiteral("--nmea-lines"), unpaced});
  EXPECT_EQ(run.exitCode, ExitBadInput);
  EXPECT_EQ(run.err, "tabletmap-sim: " + unpaced.toStdString() +
                         ": no $--RMC sentence with a time (and a good checksum) to pace the "
                         "replay\n");
  EXPECT_FALSE(client.Receive(200ms)) << "a line of the refused log went out";
}

TEST(Program, HeldEchoPortExitsWithOne) {
  const UdpPeer holder(TabletPort);
  ASSERT_TRUE(holder.IsOpen());
  // --no-feed leaves only the echo server, so the held TabletPort is the only thing that can fail,
  // with ExitRuntimeFailure.
  const ProgramRun run = RunProgram({QStringLiteral("--no-feed")});
  EXPECT_EQ(run.exitCode, ExitRuntimeFailure);
  EXPECT_TRUE(run.err.starts_with("tabletmap-sim: cannot bind UDP port 5006")) << run.err;
}

TEST(Program, HelpAndBadArguments) {
  const ProgramRun help = RunProgram({QStringLiteral("--help")});
  EXPECT_EQ(help.exitCode, ExitDone);
  EXPECT_NE(help.out.find("--decimal-comma"), std::string::npos);
  EXPECT_NE(help.out.find("Examples:"), std::string::npos);

  // A period of 0 is refused as bad input, and the message must name the option.
  const ProgramRun bad = RunProgram({QStringLiteral("--period"), QStringLiteral("0")});
  EXPECT_EQ(bad.exitCode, ExitBadInput);
  EXPECT_NE(bad.err.find("--period"), std::string::npos) << bad.err;
}

TEST(Program, StopsCleanlyOnTerminateWithItsCounts) {
  const ProgramRun run = RunProgram({QStringLiteral("--no-feed")}, [](QProcess& process) {
    // Answered once, the server is surely up; then ask it to stop.
    const UdpPeer client(ListenPort);
    // The program may not have bound its port yet, so "hi" is sent again every 50 ms until an echo
    // comes back.
    const bool answered = QTest::qWaitFor(
        [&] {
          client.SendTo(TabletPort, "hi");
          return client.Receive(50ms).has_value();
        },
        WaitMs);
    EXPECT_TRUE(answered);
    // On Unix, terminate sends SIGTERM. An ExitDone result shows the program exits normally on it,
    // since RunProgram would report -2 for a death by signal.
    process.terminate();
  });
  EXPECT_EQ(run.exitCode, ExitDone) << run.err;
  EXPECT_NE(run.out.find("tabletmap-sim: echoes on UDP 5006; Ctrl+C stops\n"), std::string::npos)
      << run.out;
  // The final counts are printed on the way out; the number of echoes is left open because the
  // retries may have been answered more than once.
  EXPECT_NE(run.out.find("fixes sent 0; echoes answered "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tabletmap::sim
