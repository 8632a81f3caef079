// What the benches against the real window share.
#include "windowbench.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "eventwait.h"
#include "map/mapview.h"
#include "net/protocol.h"
#include "percentile.h"

namespace tabletmap::bench {

// Milliseconds as a double, so gaps shorter than a millisecond are not rounded away.
double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// std::stol reads the leading number and throws when there is none, so "12x" gives 12 and "x"
// throws.
long NumberArgument(int argc, char** argv, int index, long fallback) {
  return index < argc ? std::stol(argv[index]) : fallback;
}

// ---- The process tree ------------------------------------------------------

TreeFigures MeasureTree() {
  // The reader writes into a file that only it opens: a pipe to it would be
  // counted among this process's descriptors.
  const QTemporaryDir scratch;
  // The file lies inside `scratch`, which is removed on return, after the figures have been read.
  const std::string output = scratch.filePath(QStringLiteral("tree")).toStdString();
  std::string python = "python3";
  std::string script = TABLETMAP_PROCTREE_SCRIPT;
  std::string pid = std::to_string(QCoreApplication::applicationPid());
  // The child's argument list: the script and this process's id, ended by a null pointer; the
  // strings are local copies because posix_spawnp takes non-const pointers.
  std::array<char*, 4> arguments = {python.data(), script.data(), pid.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output, descriptor 1, goes to the file, emptied first and readable by
  // this user only.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // the client's socket stays here
  pid_t reader = 0;
  const int spawned =
      posix_spawnp(&reader, "python3", &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  TreeFigures figures;
  // A nonzero result is the spawn's error number; the figures stay zero, and processes of 0 marks
  // a tree not read.
  if (spawned != 0) {
    std::cerr << "cannot start " << script << "\n";
    return figures;
  }
  int status = 0;
  // Polled with WNOHANG rather than blocking, so this thread's event loop keeps running while the
  // reader works; any nonzero result from waitpid ends the wait.
  const bool ended = test::WaitUntil([&] { return ::waitpid(reader, &status, WNOHANG) != 0; },
                                     std::chrono::seconds(60));
  // A reader that ran past 60 s, ended by a signal or exited nonzero leaves every figure at zero.
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << script << " failed\n";
    return figures;
  }
  std::ifstream in(output);
  std::string name;
  long value = 0;
  // The file holds pairs of a name and a whole number; unknown names are skipped, and reading
  // stops at the first pair that does not parse.
  while (in >> name >> value) {
    if (name == "processes") {
      figures.processes = static_cast<int>(value);
    } else if (name == "pss_kib") {
      // KiB to MiB: 2048 reads as 2.0.
      figures.pssMiB = static_cast<double>(value) / 1024.0;
    } else if (name == "private_dirty_kib") {
      figures.privateMiB = static_cast<double>(value) / 1024.0;
    } else if (name == "root_descriptors") {
      figures.clientDescriptors = static_cast<int>(value);
    } else if (name == "tree_descriptors") {
      figures.treeDescriptors = static_cast<int>(value);
    }
  }
  return figures;
}

std::string Describe(const TreeFigures& figures) {
  char text[200];
  static_cast<void>(std::snprintf(
      text, sizeof text,
      "PSS %.1f MiB, private dirty %.1f MiB over %d processes, descriptors %d (client) / %d "
      "(tree)",
      figures.pssMiB, figures.privateMiB, figures.processes, figures.clientDescriptors,
      figures.treeDescriptors));
  return text;
}

// ---- Watching the window ---------------------------------------------------

Watch::Watch(MainWindow& form) : form_(form) {
  // The three status labels, found by object name; a missing one stays null and ready() then
  // reports false.
  for (int i = 0; i < 3; ++i) {
    panels_.at(i) = form.findChild<QLabel*>(QStringLiteral("sbPanel%1").arg(i));
  }
  timer_ = form.findChild<QTimer*>(QStringLiteral("PollTimer"));
  if (timer_ != nullptr) {
    connect(timer_, &QTimer::timeout, this, [this] { OnTick(); });
  }
  // A precise 2 ms poll sees a panel change soon after it happens, between the window's ticks, so
  // the panel gaps are timed close to the change.
  observe_.setTimerType(Qt::PreciseTimer);
  observe_.setInterval(2);
  connect(&observe_, &QTimer::timeout, this, [this] { Observe(); });
  observe_.start();
  // Should the feed ever stall (a datagram lost), it is started again and counted.
  stall_.setInterval(100);
  // Every 100 ms: with the feed on and nothing sent for 1.5 s, one datagram goes out, and Observe
  // chains on from the change it causes.
  connect(&stall_, &QTimer::timeout, this, [this] {
    if (feeding_ && Clock::now() - lastSend_ > std::chrono::milliseconds(1500)) {
      ++restarts_;
      SendNext();
    }
  });
  stall_.start();
}

bool Watch::ready() const {
  return timer_ != nullptr && panels_[0] != nullptr && panels_[1] != nullptr &&
         panels_[2] != nullptr && peer_.IsOpen();
}

void Watch::StartFeed() {
  // Clearing the last change keeps the quiet time before the feed out of the largest panel gap;
  // the two sends put out one latitude and then one longitude.
  feeding_ = true;
  lastPanelChange_.reset();
  SendNext();
  SendNext();
}

void Watch::SendNext() {
  // Steps 0 and 1 share pair 0, steps 2 and 3 pair 1; each pair adds 1e-6 to both numbers, so step
  // 5 sends "Longitude: 37.600002".
  const long pair = step_ / 2;  // one latitude and one longitude per step north-east
  const double metres = static_cast<double>(pair) * 1e-6;
  char text[64];
  if (step_ % 2 == 0) {
    static_cast<void>(std::snprintf(text, sizeof text, "Latitude: %.6f", 55.700000 + metres));
  } else {
    static_cast<void>(std::snprintf(text, sizeof text, "Longitude: %.6f", 37.600000 + metres));
  }
  ++step_;
  peer_.SendTo(ListenPort, text);
  ++sent_;
  // Stamped after the send, so the stall timer counts its 1.5 s from the latest datagram.
  lastSend_ = Clock::now();
}

// The counts of refreshes, sends and restarts run on; lastTick_ is kept too, so the first tick
// after a reset still records its gap from the tick before.
void Watch::ResetGaps() {
  maxTickGapMs_ = 0;
  maxPanelGapMs_ = 0;
  ticks_ = 0;
  panelChanges_ = 0;
  lastPanelChange_.reset();
}

int Watch::errorBoxes() const {
  return static_cast<int>(form_.findChildren<QMessageBox*>(QStringLiteral("ErrorMessage")).size());
}

void Watch::OnTick() {
  const auto now = Clock::now();
  if (lastTick_) {
    // The first tick has nothing before it, so it records no gap.
    maxTickGapMs_ = std::max(maxTickGapMs_, MsBetween(*lastTick_, now));
  }
  lastTick_ = now;
  ++ticks_;
  // Each tick also reads the panels, besides the 2 ms poll.
  Observe();
}

void Watch::Observe() {
  const std::array<QString, 3> shown = {panels_[0]->text(), panels_[1]->text(), panels_[2]->text()};
  // Only the first two panels decide whether anything changed; the third is read for the refresh
  // test below.
  if (shown[0] == shown_[0] && shown[1] == shown_[1]) {
    return;
  }
  const auto now = Clock::now();
  if (lastPanelChange_) {
    maxPanelGapMs_ = std::max(maxPanelGapMs_, MsBetween(*lastPanelChange_, now));
  }
  lastPanelChange_ = now;
  ++panelChanges_;
  // A refresh is counted when the second panel changed while the third shows nothing.
  if (shown[1] != shown_[1] && shown[2].isEmpty()) {
    ++refreshes_;
  }
  shown_ = shown;
  // Each change sends the next datagram, so the client always has the next position waiting once
  // it has shown the last.
  if (feeding_) {
    SendNext();
  }
}

WindowBenchApp::Before::Before() {
  // Line-buffered output, and the map view prepared, as the constructor of the first member, so
  // both come before the sockets session and QApplication, which follow in declaration order.
  static_cast<void>(std::setvbuf(stdout, nullptr, _IOLBF, 0));
  PrepareMapView();
}

WindowBenchApp::WindowBenchApp(int& argc, char** argv) : app_(argc, argv) {}

// form_ is declared before watch_, so the window exists when Watch looks up its children.
WatchedWindow::WatchedWindow(const MapScriptSource& source) : form_(source), watch_(form_) {
  form_.show();
}

bool WatchedWindow::Start() {
  if (!watch_.ready()) {
    std::cerr << "set-up failed\n";
    return false;
  }
  test::Settle(std::chrono::seconds(3));  // the browser starts
  return true;
}

// ---- Printing --------------------------------------------------------------

void PrintWatch(const Watch& watch) {
  std::printf(
      "ticks %ld, largest tick gap %.1f ms; panel changes %ld, largest panel gap %.1f ms; "
      "refreshes %ld; positions sent %ld (feed restarts %ld); error boxes %d\n",
      watch.ticks(), watch.maxTickGapMs(), watch.panelChanges(), watch.maxPanelGapMs(),
      watch.refreshes(), watch.sent(), watch.restarts(), watch.errorBoxes());
  // The flush puts the line out even when stdout is not line-buffered.
  static_cast<void>(std::fflush(stdout));
}

void Summarize(const char* what, const std::vector<double>& values, const char* unit) {
  // An empty series prints nothing, since min_element needs at least one value.
  if (values.empty()) {
    return;
  }
  std::printf("%s: %zu times, min %.0f %s, median %.0f %s, max %.0f %s\n", what, values.size(),
              *std::min_element(values.begin(), values.end()), unit, Percentile(values, 0.5), unit,
              Percentile(values, 1.0), unit);
}

}  // namespace tabletmap::bench
