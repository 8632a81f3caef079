// The CPU time of the client's tick alone, without the window: the real
// socket and TabletClient::Tick, fed through loopback by a peer, one tick's
// datagrams at a time. The CPU is the ticking thread's own (user and system,
// the socket's reads included), summed over the ticks that take each feed's
// datagrams, so the load of other processes on the machine counts for
// little. Feeds:
//   tablet       a latitude and a longitude datagram each tick, as the tablet
//                and the simulator's default feed send them;
//   nmea-1080    a receiver's second of sentences in one datagram of 1,080
//                bytes: RMC, GGA, three GSA, ten GSV and VTG;
//   nmea-65507   one datagram of the largest UDP payload, a fix at its end.
// Each tick ends with a "Echo: <n>" datagram that says the tick's datagrams
// have all been taken.
//
// Usage: tabletmap_tick_bench [ticks per round] [rounds]
// Run it only inside the test namespace (tests/netns-run.sh).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/tabletclient.h"
#include "net/protocol.h"
#include "net/udpsock.h"
#include "percentile.h"
#include "udppeer.h"

namespace {

using namespace std::chrono_literals;

[[noreturn]] void Fail(const std::string& why) {
  static_cast<void>(std::fprintf(stderr, "%s\n", why.c_str()));
  std::exit(1);
}

// A count from the command line, or `fallback` when it is not given.
int Count(int argc, char** argv, int at, int fallback) {
  if (argc <= at) {
    return fallback;
  }
  char* end = nullptr;
  const long value = std::strtol(argv[at], &end, 10);
  if (end == argv[at] || *end != '\0' || value < 1 || value > 1000000) {
    Fail(std::string("not a count: ") + argv[at]);
  }
  return static_cast<int>(value);
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// "$" + body + "*hh\r\n".
std::string Sentence(const std::string& body) {
  int sum = 0;
  for (const char c : body) {
    sum ^= static_cast<unsigned char>(c);
  }
  std::array<char, 8> tail{};
  const int written = std::snprintf(tail.data(), tail.size(), "*%02X\r\n", sum & 0xFF);
  return "$" + body + std::string(tail.data(), written > 0 ? static_cast<std::size_t>(written) : 0);
}

// hhmmss.00 of the n-th second of the day, so that each tick's fix is new.
std::string Time(int n) {
  std::array<char, 16> text{};
  const int written = std::snprintf(text.data(), text.size(), "%02d%02d%02d.00", n / 3600 % 24,
                                    n / 60 % 60, n % 60);
  return {text.data(), written > 0 ? static_cast<std::size_t>(written) : 0};
}

std::string Rmc(int n) {
  return Sentence("GPRMC," + Time(n) + ",A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A");
}

// Four satellites in view, as a receiver writes them.
std::string Gsv(int part, int parts) {
  return Sentence("GPGSV," + std::to_string(parts) + "," + std::to_string(part) +
                  ",40,05,40,083,46,07,22,140,41,09,61,270,44,13,15,320,38");
}

std::string Burst1080(int n) {
  std::string burst = Rmc(n);
  burst += Sentence("GPGGA," + Time(n) + ",5545.0746,N,03737.1054,E,1,12,0.9,150.0,M,14.0,M,,");
  for (int i = 0; i < 3; ++i) {
    burst += Sentence("GNGSA,A,3,05,07,09,13,15,17,19,21,23,25,27,29,1.5,0.9,1.2");
  }
  for (int i = 1; i <= 10; ++i) {
    burst += Gsv(i, 10);
  }
  burst += Sentence("GPVTG,0.0,T,,M,0.1,N,0.2,K,A");
  // Blank lines make it up to the size measured on a real receiver's burst.
  burst.append(1080 - burst.size(), '\n');
  return burst;
}

// The largest UDP payload over IPv4, written out so that the bench builds
// against a client that read 1,024 bytes at most, to compare.
constexpr std::size_t LargestPayload = 65507;

std::string BurstLargest(int n) {
  std::string burst;
  const std::string gsv = Gsv(1, 1);
  const std::string fix = Rmc(n);
  while (burst.size() + gsv.size() + fix.size() <= LargestPayload) {
    burst += gsv;
  }
  burst.append(LargestPayload - burst.size() - fix.size(), '\n');
  return burst + fix;
}

std::vector<std::string> Feed(const std::string& name, int n) {
  if (name == "tablet") {
    return {"Latitude: 55." + std::to_string(750000 + n % 1000),
            "Longitude: 37." + std::to_string(610000 + n % 1000)};
  }
  if (name == "nmea-1080") {
    return {Burst1080(n)};
  }
  return {BurstLargest(n)};
}

struct Round {
  double cpuPerTick = 0;  // seconds
  int shown = 0;          // ticks whose datagrams showed a position
};

Round RunRound(tabletmap::TabletClient& client, const tabletmap::test::UdpPeer& tablet,
               const std::string& feed, int ticks, int& serial) {
  Round round;
  double cpu = 0;
  for (int tick = 0; tick < ticks; ++tick) {
    ++serial;
    for (const std::string& datagram : Feed(feed, serial)) {
      if (!tablet.SendTo(tabletmap::ListenPort, datagram)) {
        Fail("a send failed");
      }
    }
    const std::u16string end = [&] {
      const std::string text = std::to_string(serial);
      return std::u16string(text.begin(), text.end());
    }();
    static_cast<void>(tablet.SendTo(tabletmap::ListenPort, "Echo: " + std::to_string(serial)));
    bool position = false;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    for (;;) {
      const double before = ThreadCpuSeconds();
      const tabletmap::TickResult result = client.Tick(19, {1000, 700});
      cpu += ThreadCpuSeconds() - before;
      position = position || result.longitudeLine.has_value();
      if (result.echo == end) {
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        Fail("tick " + std::to_string(serial) + " of " + feed + " never showed its end");
      }
    }
    round.shown += position ? 1 : 0;
  }
  round.cpuPerTick = cpu / ticks;
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = Count(argc, argv, 1, 2000);
  const int rounds = Count(argc, argv, 2, 5);
  const tabletmap::SocketsSession session;
  tabletmap::TabletClient client;
  const tabletmap::test::UdpPeer tablet(tabletmap::TabletPort);
  if (!tablet.IsOpen()) {
    Fail("the peer's port is taken");
  }
  int serial = 0;
  static_cast<void>(
      std::printf("%d ticks a round, %d rounds; CPU per tick, median (least to largest round)\n",
                  ticks, rounds));
  for (const char* const feed : {"tablet", "nmea-1080", "nmea-65507"}) {
    std::vector<double> perTick;
    int shown = 0;
    for (int r = 0; r < rounds; ++r) {
      const Round round = RunRound(client, tablet, feed, ticks, serial);
      perTick.push_back(round.cpuPerTick * 1e6);
      shown += round.shown;
    }
    static_cast<void>(
        std::printf("%-11s %8.1f us (%.1f to %.1f us), %d of %d ticks showed a position\n", feed,
                    tabletmap::bench::Percentile(perTick, 0.5), std::ranges::min(perTick),
                    std::ranges::max(perTick), shown, ticks * rounds));
  }
  return 0;
}
