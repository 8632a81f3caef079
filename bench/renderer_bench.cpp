// The browser's renderer process ended by its id while the steady feed runs:
// `kills` times, each on a new page, every other one while the page loads,
// the others a second after its map is drawn; then twice on one page. Prints
// the time from each kill to the map drawn again, and the error boxes. Run it
// only inside the test namespace:
//   tests/netns-run.sh build-bench/bench/tabletmap_renderer_bench [kills]
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "eventwait.h"
#include "map/mapview.h"
#include "windowbench.h"

namespace tabletmap::bench {
namespace {

using test::Settle;
using test::WaitUntil;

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

// Waits for the next refresh of the watched window, for at most 30 s.
void WaitForRefresh(const Watch& watch) {
  const long refreshes = watch.refreshes();
  static_cast<void>(
      WaitUntil([&] { return watch.refreshes() > refreshes; }, std::chrono::seconds(30)));
}

int RendererFault(Watch& watch, int kills) {
  std::printf("== renderer: %d kills of the renderer while positions keep coming\n", kills);
  auto* view = watch.form().findChild<MapView*>(QStringLiteral("wb"));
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
    WaitForRefresh(watch);
    MapProbe probe(*view->page());
    if (whileLoading) {
      probe.MarkDocument();  // the old page or the blank one; neither is the new map
    } else {
      if (!WaitUntil([&] { return probe.MapShown(); }, std::chrono::seconds(20))) {
        std::printf("page of refresh %ld: map not drawn\n", watch.refreshes());
        ++failures;
        continue;
      }
      Settle(std::chrono::seconds(1));
      probe.MarkDocument();
      Settle(std::chrono::milliseconds(200));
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
  WaitForRefresh(watch);
  {
    MapProbe probe(*view->page());
    static_cast<void>(WaitUntil([&] { return probe.MapShown(); }, std::chrono::seconds(20)));
  }
  // Two deaths on one page: the second is told once, and the next refresh draws the map.
  Settle(std::chrono::seconds(1));
  MapProbe probe(*view->page());
  probe.MarkDocument();
  Settle(std::chrono::milliseconds(200));
  KillRenderer(*view->page());
  static_cast<void>(WaitUntil([&] { return probe.MapShown(); }, std::chrono::seconds(20)));
  probe.MarkDocument();
  Settle(std::chrono::milliseconds(200));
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

}  // namespace
}  // namespace tabletmap::bench

int main(int argc, char** argv) {
  using namespace tabletmap::bench;
  const int kills = static_cast<int>(NumberArgument(argc, argv, 1, 10));
  const WindowBenchApp app(argc, argv);
  WatchedWindow window;
  if (!window.Start()) {
    return 1;
  }
  return RendererFault(window.watch(), kills);
}
