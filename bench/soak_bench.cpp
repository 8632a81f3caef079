// A long soak of the real window: `seconds` of the steady feed after the
// first map, a map refresh every 11 s; the process tree's memory and
// descriptors and the ticks every minute. Run it only inside the test
// namespace (with nohup and its output in a file, for a run that outlives
// the terminal):
//   tests/netns-run.sh build-bench/bench/tabletmap_soak_bench [seconds]
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "eventwait.h"
#include "windowbench.h"

namespace tabletmap::bench {
namespace {

using test::Settle;

int Soak(Watch& watch, long seconds) {
  std::printf("== soak: %ld s of one latitude and one longitude per second\n", seconds);
  watch.StartFeed();
  static_cast<void>(
      test::WaitUntil([&] { return watch.refreshes() >= 1; }, std::chrono::seconds(30)));
  Settle(std::chrono::seconds(5));
  watch.ResetGaps();
  const TreeFigures start = MeasureTree();
  std::printf("start: %s\n", Describe(start).c_str());
  const auto begin = Clock::now();
  const long refreshesBefore = watch.refreshes();
  double peakPss = start.pssMiB;
  double peakPrivate = start.privateMiB;
  while (MsBetween(begin, Clock::now()) < static_cast<double>(seconds) * 1000) {
    const double left = static_cast<double>(seconds) * 1000 - MsBetween(begin, Clock::now());
    Settle(std::chrono::milliseconds(static_cast<long>(std::min(60000.0, left))));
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

}  // namespace
}  // namespace tabletmap::bench

int main(int argc, char** argv) {
  using namespace tabletmap::bench;
  const long seconds = NumberArgument(argc, argv, 1, 1800);
  const WindowBenchApp app(argc, argv);
  WatchedWindow window;
  if (!window.Start()) {
    return 1;
  }
  return Soak(window.watch(), seconds);
}
