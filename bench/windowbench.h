// What the benches against the real window share (flood_bench.cpp,
// soak_bench.cpp, renderer_bench.cpp, script_server_bench.cpp,
// empties_bench.cpp, stream_bench.cpp): the window on the offscreen platform
// with its real 500 ms timer, its socket on port 5007 and Qt WebEngine,
// watched from outside as a user or a tool would (the client logs nothing),
// the memory and descriptors of its process tree, and the lines they print.
// Each prints figures and asserts nothing; each runs only inside a private
// network namespace (tests/netns-run.sh).
#pragma once

#include <QApplication>
#include <QLabel>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/mappage.h"
#include "net/udpsock.h"
#include "udppeer.h"
#include "ui/mainwindow.h"

namespace tabletmap::bench {

using Clock = std::chrono::steady_clock;

[[nodiscard]] double MsBetween(Clock::time_point from, Clock::time_point to);

// The program's argument `index` as a number, or `fallback` when it has none.
[[nodiscard]] long NumberArgument(int argc, char** argv, int index, long fallback);

// This process and its Qt WebEngine children, as bench/proctree.py reads them.
struct TreeFigures {
  double pssMiB = 0;
  // Private pages the processes wrote (their heaps, mostly). PSS and even the
  // clean private pages move by tens of MiB when other programs on the machine
  // map Qt WebEngine's libraries or stop doing so; this figure does not.
  double privateMiB = 0;
  int processes = 0;          // 0 when the tree could not be read
  int clientDescriptors = 0;  // this process: the window, its socket, Qt WebEngine's browser side
  int treeDescriptors = 0;
};

// Reads the tree with bench/proctree.py, run as a child process that holds
// none of this process's descriptors; the event loop runs on meanwhile, so
// the window keeps ticking and the watch keeps observing.
[[nodiscard]] TreeFigures MeasureTree();
[[nodiscard]] std::string Describe(const TreeFigures& figures);

// Observes the window: the PollTimer's ticks, the panels' changes, the map
// refreshes (the countdown panel emptied) and error boxes. With the steady
// feed on, it keeps exactly one position datagram waiting at the client's
// port: each time a panel shows the last one sent, the next one goes out, so
// every tick has a position to read and the tablet sends one latitude and one
// longitude per second, alternating.
class Watch : public QObject {
 public:
  explicit Watch(MainWindow& form);

  [[nodiscard]] bool ready() const;

  void StartFeed();
  void StopFeed() { feeding_ = false; }

  // Sends one position datagram of a walk to the north-east: latitudes and
  // longitudes alternate, and every text differs from the one before, so each
  // one read changes its panel.
  void SendNext();

  void ResetGaps();

  [[nodiscard]] MainWindow& form() const { return form_; }
  [[nodiscard]] QLabel& panel(int i) const { return *panels_.at(i); }
  [[nodiscard]] double maxTickGapMs() const { return maxTickGapMs_; }
  [[nodiscard]] double maxPanelGapMs() const { return maxPanelGapMs_; }
  [[nodiscard]] long ticks() const { return ticks_; }
  [[nodiscard]] long panelChanges() const { return panelChanges_; }
  [[nodiscard]] long refreshes() const { return refreshes_; }
  [[nodiscard]] long sent() const { return sent_; }
  [[nodiscard]] long restarts() const { return restarts_; }
  [[nodiscard]] int errorBoxes() const;

 private:
  void OnTick();
  void Observe();

  MainWindow& form_;
  std::array<QLabel*, 3> panels_{};
  QTimer* timer_ = nullptr;
  QTimer observe_;
  QTimer stall_;
  Clock::time_point lastSend_;
  long restarts_ = 0;
  test::UdpPeer peer_;
  std::array<QString, 3> shown_;
  bool feeding_ = false;
  long step_ = 0;
  long sent_ = 0;
  std::optional<Clock::time_point> lastTick_;
  std::optional<Clock::time_point> lastPanelChange_;
  double maxTickGapMs_ = 0;
  double maxPanelGapMs_ = 0;
  long ticks_ = 0;
  long panelChanges_ = 0;
  long refreshes_ = 0;
};

// The process a window bench runs in: its output by lines (a run that
// outlives the terminal writes into a file as it goes), Qt WebEngine
// prepared, the client's sockets and the application, in that order.
class WindowBenchApp {
 public:
  WindowBenchApp(int& argc, char** argv);

 private:
  struct Before {
    Before();
  } before_;
  SocketsSession sockets_;
  QApplication app_;
};

// The real window on the map script from `source`, shown, and its watch.
// The application (WindowBenchApp) must be made first.
class WatchedWindow {
 public:
  explicit WatchedWindow(const MapScriptSource& source = DefaultMapScriptSource());

  // Lets the browser start (3 s); false, with a message, when the window
  // lacks what the watch reads.
  [[nodiscard]] bool Start();

  [[nodiscard]] MainWindow& form() { return form_; }
  [[nodiscard]] Watch& watch() { return watch_; }

 private:
  MainWindow form_;
  Watch watch_;
};

void PrintWatch(const Watch& watch);

// One line of a series' count, least, median and largest value.
void Summarize(const char* what, const std::vector<double>& values, const char* unit = "ms");

}  // namespace tabletmap::bench
