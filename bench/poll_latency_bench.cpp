// Latency from a datagram's arrival at the client's port to its text on the
// status bar, for datagrams sent at random phases of the 500 ms poll tick.
// Runs the real window with its real timer; a peer socket plays the tablet.
// Run it only inside the test namespace:
//   tests/netns-run.sh build/bench/poll_latency_bench [count]
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "map/mapview.h"
#include "net/protocol.h"
#include "net/udpsock.h"
#include "udppeer.h"
#include "ui/mainwindow.h"

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

double Percentile(std::vector<double> sorted, double fraction) {
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  const tabletmap::SocketsSession sockets;
  tabletmap::PrepareMapView();
  QApplication app(argc, argv);
  tabletmap::MainWindow form;
  form.show();
  QTest::qWait(3000);  // let the browser start before measuring

  const tabletmap::test::UdpPeer tablet;
  const auto* panel = form.findChild<QLabel*>(QStringLiteral("sbPanel0"));
  if (!tablet.isOpen() || panel == nullptr) {
    std::cerr << "set-up failed\n";
    return 1;
  }

  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> phase(0, 499);
  std::vector<double> latencies;
  for (int i = 0; i < count; ++i) {
    QTest::qWait(phase(random));
    // Latitude texts only, each different: the panel changes, the map does not.
    const std::string text = "Latitude: 55." + std::to_string(1000 + i);
    const QString expected = QStringLiteral("GPS.") + QString::fromStdString(text);
    const auto sent = Clock::now();
    tablet.sendTo(tabletmap::ListenPort, text);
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
