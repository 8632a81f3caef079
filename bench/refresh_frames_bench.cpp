// Measures what the map view shows across refreshes, as a user would see it:
// the view is grabbed 20 times a second while pages of the built-in provider
// replace each other, and every frame in which the map area is not a complete
// map (the page's bubble, and the tiles' colour on the bare map) is counted.
// Warm: every refresh shows the same place, its tiles in the cache. Cold:
// every refresh moves to a place whose tiles are new, from a loopback tile
// server that answers after a delay.
#include <QApplication>
#include <QString>

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "core/mappage.h"
#include "eventwait.h"
#include "examplepage.h"
#include "map/mapview.h"
#include "map/provider/mapprovider.h"
#include "mapframes.h"
#include "percentile.h"
#include "tileserver.h"

namespace {

using namespace std::chrono_literals;
using tabletmap::bench::Percentile;
using tabletmap::test::Settle;
using tabletmap::test::WaitUntil;

constexpr std::string_view Key =
    "Key0123456789-_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefg";

std::string Page(double latitude, double longitude) {
  const std::string center =
      QStringLiteral("%1,%2")
          .arg(QString::number(latitude, 'f', 6), QString::number(longitude, 'f', 6))
          .toStdString();
  return tabletmap::BuildMapPage(tabletmap::test::ExamplePageData(center, 15), 647, 327,
                                 {std::string(Key), std::string(tabletmap::MapProviderBase)});
}

// One run: `refreshes` pages, each followed by `period` of sampling.
int Run(const char* name, int delayMs, bool move, int refreshes) {
  tabletmap::test::TileServer tiles(QColor(0x22, 0x8b, 0x22), delayMs);
  tabletmap::MapView view(nullptr, tiles.StreetMap());
  view.resize(667, 357);
  view.show();
  int shown = 0;
  QObject::connect(&view, &tabletmap::MapView::MapShown, [&] { ++shown; });

  double longitude = 37.61;
  view.ShowPage(Page(55.75, longitude));
  if (!WaitUntil([&] { return shown > 0; }, 20s)) {
    std::cerr << name << ": the first map never showed\n";
    return 1;
  }
  Settle(1s);
  const auto probes = tabletmap::test::FindMapProbes(*view.page());
  if (!probes ||
      !tabletmap::test::IsCompleteMap(view.grab().toImage(), *probes, tiles.Colour().rgb())) {
    std::cerr << name << ": the first map is not complete\n";
    return 1;
  }

  std::vector<double> incomplete;
  std::vector<double> toShown;
  int frames = 0;
  for (int refresh = 0; refresh < refreshes; ++refresh) {
    // Far enough for new tiles at zoom 15 (a tile is about 0.011 degrees).
    if (move) {
      longitude += 0.05;
    }
    int bad = 0;
    tabletmap::test::FrameSampler sampler(view, [&](qint64 /*ms*/, const QImage& frame) {
      bad += tabletmap::test::IsCompleteMap(frame, *probes, tiles.Colour().rgb()) ? 0 : 1;
    });
    const int before = shown;
    const auto start = std::chrono::steady_clock::now();
    sampler.Start();
    view.ShowPage(Page(55.75, longitude));
    static_cast<void>(WaitUntil([&] { return shown > before; }, 20s));
    toShown.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    // The rest of a refresh period of the window (5.5 s), at most 2 s.
    Settle(2s);
    sampler.Stop();
    incomplete.push_back(bad);
    frames += sampler.Frames();
  }
  const double total = std::accumulate(incomplete.begin(), incomplete.end(), 0.0);
  std::cout << std::left << std::setw(6) << name << std::right << std::fixed << std::setprecision(1)
            << " refreshes " << refreshes << ", frames " << frames << ", incomplete frames: total "
            << total << ", per refresh max " << Percentile(incomplete, 1.0)
            << "; to the new map: median " << Percentile(toShown, 0.5) << " ms, max "
            << Percentile(toShown, 1.0) << " ms; tile requests " << tiles.Requests() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tabletmap::PrepareMapView();
  QApplication app(argc, argv);
  const int refreshes = argc > 1 ? std::max(1, std::stoi(argv[1])) : 20;
  const int coldDelayMs = argc > 2 ? std::max(0, std::stoi(argv[2])) : 150;
  if (Run("warm", 0, false, refreshes) != 0 || Run("cold", coldDelayMs, true, refreshes) != 0) {
    return 1;
  }
  return 0;
}
