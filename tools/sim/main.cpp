// tabletmap-sim: plays the tablet server for tabletmap on this machine or the
// local network.
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "net/protocol.h"
#include "tools/sim/options.h"
#include "tools/sim/simulator.h"

namespace {

using namespace tabletmap::sim;

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int /*signal*/) { stopRequested = 1; }

bool StdoutIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(fileno(stdout)) != 0;
#endif
}

void Print(std::FILE* stream, const QString& text) {
  // A status line that cannot be written (a closed pipe) is no reason to stop.
  (void)std::fputs(text.toLocal8Bit().constData(), stream);
  (void)std::fflush(stream);
}

// Prints the simulator's status line whenever it changes: on a terminal the
// line is rewritten in place; elsewhere (a log, a pipe) each change is a line
// of its own. Quiet prints nothing.
class StatusPrinter {
 public:
  explicit StatusPrinter(bool quiet) : terminal_(StdoutIsTerminal()), quiet_(quiet) {}

  void Show(const QString& line) {
    if (quiet_ || line == shown_) {
      return;
    }
    shown_ = line;
    Print(stdout, terminal_ ? QStringLiteral("\r%1\x1b[K").arg(line) : line + QLatin1Char('\n'));
  }

  // Leaves the terminal's cursor on a fresh line after the last status.
  void End() const {
    if (terminal_ && !quiet_) {
      Print(stdout, QStringLiteral("\n"));
    }
  }

 private:
  bool terminal_;
  bool quiet_;
  QString shown_;
};

// "positions to 127.0.0.1:5007 every 500 ms; echoes on UDP 5006"; NMEA positions with --as-nmea
QString Plan(const SimOptions& options) {
  QString plan;
  if (options.feedEnabled && options.source == SourceKind::NmeaLines) {
    // One arg() call, so that a "%1" in the file's name is not filled in too.
    plan += QStringLiteral("the lines of %1 to %2:%3 at the pace of its RMC times")
                .arg(options.file, options.destination.toString(),
                     QString::number(tabletmap::ListenPort));
  } else if (options.feedEnabled) {
    plan += QStringLiteral("%1 to %2:%3 every %4 ms")
                .arg(options.feed.wire == Wire::Tablet ? QStringLiteral("positions")
                                                       : QStringLiteral("NMEA positions"))
                .arg(options.destination.toString())
                .arg(tabletmap::ListenPort)
                .arg(options.periodMs);
  }
  if (options.echoEnabled) {
    plan += QStringLiteral("%1echoes on UDP %2")
                .arg(plan.isEmpty() ? QString() : QStringLiteral("; "))
                .arg(tabletmap::TabletPort);
  }
  return plan;
}

// The feed the options ask for (null with --no-feed), or nothing when its file
// cannot be used, which is then printed.
std::optional<std::unique_ptr<Feed>> PrepareFeed(const SimOptions& options) {
  if (!options.feedEnabled) {
    return std::unique_ptr<Feed>();
  }
  auto made = MakeFeed(options);
  if (auto* error = std::get_if<InputError>(&made)) {
    Print(stderr, QStringLiteral("tabletmap-sim: %1\n").arg(error->Message()));
    return std::nullopt;
  }
  auto& ready = std::get<MadeFeed>(made);
  // Once, before anything is sent, and even with --quiet: the replay is not
  // the whole file, and whoever runs it should know.
  if (!ready.skipped.empty()) {
    Print(stderr,
          QStringLiteral("tabletmap-sim: %1\n").arg(SkipReport(options.file, ready.skipped)));
  }
  return std::move(ready.schedule);
}

// Ctrl+C and kill end the run normally, with the final status line: the
// handler only raises a flag, which `watch` looks at ten times a second.
void StopOnSignals(QTimer& watch, Simulator& simulator) {
  (void)std::signal(SIGINT, RequestStop);
  (void)std::signal(SIGTERM, RequestStop);
  QObject::connect(&watch, &QTimer::timeout, &simulator, [&simulator] {
    if (stopRequested != 0) {
      simulator.Stop();
      QCoreApplication::exit(ExitDone);
    }
  });
  watch.start(100);
}

// Runs the simulator until the feed ends, sending fails or a signal stops it.
int Run(const SimOptions& options, std::unique_ptr<Feed> feed) {
  Simulator simulator(options, std::move(feed));
  if (!simulator.Start()) {
    Print(stderr, QStringLiteral("tabletmap-sim: %1\n").arg(simulator.ErrorText()));
    return ExitRuntimeFailure;
  }
  StatusPrinter status(options.quiet);
  if (!options.quiet) {
    Print(stdout, QStringLiteral("tabletmap-sim: %1; Ctrl+C stops\n").arg(Plan(options)));
  }
  QObject::connect(&simulator, &Simulator::StatusChanged, &simulator,
                   [&status, &simulator] { status.Show(simulator.StatusLine()); });
  QObject::connect(&simulator, &Simulator::Finished, &simulator, [&simulator](int exitCode) {
    if (exitCode != ExitDone) {
      Print(stderr, QStringLiteral("\ntabletmap-sim: %1\n").arg(simulator.ErrorText()));
    }
    QCoreApplication::exit(exitCode);
  });
  QTimer stopWatch;
  StopOnSignals(stopWatch, simulator);

  const int exitCode = QCoreApplication::exec();
  status.Show(simulator.StatusLine());  // the final counts, when they are not on screen yet
  status.End();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  const ParsedArguments parsed = ParseArguments(QCoreApplication::arguments());
  if (!parsed.options) {
    Print(parsed.exitCode == ExitDone ? stdout : stderr, parsed.text);
    return parsed.exitCode;
  }
  std::optional<std::unique_ptr<Feed>> feed = PrepareFeed(*parsed.options);
  if (!feed) {
    return ExitBadInput;
  }
  return Run(*parsed.options, std::move(*feed));
}
