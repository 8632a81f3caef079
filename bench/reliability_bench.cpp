// Load and faults against the real window: a datagram flood, a long soak, the
// browser's renderer ended by its id, and a map-script server that refuses,
// hangs or answers garbage. The tick is observed from outside the client: the
// window's own PollTimer firing, and the status panels changing under a steady
// feed. Prints figures; asserts nothing. Run it only inside the test namespace:
//   tests/netns-run.sh build-bench/bench/tabletmap_reliability_bench flood [count]
//   tests/netns-run.sh build-bench/bench/tabletmap_reliability_bench soak [seconds]
//   tests/netns-run.sh build-bench/bench/tabletmap_reliability_bench renderer [kills]
//   tests/netns-run.sh build-bench/bench/tabletmap_reliability_bench script refuse|hang|garbage
//   [seconds]
//   tests/netns-run.sh build-bench/bench/tabletmap_reliability_bench empties [count]
//   tests/netns-run.sh build-bench/bench/tabletmap_reliability_bench stream [seconds]
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEnginePage>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "map/mapview.h"
#include "net/protocol.h"
#include "net/udpsock.h"
#include "percentile.h"
#include "udppeer.h"
#include "ui/mainwindow.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---- The process tree: proportional set size and descriptors -------------

std::vector<int> ProcessTree(int root) {
  std::map<int, std::vector<int>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<int> pids;
  std::vector<int> todo = {root};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    pids.push_back(pid);
    const auto found = children.find(pid);
    if (found != children.end()) {
      todo.insert(todo.end(), found->second.begin(), found->second.end());
    }
  }
  return pids;
}

struct TreeFigures {
  double pssMiB = 0;
  // Private pages the processes wrote (their heaps, mostly). PSS and even the
  // clean private pages move by tens of MiB when other programs on the machine
  // map Qt WebEngine's libraries or stop doing so; this figure does not.
  double privateMiB = 0;
  int processes = 0;
  int clientDescriptors = 0;  // this process: the window, its socket, Qt WebEngine's browser side
  int treeDescriptors = 0;
};

TreeFigures MeasureTree() {
  TreeFigures figures;
  const int self = static_cast<int>(::getpid());
  for (const int pid : ProcessTree(self)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) {
        figures.pssMiB += std::stod(line.substr(4)) / 1024.0;
      } else if (line.rfind("Private_Dirty:", 0) == 0) {
        figures.privateMiB += std::stod(line.substr(line.find(':') + 1)) / 1024.0;
      }
    }
    std::error_code error;
    int descriptors = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      ++descriptors;
    }
    figures.treeDescriptors += descriptors;
    if (pid == self) {
      figures.clientDescriptors = descriptors;
    }
    ++figures.processes;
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

// ---- Waiting in a real event loop ------------------------------------------

// Runs the event loop until `done` holds or `timeout` passes; true when it held.
// A real event loop, not processEvents polling: Qt WebEngine is slower under the latter.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) {
    return true;
  }
  QEventLoop loop;
  bool held = false;
  const auto end = Clock::now() + timeout;
  QTimer check;
  check.setInterval(5);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) {
      held = true;
      loop.quit();
    } else if (Clock::now() >= end) {
      loop.quit();
    }
  });
  check.start();
  loop.exec();
  return held;
}

void Idle(std::chrono::milliseconds time) {
  WaitUntil([] { return false; }, time);
}

// ---- Watching the window ---------------------------------------------------

// Observes the window: the PollTimer's ticks, the panels' changes, the map
// refreshes (the countdown panel emptied) and error boxes. With the steady
// feed on, it keeps exactly one position datagram waiting at the client's
// port: each time a panel shows the last one sent, the next one goes out, so
// every tick has a position to read and the tablet sends one latitude and one
// longitude per second, alternating.
class Watch : public QObject {
 public:
  explicit Watch(tabletmap::MainWindow& form) : form_(form) {
    for (int i = 0; i < 3; ++i) {
      panels_.at(i) = form.findChild<QLabel*>(QStringLiteral("sbPanel%1").arg(i));
    }
    timer_ = form.findChild<QTimer*>(QStringLiteral("PollTimer"));
    if (timer_ != nullptr) {
      connect(timer_, &QTimer::timeout, this, [this] { OnTick(); });
    }
    observe_.setTimerType(Qt::PreciseTimer);
    observe_.setInterval(2);
    connect(&observe_, &QTimer::timeout, this, [this] { Observe(); });
    observe_.start();
    // Should the feed ever stall (a datagram lost), it is started again and counted.
    stall_.setInterval(100);
    connect(&stall_, &QTimer::timeout, this, [this] {
      if (feeding_ && Clock::now() - lastSend_ > std::chrono::milliseconds(1500)) {
        ++restarts_;
        SendNext();
      }
    });
    stall_.start();
  }

  [[nodiscard]] bool ready() const {
    return timer_ != nullptr && panels_[0] != nullptr && panels_[1] != nullptr &&
           panels_[2] != nullptr && peer_.IsOpen();
  }

  void StartFeed() {
    feeding_ = true;
    lastPanelChange_.reset();
    SendNext();
    SendNext();
  }
  void StopFeed() { feeding_ = false; }

  // Sends one position datagram of a walk to the north-east: latitudes and
  // longitudes alternate, and every text differs from the one before, so each
  // one read changes its panel.
  void SendNext() {
    const long pair = step_ / 2;  // one latitude and one longitude per step north-east
    const double metres = static_cast<double>(pair) * 1e-6;
    char text[64];
    if (step_ % 2 == 0) {
      static_cast<void>(std::snprintf(text, sizeof text, "Latitude: %.6f", 55.700000 + metres));
    } else {
      static_cast<void>(std::snprintf(text, sizeof text, "Longitude: %.6f", 37.600000 + metres));
    }
    ++step_;
    peer_.SendTo(tabletmap::ListenPort, text);
    ++sent_;
    lastSend_ = Clock::now();
  }

  void ResetGaps() {
    maxTickGapMs_ = 0;
    maxPanelGapMs_ = 0;
    ticks_ = 0;
    panelChanges_ = 0;
    lastPanelChange_.reset();
  }

  [[nodiscard]] QLabel& panel(int i) const { return *panels_.at(i); }
  [[nodiscard]] double maxTickGapMs() const { return maxTickGapMs_; }
  [[nodiscard]] double maxPanelGapMs() const { return maxPanelGapMs_; }
  [[nodiscard]] long ticks() const { return ticks_; }
  [[nodiscard]] long panelChanges() const { return panelChanges_; }
  [[nodiscard]] long refreshes() const { return refreshes_; }
  [[nodiscard]] long sent() const { return sent_; }
  [[nodiscard]] long restarts() const { return restarts_; }
  [[nodiscard]] int errorBoxes() const {
    return static_cast<int>(
        form_.findChildren<QMessageBox*>(QStringLiteral("ErrorMessage")).size());
  }
  [[nodiscard]] const tabletmap::test::UdpPeer& peer() const { return peer_; }

 private:
  void OnTick() {
    const auto now = Clock::now();
    if (lastTick_) {
      maxTickGapMs_ = std::max(maxTickGapMs_, MsBetween(*lastTick_, now));
    }
    lastTick_ = now;
    ++ticks_;
    Observe();
  }

  void Observe() {
    const std::array<QString, 3> shown = {panels_[0]->text(), panels_[1]->text(),
                                          panels_[2]->text()};
    if (shown[0] == shown_[0] && shown[1] == shown_[1]) {
      return;
    }
    const auto now = Clock::now();
    if (lastPanelChange_) {
      maxPanelGapMs_ = std::max(maxPanelGapMs_, MsBetween(*lastPanelChange_, now));
    }
    lastPanelChange_ = now;
    ++panelChanges_;
    if (shown[1] != shown_[1] && shown[2].isEmpty()) {
      ++refreshes_;
    }
    shown_ = shown;
    if (feeding_) {
      SendNext();
    }
  }

  tabletmap::MainWindow& form_;
  std::array<QLabel*, 3> panels_{};
  QTimer* timer_ = nullptr;
  QTimer observe_;
  QTimer stall_;
  Clock::time_point lastSend_;
  long restarts_ = 0;
  tabletmap::test::UdpPeer peer_;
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

// Asks the map view's page whether a map with its marker is drawn in a
// document that was not marked before (see MarkDocument). Asynchronous: a
// query goes out every 50 ms, and any answer to a query asked after the last
// mark counts; a dead renderer answers none.
class MapProbe {
 public:
  explicit MapProbe(QWebEnginePage& page) : page_(&page), state_(std::make_shared<State>()) {}

  [[nodiscard]] bool MapShown() {
    const auto now = Clock::now();
    State& state = *state_;
    if (now - state.asked > std::chrono::milliseconds(50)) {
      state.asked = now;
      const auto query = ++state.queries;
      // The answer may come after this probe is gone: it holds the state it writes.
      page_->runJavaScript(
          QStringLiteral("!window.__benchMark && "
                         "document.querySelector('#map_canvas .leaflet-marker-icon') !== null"),
          [shared = state_, query](const QVariant& result) {
            if (query > shared->marked && result.toBool()) {
              shared->shown = true;
            }
          });
    }
    return std::exchange(state.shown, false);
  }

  // Marks the current document, so a drawn map counts only once a new one is up.
  void MarkDocument() {
    page_->runJavaScript(QStringLiteral("window.__benchMark = 1;"));
    state_->shown = false;
    state_->marked = state_->queries;  // answers still under way are about the unmarked document
  }

 private:
  struct State {
    bool shown = false;
    Clock::time_point asked;
    unsigned long queries = 0;
    unsigned long marked = 0;
  };
  QPointer<QWebEnginePage> page_;
  std::shared_ptr<State> state_;
};

void PrintWatch(const Watch& watch) {
  std::printf(
      "ticks %ld, largest tick gap %.1f ms; panel changes %ld, largest panel gap %.1f ms; "
      "refreshes %ld; positions sent %ld (feed restarts %ld); error boxes %d\n",
      watch.ticks(), watch.maxTickGapMs(), watch.panelChanges(), watch.maxPanelGapMs(),
      watch.refreshes(), watch.sent(), watch.restarts(), watch.errorBoxes());
  static_cast<void>(std::fflush(stdout));
}

// ---- Flood -----------------------------------------------------------------

// The mixed datagrams of the flood, by index.
std::string FloodDatagram(long i) {
  switch (i % 12) {
    case 0:
      return "Latitude: 54." + std::to_string(100000 + i % 900000);
    case 1:
      return "Longitude: 36," + std::to_string(100000 + i % 900000);
    case 2:
      return {};
    case 3:
      return "Echo: " + std::string(1025 - 6, 'a');
    case 4:
      return "Latitude: " + std::string(8000 - 10, '5');
    case 5:
      return "Echo: \xc3";  // cut off
    case 6:
      return "Latitude: 55.\xe0\x80x";  // bad continuation byte
    case 7:
      return "Echo: \xf0\x9f\x98\x80";  // four-byte UTF-8
    case 8:
      return "Longitude: " + std::string(500, '3') + "." + std::string(500, '7');
    case 9:
      return "Echo: <b>bold</b><script>alert(1)</script>&amp;";
    case 10:
      return "Echo: \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";  // Привет
    default:
      return std::string("Latitude: 54.7\0 5", 17);
  }
}

int Flood(tabletmap::MainWindow& form, Watch& watch, long count) {
  static_cast<void>(form);
  std::printf("== flood: %ld mixed datagrams, then a valid feed\n", count);
  watch.StartFeed();
  WaitUntil([&] { return watch.refreshes() >= 1; }, std::chrono::seconds(30));
  Idle(std::chrono::seconds(10));
  watch.StopFeed();
  Idle(std::chrono::seconds(2));
  const TreeFigures before = MeasureTree();
  std::printf("before: %s\n", Describe(before).c_str());
  watch.ResetGaps();
  // The feed's last positions, shown before the flood.
  const QString latitudeBefore = watch.panel(0).text();
  const QString longitudeBefore = watch.panel(1).text();

  std::atomic<bool> floodDone = false;
  long delivered = 0;
  const auto floodStart = Clock::now();
  std::thread flooder([&] {
    const tabletmap::test::UdpPeer sender;
    for (long i = 0; i < count; ++i) {
      if (sender.SendTo(tabletmap::ListenPort, FloodDatagram(i))) {
        ++delivered;
      }
    }
    floodDone = true;
  });
  WaitUntil([&] { return floodDone.load(); }, std::chrono::minutes(10));
  flooder.join();
  const auto floodEnd = Clock::now();
  std::printf("flood: %ld sent (%ld accepted by the sending socket) in %.0f ms\n", count, delivered,
              MsBetween(floodStart, floodEnd));
  PrintWatch(watch);

  // Each tick takes what waits, up to its limits, so the queue the flood
  // left behind drains within a few ticks. The feed's positions (55.7...,
  // 37.6..., unlike the flood's 54... and 36...) are offered every 500 ms
  // until one gets into the queue and is shown.
  const auto fed = [&] {
    const QString latitude = watch.panel(0).text();
    const QString longitude = watch.panel(1).text();
    return (latitude != latitudeBefore &&
            latitude.startsWith(QStringLiteral("GPS.Latitude: 55.7"))) ||
           (longitude != longitudeBefore &&
            longitude.startsWith(QStringLiteral("GPS.Longitude: 37.6")));
  };
  QTimer offer;
  offer.setInterval(500);
  QObject::connect(&offer, &QTimer::timeout, [&] { watch.SendNext(); });
  offer.start();
  const bool back = WaitUntil(fed, std::chrono::minutes(10));
  offer.stop();
  std::printf("backlog: first position of the feed shown %.1f s after the flood ended (%s)\n",
              MsBetween(floodEnd, Clock::now()) / 1000.0, back ? "shown" : "NOT shown");
  PrintWatch(watch);

  // The feed goes on: the offered positions still queued come first, then
  // the feed's; each tick shows the newest, and the map refreshes.
  watch.ResetGaps();
  const long refreshesBefore = watch.refreshes();
  watch.StartFeed();
  Idle(std::chrono::seconds(60));
  watch.StopFeed();
  std::printf("feed for 60 s after the backlog: ");
  PrintWatch(watch);
  std::printf("refreshes during that feed: %ld\n", watch.refreshes() - refreshesBefore);
  Idle(std::chrono::seconds(2));
  const TreeFigures after = MeasureTree();
  std::printf("after: %s\n", Describe(after).c_str());
  return back ? 0 : 1;
}

// ---- Soak ------------------------------------------------------------------

int Soak(Watch& watch, long seconds) {
  std::printf("== soak: %ld s of one latitude and one longitude per second\n", seconds);
  watch.StartFeed();
  WaitUntil([&] { return watch.refreshes() >= 1; }, std::chrono::seconds(30));
  Idle(std::chrono::seconds(5));
  watch.ResetGaps();
  const TreeFigures start = MeasureTree();
  std::printf("start: %s\n", Describe(start).c_str());
  const auto begin = Clock::now();
  const long refreshesBefore = watch.refreshes();
  double peakPss = start.pssMiB;
  double peakPrivate = start.privateMiB;
  for (long minute = 1; MsBetween(begin, Clock::now()) < static_cast<double>(seconds) * 1000;
       ++minute) {
    const double left = static_cast<double>(seconds) * 1000 - MsBetween(begin, Clock::now());
    Idle(std::chrono::milliseconds(static_cast<long>(std::min(60000.0, left))));
    const TreeFigures now = MeasureTree();
    peakPss = std::max(peakPss, now.pssMiB);
    peakPrivate = std::max(peakPrivate, now.privateMiB);
    std::printf("%6.0f s: %s; ", MsBetween(begin, Clock::now()) / 1000.0, Describe(now).c_str());
    PrintWatch(watch);
  }
  watch.StopFeed();
  const TreeFigures end = MeasureTree();
  std::printf("end: %s; peak PSS %.1f MiB, peak private dirty %.1f MiB\n", Describe(end).c_str(),
              peakPss, peakPrivate);
  std::printf("refreshes during the soak: %ld\n", watch.refreshes() - refreshesBefore);
  PrintWatch(watch);
  return 0;
}

// ---- Renderer fault --------------------------------------------------------

void Summarize(const char* what, std::vector<double> ms, const char* unit = "ms") {
  if (ms.empty()) {
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s: %zu times, min %.0f %s, median %.0f %s, max %.0f %s\n", what, ms.size(),
              ms.front(), unit, tabletmap::bench::Percentile(ms, 0.5), unit, ms.back(), unit);
}

// Ends the page's renderer process by its id; returns the id, or 0 when there
// was none (never kill(0), which would end this whole process group).
qint64 KillRenderer(QWebEnginePage& page) {
  const qint64 pid = page.renderProcessPid();
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    std::printf("no renderer to kill\n");
    return 0;
  }
  return pid;
}

int RendererFault(tabletmap::MainWindow& form, Watch& watch, int kills) {
  std::printf("== renderer: %d kills of the renderer while positions keep coming\n", kills);
  auto* view = form.findChild<tabletmap::MapView*>(QStringLiteral("wb"));
  if (view == nullptr) {
    std::cerr << "no map view\n";
    return 1;
  }
  watch.StartFeed();
  std::vector<double> drawnMs;
  std::vector<double> loadingMs;
  std::vector<double> failedMs;
  int failures = 0;
  // A new page of each refresh; the renderer is killed once per page, so the
  // view's one reload per page is what brings the map back each time.
  // Every other kill comes at the tick that starts a refresh, while the
  // page loads; the others come a second after the map is drawn.
  for (int kill = 0; kill < kills; ++kill) {
    const bool whileLoading = kill % 2 == 1;
    const long refreshes = watch.refreshes();
    WaitUntil([&] { return watch.refreshes() > refreshes; }, std::chrono::seconds(30));
    MapProbe probe(*view->page());
    if (whileLoading) {
      probe.MarkDocument();  // the old page or the blank one; neither is the new map
    } else {
      if (!WaitUntil([&] { return probe.MapShown(); }, std::chrono::seconds(20))) {
        std::printf("page of refresh %ld: map not drawn\n", watch.refreshes());
        ++failures;
        continue;
      }
      Idle(std::chrono::seconds(1));
      probe.MarkDocument();
      Idle(std::chrono::milliseconds(200));
    }
    const auto killed = Clock::now();
    const qint64 pid = KillRenderer(*view->page());
    if (pid <= 0) {
      ++failures;
      continue;
    }
    const bool back = WaitUntil([&] { return probe.MapShown(); }, std::chrono::seconds(20));
    const double ms = MsBetween(killed, Clock::now());
    std::printf("kill %d (renderer %lld, %s): map %s after %.0f ms; error boxes %d\n", kill + 1,
                static_cast<long long>(pid), whileLoading ? "while the page loads" : "map drawn",
                back ? "back" : "NOT back", ms, watch.errorBoxes());
    (back ? (whileLoading ? loadingMs : drawnMs) : failedMs).push_back(ms);
  }
  // The last kill used the page's one reload: wait for a new page.
  const long refreshes = watch.refreshes();
  WaitUntil([&] { return watch.refreshes() > refreshes; }, std::chrono::seconds(30));
  {
    MapProbe probe(*view->page());
    WaitUntil([&] { return probe.MapShown(); }, std::chrono::seconds(20));
  }
  // Two deaths on one page: the second is told once, and the next refresh draws the map.
  Idle(std::chrono::seconds(1));
  MapProbe probe(*view->page());
  probe.MarkDocument();
  Idle(std::chrono::milliseconds(200));
  KillRenderer(*view->page());
  WaitUntil([&] { return probe.MapShown(); }, std::chrono::seconds(20));
  probe.MarkDocument();
  Idle(std::chrono::milliseconds(200));
  const auto secondKill = Clock::now();
  KillRenderer(*view->page());
  const bool back = WaitUntil([&] { return probe.MapShown(); }, std::chrono::seconds(30));
  std::printf(
      "two kills on one page: map %s %.0f ms after the second (next refresh); "
      "error boxes %d\n",
      back ? "back" : "NOT back", MsBetween(secondKill, Clock::now()), watch.errorBoxes());
  watch.StopFeed();
  Summarize("map back after a kill with the map drawn", drawnMs);
  Summarize("map back after a kill while the page loads", loadingMs);
  std::printf("kills after which the map was not back within 20 s: %zu\n", failedMs.size());
  PrintWatch(watch);
  return failures == 0 && failedMs.empty() && back ? 0 : 1;
}

// ---- Misbehaving map-script server ----------------------------------------

// A loopback stand-in for the map script's server that never serves the script.
class BadScriptServer : public QObject {
 public:
  enum class Mode { Refuse, Hang, Garbage };

  explicit BadScriptServer(Mode mode) : mode_(mode) {
    server_.listen(QHostAddress::LocalHost, 0);
    port_ = server_.serverPort();
    if (mode_ == Mode::Refuse) {
      server_.close();  // the port is free again: connections are refused
      return;
    }
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(*socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  [[nodiscard]] quint16 port() const { return port_; }
  [[nodiscard]] int connections() const { return connections_; }

 private:
  void Answer(QTcpSocket& socket) {
    socket.readAll();
    if (mode_ == Mode::Hang) {
      // Says nothing for 30 s, then hangs up.
      auto* hangUp = new QTimer(&socket);  // owned by the socket
      hangUp->setSingleShot(true);
      connect(hangUp, &QTimer::timeout, &socket, &QTcpSocket::disconnectFromHost);
      hangUp->start(30000);
      return;
    }
    QByteArray noise(4096, '\0');
    for (auto& byte : noise) {
      byte = static_cast<char>(random_() & 0xFF);
    }
    if (connections_ % 2 == 0) {
      socket.write(
          "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: 4096\r\n"
          "Connection: close\r\n\r\n");
    }
    socket.write(noise);
    socket.disconnectFromHost();
  }

  Mode mode_;
  QTcpServer server_;
  quint16 port_ = 0;
  int connections_ = 0;
  // A fixed seed: every run sends the same noise.
  std::mt19937 random_{20261215};  // NOLINT(bugprone-random-generator-seed)
};

int ScriptServer(Watch& watch, const BadScriptServer& server, const std::string& mode,
                 long seconds) {
  std::printf("== script server that does '%s', %ld s of feed\n", mode.c_str(), seconds);
  watch.StartFeed();
  Idle(std::chrono::seconds(seconds));
  watch.StopFeed();
  Idle(std::chrono::seconds(1));
  std::printf("connections to the script server %d; ", server.connections());
  PrintWatch(watch);
  const bool held = watch.errorBoxes() <= watch.refreshes() && watch.maxTickGapMs() < 1000;
  std::printf("%s\n", held ? "held: the window kept ticking, at most one message per refresh"
                           : "did NOT hold");
  return held ? 0 : 1;
}

}  // namespace

// ---- Empty datagrams ---------------------------------------------------------

// Empty datagrams sent at once, then the steady feed: how long until a
// position shows again, and whether the feed then goes on as before.
int Empties(Watch& watch, long count) {
  std::printf("== empties: %ld empty datagrams at once, then the feed\n", count);
  watch.StartFeed();
  WaitUntil([&] { return watch.refreshes() >= 1; }, std::chrono::seconds(30));
  watch.StopFeed();
  Idle(std::chrono::seconds(2));
  const QString latitudeBefore = watch.panel(0).text();
  const tabletmap::test::UdpPeer sender;
  for (long i = 0; i < count; ++i) {
    sender.SendTo(tabletmap::ListenPort, "");
  }
  const auto sentAt = Clock::now();
  watch.ResetGaps();
  const long refreshesBefore = watch.refreshes();
  watch.StartFeed();
  const bool back =
      WaitUntil([&] { return watch.panel(0).text() != latitudeBefore; }, std::chrono::seconds(60));
  std::printf("first position shown %.0f ms after the empty datagrams (%s)\n",
              MsBetween(sentAt, Clock::now()), back ? "shown" : "NOT shown");
  Idle(std::chrono::seconds(30));
  watch.StopFeed();
  std::printf("30 s of feed after it: ");
  PrintWatch(watch);
  std::printf("refreshes during that feed: %ld\n", watch.refreshes() - refreshesBefore);
  return back ? 0 : 1;
}

// ---- A stream of refreshes ----------------------------------------------------

// A peer that sends a page's worth of positions (a latitude and eleven
// longitudes) every tick, on a track moving north: a page falls due at every
// tick. Measures how often the map on screen is renewed (MapShown) and how
// far the position it shows trails the newest one sent.
int Stream(tabletmap::MainWindow& form, Watch& watch, long seconds) {
  std::printf("== stream: a page due every tick for %ld s\n", seconds);
  auto* view = form.findChild<tabletmap::MapView*>(QStringLiteral("wb"));
  if (view == nullptr) {
    return 1;
  }
  const tabletmap::test::UdpPeer sender;
  long step = 0;
  double newest = 0;
  QTimer feed;
  feed.setInterval(500);
  QObject::connect(&feed, &QTimer::timeout, [&] {
    for (int i = 0; i < 11; ++i) {
      newest = 55.700000 + static_cast<double>(++step) * 1e-5;  // about 1.1 m a step
      char text[64];
      static_cast<void>(std::snprintf(text, sizeof text, "Latitude: %.6f", newest));
      sender.SendTo(tabletmap::ListenPort, text);
      sender.SendTo(tabletmap::ListenPort, "Longitude: 37.600000");
    }
  });
  std::vector<double> gaps;
  std::vector<double> lagMetres;
  auto lastShown = Clock::now();
  QObject::connect(view, &tabletmap::MapView::MapShown, [&] {
    const auto now = Clock::now();
    gaps.push_back(MsBetween(lastShown, now));
    lastShown = now;
    view->page()->runJavaScript(
        QStringLiteral("(function () { var m = document.querySelector('.leaflet-marker-icon');"
                       " return m ? m.title : ''; })()"),
        [&lagMetres, &newest](const QVariant& title) {
          // "GPS: <lat>,<lon>"
          const QString text = title.toString().mid(5).section(QLatin1Char(','), 0, 0);
          bool ok = false;
          const double shown = text.toDouble(&ok);
          if (ok) {
            lagMetres.push_back((newest - shown) * 111195.0);
          }
        });
  });
  watch.ResetGaps();
  feed.start();
  Idle(std::chrono::seconds(seconds));
  feed.stop();
  QObject::disconnect(view, &tabletmap::MapView::MapShown, nullptr, nullptr);
  Idle(std::chrono::seconds(1));  // the last answers of the page come in
  PrintWatch(watch);
  Summarize("time between two maps shown", gaps);
  Summarize("position on the map behind the newest sent", lagMetres, "m");
  return gaps.size() >= 2 ? 0 : 1;
}

int main(int argc, char** argv) {
  static_cast<void>(std::setvbuf(stdout, nullptr, _IOLBF, 0));
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string what = args.empty() ? "" : args[0];
  const auto number = [&](std::size_t i, long fallback) {
    return args.size() > i ? std::stol(args[i]) : fallback;
  };
  if (what != "flood" && what != "soak" && what != "renderer" && what != "script" &&
      what != "empties" && what != "stream") {
    std::cerr << "usage: reliability_bench flood [count] | soak [seconds] | renderer [kills] | "
                 "script refuse|hang|garbage [seconds] | empties [count] | stream [seconds]\n";
    return 2;
  }

  const tabletmap::SocketsSession sockets;
  tabletmap::PrepareMapView();
  QApplication app(argc, argv);

  std::unique_ptr<BadScriptServer> server;
  tabletmap::MapScriptSource source = tabletmap::DefaultMapScriptSource();
  std::string mode;
  if (what == "script") {
    mode = args.size() > 1 ? args[1] : "refuse";
    const auto serverMode = mode == "hang"      ? BadScriptServer::Mode::Hang
                            : mode == "garbage" ? BadScriptServer::Mode::Garbage
                                                : BadScriptServer::Mode::Refuse;
    server = std::make_unique<BadScriptServer>(serverMode);
    source.scriptBase = "http://127.0.0.1:" + std::to_string(server->port());
  }

  tabletmap::MainWindow form(source);
  form.show();
  Watch watch(form);
  if (!watch.ready()) {
    std::cerr << "set-up failed\n";
    return 1;
  }
  Idle(std::chrono::seconds(3));  // the browser starts

  if (what == "flood") {
    return Flood(form, watch, number(1, 100000));
  }
  if (what == "soak") {
    return Soak(watch, number(1, 1800));
  }
  if (what == "empties") {
    return Empties(watch, number(1, 300));
  }
  if (what == "stream") {
    return Stream(form, watch, number(1, 60));
  }
  if (what == "renderer") {
    return RendererFault(form, watch, static_cast<int>(number(1, 10)));
  }
  return ScriptServer(watch, *server, mode, number(2, 70));
}
