// A datagram flood against the real window: after the first map and 10 s of
// the steady feed, `count` mixed datagrams (valid, empty, oversized, broken
// UTF-8, markup, a coordinate of 1,000 digits, ...) as fast as the sending
// socket takes them; then the feed's positions are offered until one shows,
// and the feed runs 60 s more. Prints the ticks, the backlog and the process
// tree's memory before and after. Run it only inside the test namespace:
//   tests/netns-run.sh build-bench/bench/tabletmap_flood_bench [count]
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "eventwait.h"
#include "net/protocol.h"
#include "udppeer.h"
#include "windowbench.h"

namespace tabletmap::bench {
namespace {

using test::Settle;
using test::WaitUntil;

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

int Flood(Watch& watch, long count) {
  std::printf("== flood: %ld mixed datagrams, then a valid feed\n", count);
  watch.StartFeed();
  static_cast<void>(WaitUntil([&] { return watch.refreshes() >= 1; }, std::chrono::seconds(30)));
  Settle(std::chrono::seconds(10));
  watch.StopFeed();
  Settle(std::chrono::seconds(2));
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
    const test::UdpPeer sender;
    for (long i = 0; i < count; ++i) {
      if (sender.SendTo(ListenPort, FloodDatagram(i))) {
        ++delivered;
      }
    }
    floodDone = true;
  });
  static_cast<void>(WaitUntil([&] { return floodDone.load(); }, std::chrono::minutes(10)));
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
  Settle(std::chrono::seconds(60));
  watch.StopFeed();
  std::printf("feed for 60 s after the backlog: ");
  PrintWatch(watch);
  std::printf("refreshes during that feed: %ld\n", watch.refreshes() - refreshesBefore);
  Settle(std::chrono::seconds(2));
  const TreeFigures after = MeasureTree();
  std::printf("after: %s\n", Describe(after).c_str());
  return back ? 0 : 1;
}

}  // namespace
}  // namespace tabletmap::bench

int main(int argc, char** argv) {
  using namespace tabletmap::bench;
  const long count = NumberArgument(argc, argv, 1, 100000);
  const WindowBenchApp app(argc, argv);
  WatchedWindow window;
  if (!window.Start()) {
    return 1;
  }
  return Flood(window.watch(), count);
}
