// Empty datagrams against the real window: after the first map, `count`
// empty datagrams at once, then the steady feed. Prints how long until a
// position shows again, and whether the feed then goes on as before. Run it
// only inside the test namespace:
//   tests/netns-run.sh build-bench/bench/tabletmap_empties_bench [count]
#include <QString>

#include <chrono>
#include <cstdio>

#include "eventwait.h"
#include "net/protocol.h"
#include "udppeer.h"
#include "windowbench.h"

namespace tabletmap::bench {
namespace {

using test::Settle;
using test::WaitUntil;

int Empties(Watch& watch, long count) {
  std::printf("== empties: %ld empty datagrams at once, then the feed\n", count);
  watch.StartFeed();
  static_cast<void>(WaitUntil([&] { return watch.refreshes() >= 1; }, std::chrono::seconds(30)));
  watch.StopFeed();
  Settle(std::chrono::seconds(2));
  const QString latitudeBefore = watch.panel(0).text();
  const test::UdpPeer sender;
  for (long i = 0; i < count; ++i) {
    sender.SendTo(ListenPort, "");
  }
  const auto sentAt = Clock::now();
  watch.ResetGaps();
  const long refreshesBefore = watch.refreshes();
  watch.StartFeed();
  const bool back =
      WaitUntil([&] { return watch.panel(0).text() != latitudeBefore; }, std::chrono::seconds(60));
  std::printf("first position shown %.0f ms after the empty datagrams (%s)\n",
              MsBetween(sentAt, Clock::now()), back ? "shown" : "NOT shown");
  Settle(std::chrono::seconds(30));
  watch.StopFeed();
  std::printf("30 s of feed after it: ");
  PrintWatch(watch);
  std::printf("refreshes during that feed: %ld\n", watch.refreshes() - refreshesBefore);
  return back ? 0 : 1;
}

}  // namespace
}  // namespace tabletmap::bench

int main(int argc, char** argv) {
  using namespace tabletmap::bench;
  const long count = NumberArgument(argc, argv, 1, 300);
  const WindowBenchApp app(argc, argv);
  WatchedWindow window;
  if (!window.Start()) {
    return 1;
  }
  return Empties(window.watch(), count);
}
