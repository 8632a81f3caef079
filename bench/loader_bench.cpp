// Measures the page loader on the real Qt WebEngine: the time from calling
// LoadPageIntoBrowser to the page's script being requested and to its
// initialize() having run with the loopback stand-in script, and the CPU time
// the client process used meanwhile.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/mappage.h"
#include "core/pageloader.h"
#include "examplepage.h"
#include "map/mapview.h"
#include "map/webenginebrowser.h"
#include "mapstandin.h"
#include "percentile.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the stand-in reports that initialize() has set up the map.
class TimedPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  std::optional<Clock::time_point> initialized;
  // Called right after initialized is set. The loop points it at the current load's event loop, so
  // the wait ends as soon as the message is logged.
  std::function<void()> onInitialized;

 protected:
  // Only a message exactly equal to InitializedMessage counts; every other console message is
  // ignored.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel /*level*/, const QString& message,
                                int /*lineNumber*/, const QString& /*sourceID*/) override {
    if (message == QLatin1String(tabletmap::test::MapStandIn::InitializedMessage)) {
      initialized = Clock::now();
      if (onInitialized) {
        onInitialized();
      }
    }
  }
};

// User plus system CPU time of this whole process, in seconds. For example, 1 s of user time and
// 250000 µs of system time give 1.25.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Name left-aligned in 27 columns, then the median and 95th percentile in milliseconds with one
// decimal.
void Report(const char* what, const std::vector<double>& milliseconds) {
  using tabletmap::bench::Percentile;
  std::cout << std::left << std::setw(27) << what << std::right << std::fixed
            << std::setprecision(1) << " median " << std::setw(7) << Percentile(milliseconds, 0.5)
            << " ms  p95 " << std::setw(7) << Percentile(milliseconds, 0.95) << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
  tabletmap::PrepareMapView();
  QApplication app(argc, argv);

  tabletmap::test::MapStandIn standIn;
  if (!standIn.IsListening()) {
    std::cerr << "the stand-in server did not start\n";
    return 1;
  }
  QWebEngineProfile profile;
  TimedPage page(&profile);
  QWebEngineView view;
  view.setPage(&page);
  view.resize(667, 357);
  view.show();
  // The signal also fires with pid 0 when a renderer goes away, and that is not counted.
  int rendererStarts = 0;
  QObject::connect(&page, &QWebEnginePage::renderProcessPidChanged,
                   [&](qint64 pid) { rendererStarts += pid != 0 ? 1 : 0; });
  tabletmap::WebEngineBrowser browser(view);
  tabletmap::PageLoader loader(browser, [](const std::string& message) {
    std::cerr << "load failed: " << message << "\n";
    std::exit(1);
  });

  const tabletmap::MapScriptSource source = standIn.ScriptSource();
  constexpr int WarmUp = 5;
  constexpr int Loads = 50;
  std::vector<double> toInitialized;
  std::vector<double> clientCpu;
  std::vector<double> toRequest;
  // The first WarmUp loads run exactly like the rest but add nothing to any figure.
  for (int i = 0; i < WarmUp + Loads; ++i) {
    // Each load builds a different page: the second coordinate moves by one per load, and the
    // second argument cycles from 0 to 19.
    const std::string text = tabletmap::BuildMapPage(
        tabletmap::test::ExamplePageData("55.75," + std::to_string(37 + i), i % 20), 647, 327,
        source);

    // Cleared before the load starts, so a value left from the previous load cannot end this wait
    // at once.
    page.initialized.reset();
    // Only renderer starts during the measured loads are reported.
    if (i == WarmUp) {
      rendererStarts = 0;
    }
    // Both readings are taken before LoadPageIntoBrowser, so the call's own work counts in the
    // time and the CPU.
    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    if (const auto started = loader.LoadPageIntoBrowser(text); !started) {
      std::cerr << "load " << i << " did not start: " << started.Error().message << "\n";
      return 1;
    }
    // Idle in an event loop as the window does, until initialize() has run.
    QEventLoop idle;
    // Bounds the wait to 30 s; if initialize() never reports, the check after exec ends the run
    // with 1.
    QTimer::singleShot(30000, &idle, &QEventLoop::quit);
    page.onInitialized = [&idle] {
      idle.quit();
    };
    // The message may already have been handled before onInitialized pointed at this loop; exec
    // would then wait the full 30 s.
    if (!page.initialized.has_value()) {
      idle.exec();
    }
    if (!page.initialized.has_value()) {
      std::cerr << "load " << i << ": initialize() did not run\n";
      return 1;
    }
    if (i >= WarmUp && !standIn.Requests().empty()) {
      toRequest.push_back(
          std::chrono::duration<double, std::milli>(standIn.Requests().back().received - start)
              .count());
    }
    if (i >= WarmUp) {
      toInitialized.push_back(
          std::chrono::duration<double, std::milli>(*page.initialized - start).count());
      // Converted to milliseconds; it includes the CPU spent while idling in the event loop.
      clientCpu.push_back((CpuSeconds() - cpuBefore) * 1000.0);
    }
  }

  std::cout << Loads << " loads after " << WarmUp << " warm-up loads\n"
            << "renderer processes started: " << rendererStarts << "\n";
  Report("call to initialize() done", toInitialized);
  Report("call to script requested", toRequest);
  Report("client CPU until initialize()", clientCpu);
  return 0;
}
