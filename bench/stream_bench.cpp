// A stream of refreshes against the real window: a peer sends a page's worth
// of positions (a latitude and eleven longitudes) every tick for `seconds`,
// on a track moving north, so a map page falls due at every tick. Prints how
// often the map on screen is renewed (MapView::MapShown) and how far the
// position it shows trails the newest one sent. Run it only inside the test
// namespace:
//   tests/netns-run.sh build-bench/bench/tabletmap_stream_bench [seconds]
#include <QLatin1Char>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <chrono>
#include <cstdio>
#include <vector>

#include "eventwait.h"
#include "map/mapview.h"
#include "net/protocol.h"
#include "udppeer.h"
#include "windowbench.h"

namespace tabletmap::bench {
namespace {

using test::Settle;

int Stream(Watch& watch, long seconds) {
  std::printf("== stream: a page due every tick for %ld s\n", seconds);
  auto* view = watch.form().findChild<MapView*>(QStringLiteral("wb"));
  if (view == nullptr) {
    return 1;
  }
  const test::UdpPeer sender;
  long step = 0;
  double newest = 0;
  QTimer feed;
  feed.setInterval(500);
  QObject::connect(&feed, &QTimer::timeout, [&] {
    for (int i = 0; i < 11; ++i) {
      newest = 55.700000 + static_cast<double>(++step) * 1e-5;  // about 1.1 m a step
      char text[64];
      static_cast<void>(std::snprintf(text, sizeof text, "Latitude: %.6f", newest));
      sender.SendTo(ListenPort, text);
      sender.SendTo(ListenPort, "Longitude: 37.600000");
    }
  });
  std::vector<double> gaps;
  std::vector<double> lagMetres;
  auto lastShown = Clock::now();
  QObject::connect(view, &MapView::MapShown, [&] {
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
  Settle(std::chrono::seconds(seconds));
  feed.stop();
  QObject::disconnect(view, &MapView::MapShown, nullptr, nullptr);
  Settle(std::chrono::seconds(1));  // the last answers of the page come in
  PrintWatch(watch);
  Summarize("time between two maps shown", gaps);
  Summarize("position on the map behind the newest sent", lagMetres, "m");
  return gaps.size() >= 2 ? 0 : 1;
}

}  // namespace
}  // namespace tabletmap::bench

int main(int argc, char** argv) {
  using namespace tabletmap::bench;
  const long seconds = NumberArgument(argc, argv, 1, 60);
  const WindowBenchApp app(argc, argv);
  WatchedWindow window;
  if (!window.Start()) {
    return 1;
  }
  return Stream(window.watch(), seconds);
}
