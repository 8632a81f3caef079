// Measures the page loader on the real Qt WebEngine: the time from calling
// LoadPageIntoBrowser to the page's initialize() having run with the loopback
// stand-in script, and the CPU time the client process used while the loader
// waited. "--spin" waits by handling events without blocking, for comparison.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "map/browser.h"
#include "map/mappage.h"
#include "map/webenginebrowser.h"
#include "mapstandin.h"
#include "ui/startup.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the stand-in reports that initialize() has set up the map.
class TimedPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  std::optional<Clock::time_point> initialized;
  std::function<void()> onInitialized;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel /*level*/, const QString& message,
                                int /*lineNumber*/, const QString& /*sourceID*/) override {
    if (message == QLatin1String(tabletmap::test::MapStandIn::kInitializedMessage)) {
      initialized = Clock::now();
      if (onInitialized) {
        onInitialized();
      }
    }
  }
};

// The same browser, waiting the old way: handle what is pending and look
// again at once, without ever blocking.
class SpinningBrowser : public tabletmap::Browser {
 public:
  explicit SpinningBrowser(tabletmap::Browser& inner) : inner_(inner) {}
  void Navigate(std::string_view url) override { inner_.Navigate(url); }
  int ReadyState() override { return inner_.ReadyState(); }
  bool HasDocument() override { return inner_.HasDocument(); }
  void SetDocumentCharset(std::string_view charset) override { inner_.SetDocumentCharset(charset); }
  void LoadDocument(std::string bytes) override { inner_.LoadDocument(std::move(bytes)); }
  void ScrollTo(int x, int y) override { inner_.ScrollTo(x, y); }
  void WaitForEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

 private:
  tabletmap::Browser& inner_;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index =
      static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
  return values[index];
}

void Report(const char* what, const std::vector<double>& milliseconds) {
  std::cout << std::left << std::setw(27) << what << std::right << std::fixed
            << std::setprecision(1) << " median " << std::setw(7) << Percentile(milliseconds, 0.5)
            << " ms  p95 " << std::setw(7) << Percentile(milliseconds, 0.95) << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
  const bool spin = argc > 1 && std::strcmp(argv[1], "--spin") == 0;
  tabletmap::PrepareQtApplication();
  QApplication app(argc, argv);

  tabletmap::test::MapStandIn standIn;
  if (!standIn.isListening()) {
    std::cerr << "the stand-in server did not start\n";
    return 1;
  }
  QWebEngineProfile profile;
  TimedPage page(&profile);
  QWebEngineView view;
  view.setPage(&page);
  view.resize(667, 357);
  view.show();
  int rendererStarts = 0;
  QObject::connect(&page, &QWebEnginePage::renderProcessPidChanged,
                   [&](qint64 pid) { rendererStarts += pid != 0 ? 1 : 0; });
  tabletmap::WebEngineBrowser webEngine(view);
  SpinningBrowser spinning(webEngine);
  tabletmap::Browser& browser = spin ? static_cast<tabletmap::Browser&>(spinning) : webEngine;

  const tabletmap::MapScriptSource source{std::string(86, 'k'), standIn.scriptBase().toStdString()};
  constexpr int kWarmUp = 5;
  constexpr int kLoads = 50;
  std::vector<double> toInitialized;
  std::vector<double> loaderWall;
  std::vector<double> loaderCpu;
  std::vector<double> toRequest;
  for (int i = 0; i < kWarmUp + kLoads; ++i) {
    tabletmap::tdata record;
    record.Zoom = i % 20;
    record.Title = "Getting GPS coordinates from the tablet";
    record.Center = "55.75," + std::to_string(37 + i);
    record.Note = "Here could be your ad :)";
    record.Link = "https://example.com/tabletmap";
    const std::string text = tabletmap::BuildMapPage(record, 647, 327, source);

    page.initialized.reset();
    if (i == kWarmUp) {
      rendererStarts = 0;
    }
    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    tabletmap::LoadPageIntoBrowser(text, browser);
    const Clock::time_point returned = Clock::now();
    const double cpuUsed = CpuSeconds() - cpuBefore;
    // Idle in an event loop as the window does, until initialize() has run.
    QEventLoop idle;
    QTimer::singleShot(30000, &idle, &QEventLoop::quit);
    page.onInitialized = [&idle] {
      idle.quit();
    };
    if (!page.initialized.has_value()) {
      idle.exec();
    }
    if (!page.initialized.has_value()) {
      std::cerr << "load " << i << ": initialize() did not run\n";
      return 1;
    }
    if (i >= kWarmUp && !standIn.requests().empty()) {
      toRequest.push_back(
          std::chrono::duration<double, std::milli>(standIn.requests().back().received - start)
              .count());
    }
    if (i >= kWarmUp) {
      toInitialized.push_back(
          std::chrono::duration<double, std::milli>(*page.initialized - start).count());
      loaderWall.push_back(std::chrono::duration<double, std::milli>(returned - start).count());
      loaderCpu.push_back(cpuUsed * 1000.0);
    }
  }

  std::cout << "wait: " << (spin ? "spinning" : "blocking") << ", " << kLoads << " loads after "
            << kWarmUp << " warm-up loads\n"
            << "renderer processes started: " << rendererStarts << "\n";
  Report("call to initialize() done", toInitialized);
  Report("call to script requested", toRequest);
  Report("loader call (wall)", loaderWall);
  Report("client CPU in loader call", loaderCpu);
  return 0;
}
