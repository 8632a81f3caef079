// tabletmap-sim: plays the tablet server for tabletmap on this machine or the
// local network.
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "net/protocol.h"
#include "tools/sim/options.h"
#include "tools/sim/simulator.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  using namespace tabletmap::sim;
  const QCoreApplication app(argc, argv);

  const ParsedArguments parsed = ParseArguments(QCoreApplication::arguments());
  if (!parsed.options) {
    Print(parsed.exitCode == ExitDone ? stdout : stderr, parsed.text);
    return parsed.exitCode;
  }
  const SimOptions& options = *parsed.options;

  std::unique_ptr<FeedSchedule> feed;
  if (options.feedEnabled) {
    auto made = MakeFeed(options);
    if (auto* error = std::get_if<InputError>(&made)) {
      Print(stderr, QStringLiteral("tabletmap-sim: %1\n").arg(error->message()));
      return ExitBadInput;
    }
    auto& ready = std::get<MadeFeed>(made);
    // Once, before anything is sent, and even with --quiet: the replay is not
    // the whole file, and whoever runs it should know.
    if (!ready.skipped.empty()) {
      Print(stderr,
            QStringLiteral("tabletmap-sim: %1\n").arg(SkipReport(options.file, ready.skipped)));
    }
    feed = std::move(ready.schedule);
  }

  Simulator simulator(options, std::move(feed));
  if (!simulator.start()) {
    Print(stderr, QStringLiteral("tabletmap-sim: %1\n").arg(simulator.errorText()));
    return ExitRuntimeFailure;
  }

  // On a terminal the status line is rewritten in place; elsewhere (a log, a
  // pipe) each change is a line of its own.
  const bool terminal = StdoutIsTerminal();
  const bool quiet = options.quiet;
  QString shown;
  auto showStatus = [&simulator, &shown, terminal, quiet] {
    const QString line = simulator.statusLine();
    if (quiet || line == shown) {
      return;
    }
    shown = line;
    Print(stdout, terminal ? QStringLiteral("\r%1\x1b[K").arg(line) : line + QLatin1Char('\n'));
  };
  if (!quiet) {
    QString plan;
    if (options.feedEnabled) {
      plan += QStringLiteral("positions to %1:%2 every %3 ms")
                  .arg(options.destination.toString())
                  .arg(tabletmap::ListenPort)
                  .arg(options.periodMs);
    }
    if (options.echoEnabled) {
      plan += QStringLiteral("%1echoes on UDP %2")
                  .arg(plan.isEmpty() ? QString() : QStringLiteral("; "))
                  .arg(tabletmap::TabletPort);
    }
    Print(stdout, QStringLiteral("tabletmap-sim: %1; Ctrl+C stops\n").arg(plan));
  }

  QObject::connect(&simulator, &Simulator::statusChanged, &app, showStatus);
  QObject::connect(&simulator, &Simulator::finished, &app, [&simulator](int exitCode) {
    if (exitCode != ExitDone) {
      Print(stderr, QStringLiteral("\ntabletmap-sim: %1\n").arg(simulator.errorText()));
    }
    QCoreApplication::exit(exitCode);
  });

  // Ctrl+C and kill end the run normally, with the final status line.
  (void)std::signal(SIGINT, RequestStop);
  (void)std::signal(SIGTERM, RequestStop);
  QTimer stopWatch;
  QObject::connect(&stopWatch, &QTimer::timeout, &app, [&simulator] {
    if (stopRequested != 0) {
      simulator.stop();
      QCoreApplication::exit(ExitDone);
    }
  });
  stopWatch.start(100);

  const int exitCode = QCoreApplication::exec();
  showStatus();  // the final counts, when they are not on screen yet
  if (terminal && !quiet) {
    Print(stdout, QStringLiteral("\n"));
  }
  return exitCode;
}
