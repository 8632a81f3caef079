// Latency from a datagram's arrival at the client's port to its text on the
// status bar. Runs the real window with its real timer; a peer socket plays
// the tablet. Two runs:
//   [count]            single latitudes sent at random phases of the 500 ms tick
//   feeds [seconds]    the lag behind feeds of several datagrams per 500 ms
// Run it only inside the test namespace:
//   tests/netns-run.sh build/bench/poll_latency_bench [count]
//   tests/netns-run.sh build/bench/poll_latency_bench feeds [seconds]
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <random>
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
using Milliseconds = std::chrono::duration<double, std::milli>;
using tabletmap::bench::Percentile;

}  // namespace

// A feed of the tablet: what it sends every 500 ms, and what comes first.
struct Feed {
  const char* name = "";
  int datagramsPerPeriod = 0;  // latitude, longitude, latitude, ...
  int burstEchoes = 0;         // sent at once before the first position
  int typed = 0;               // characters typed into the outgoing field, ten a second
};

void Spin() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Runs one feed against a fresh window for `seconds`, then waits (up to 90 s)
// until the last longitude is shown. The lag of a longitude is the time from
// its send to the longitude panel showing it or a later one.
std::vector<double> FeedLags(const Feed& feed, int seconds) {
  auto form = std::make_unique<tabletmap::MainWindow>();
  form->show();
  QTest::qWait(3000);  // let the browser start before measuring
  const tabletmap::test::UdpPeer tablet;
  const tabletmap::test::UdpPeer echoPeer(tabletmap::TabletPort);
  const auto* panel = form->findChild<QLabel*>(QStringLiteral("sbPanel1"));
  auto* outgoing = form->findChild<QLineEdit*>(QStringLiteral("Edit1"));
  if (!tablet.IsOpen() || !echoPeer.IsOpen() || panel == nullptr || outgoing == nullptr) {
    std::cerr << "set-up failed\n";
    std::exit(1);
  }

  std::map<int, Clock::time_point> sent;  // longitude index -> when it was sent
  std::vector<double> lags;
  int datagrams = 0;
  for (int i = 1; i <= feed.burstEchoes; ++i) {
    tablet.SendTo(tabletmap::ListenPort, "Echo: " + std::to_string(i));
  }
  // Each 500 ms slot's datagrams go out at a random moment of the slot, so
  // they meet every phase of the window's tick. The seed is fixed so that runs
  // are comparable.
  std::mt19937 random(20261215);  // NOLINT(bugprone-random-generator-seed)
  std::uniform_int_distribution<int> phase(0, 499);
  const auto start = Clock::now();
  long slot = 0;
  auto nextSend = start + std::chrono::milliseconds(phase(random));
  const auto sendPeriod = [&] {
    for (int i = 0; i < feed.datagramsPerPeriod; ++i, ++datagrams) {
      const int index = 100000 + datagrams / 2;
      const bool latitude = datagrams % 2 == 0;
      tablet.SendTo(tabletmap::ListenPort,
                    (latitude ? "Latitude: 55." : "Longitude: 37.") + std::to_string(index));
      if (!latitude) {
        sent.emplace(index, Clock::now());
      }
    }
    ++slot;
    nextSend = start + std::chrono::milliseconds(500 * slot + phase(random));
  };
  int typed = 0;
  QTimer typing;
  typing.setInterval(100);
  QObject::connect(&typing, &QTimer::timeout, [&] {
    if (typed < feed.typed) {
      QTest::keyClick(outgoing, static_cast<char>('a' + typed++ % 26));
    }
  });
  if (feed.typed > 0) {
    outgoing->setFocus();
    outgoing->clear();
    typing.start();
  }
  const auto shownIndex = [&] {
    const QString text = panel->text();
    return text.startsWith(QStringLiteral("GPS.Longitude: 37."))
               ? text.mid(static_cast<int>(std::strlen("GPS.Longitude: 37."))).toInt()
               : 0;
  };
  while (true) {
    Spin();
    // The echoing peer answers every text the window broadcast.
    while (const auto text = echoPeer.Receive(std::chrono::milliseconds(0))) {
      tablet.SendTo(tabletmap::ListenPort, "Echo: " + text->bytes);
    }
    const int shown = shownIndex();
    while (!sent.empty() && sent.begin()->first <= shown) {
      lags.push_back(Milliseconds(Clock::now() - sent.begin()->second).count());
      sent.erase(sent.begin());
    }
    const auto elapsed = Clock::now() - start;
    if (elapsed <= std::chrono::seconds(seconds) && Clock::now() >= nextSend) {
      sendPeriod();
    }
    if (elapsed > std::chrono::seconds(seconds)) {
      typing.stop();
      if (sent.empty() || elapsed > std::chrono::seconds(seconds + 90)) {
        break;
      }
    }
  }
  if (!sent.empty()) {
    std::cerr << feed.name << ": " << sent.size() << " longitudes never shown\n";
  }
  return lags;
}

int RunFeeds(int seconds) {
  const Feed feeds[] = {
      {"one datagram per tick", 1},
      {"two per tick", 2},
      {"four per tick", 4},
      {"a burst of 30 echoes, then two per tick", 2, 30},
      {"50 typed characters echoed, and two per tick", 2, 0, 50},
  };
  for (const Feed& feed : feeds) {
    std::vector<double> lags = FeedLags(feed, seconds);
    std::sort(lags.begin(), lags.end());
    if (lags.empty()) {
      std::cout << feed.name << ": nothing shown\n";
      continue;
    }
    std::cout << std::fixed << std::setprecision(1) << feed.name << ": longitudes " << lags.size()
              << ", p50 " << Percentile(lags, 0.5) << " ms, p99 " << Percentile(lags, 0.99)
              << " ms, max " << lags.back() << " ms\n"
              << std::flush;
  }
  return 0;
}

int main(int argc, char** argv) {
  const bool feeds = argc > 1 && std::string(argv[1]) == "feeds";
  const int count = argc > 1 && !feeds ? std::stoi(argv[1]) : 200;
  const tabletmap::SocketsSession sockets;
  tabletmap::PrepareMapView();
  QApplication app(argc, argv);
  if (feeds) {
    return RunFeeds(argc > 2 ? std::stoi(argv[2]) : 30);
  }
  tabletmap::MainWindow form;
  form.show();
  QTest::qWait(3000);  // let the browser start before measuring

  const tabletmap::test::UdpPeer tablet;
  const auto* panel = form.findChild<QLabel*>(QStringLiteral("sbPanel0"));
  if (!tablet.IsOpen() || panel == nullptr) {
    std::cerr << "set-up failed\n";
    return 1;
  }

  std::mt19937 random(20261215);  // NOLINT(bugprone-random-generator-seed): as above
  std::uniform_int_distribution<int> phase(0, 499);
  std::vector<double> latencies;
  for (int i = 0; i < count; ++i) {
    QTest::qWait(phase(random));
    // Latitude texts only, each different: the panel changes, the map does not.
    const std::string text = "Latitude: 55." + std::to_string(1000 + i);
    const QString expected = QStringLiteral("GPS.") + QString::fromStdString(text);
    const auto sent = Clock::now();
    tablet.SendTo(tabletmap::ListenPort, text);
    while (panel->text() != expected) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (Clock::now() - sent > std::chrono::seconds(5)) {
        std::cerr << "datagram " << i << " never shown\n";
        return 1;
      }
    }
    latencies.push_back(Milliseconds(Clock::now() - sent).count());
  }

  std::sort(latencies.begin(), latencies.end());
  std::cout << std::fixed << std::setprecision(1) << "datagrams " << latencies.size() << ": min "
            << latencies.front() << " ms, median " << Percentile(latencies, 0.5) << " ms, p99 "
            << Percentile(latencies, 0.99) << " ms, max " << latencies.back() << " ms\n";
  return 0;
}
