// The map script's server misbehaves: MapScriptBase points at a loopback
// stand-in that refuses connections, accepts and then says nothing for 30 s
// before hanging up, or answers garbage, while the steady feed runs for
// `seconds`. Prints the requests it got, the ticks and the error boxes. Run
// it only inside the test namespace:
//   tests/netns-run.sh build-bench/bench/tabletmap_script_server_bench refuse|hang|garbage
//   [seconds]
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include "core/mappage.h"
#include "eventwait.h"
#include "windowbench.h"

namespace tabletmap::bench {
namespace {

// A loopback stand-in for the map script's server that never serves the script.
class BadScriptServer : public QObject {
 public:
  enum class Mode { Refuse, Hang, Garbage };

  explicit BadScriptServer(Mode mode) : mode_(mode) {
    server_.listen(QHostAddress::LocalHost, 0);
    port_ = server_.serverPort();
    if (mode_ == Mode::Refuse) {
      server_.close();  // the port is free again: connections are refused
      return;
    }
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(*socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  [[nodiscard]] quint16 port() const { return port_; }
  [[nodiscard]] int connections() const { return connections_; }

 private:
  void Answer(QTcpSocket& socket) {
    socket.readAll();
    if (mode_ == Mode::Hang) {
      // Says nothing for 30 s, then hangs up.
      auto* hangUp = new QTimer(&socket);  // owned by the socket
      hangUp->setSingleShot(true);
      connect(hangUp, &QTimer::timeout, &socket, &QTcpSocket::disconnectFromHost);
      hangUp->start(30000);
      return;
    }
    QByteArray noise(4096, '\0');
    for (auto& byte : noise) {
      byte = static_cast<char>(random_() & 0xFF);
    }
    if (connections_ % 2 == 0) {
      socket.write(
          "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: 4096\r\n"
          "Connection: close\r\n\r\n");
    }
    socket.write(noise);
    socket.disconnectFromHost();
  }

  Mode mode_;
  QTcpServer server_;
  quint16 port_ = 0;
  int connections_ = 0;
  // A fixed seed: every run sends the same noise.
  std::mt19937 random_{20261215};  // NOLINT(bugprone-random-generator-seed)
};

int ScriptServer(Watch& watch, const BadScriptServer& server, const std::string& mode,
                 long seconds) {
  std::printf("== script server that does '%s', %ld s of feed\n", mode.c_str(), seconds);
  watch.StartFeed();
  test::Settle(std::chrono::seconds(seconds));
  watch.StopFeed();
  test::Settle(std::chrono::seconds(1));
  std::printf("connections to the script server %d; ", server.connections());
  PrintWatch(watch);
  const bool held = watch.errorBoxes() <= watch.refreshes() && watch.maxTickGapMs() < 1000;
  std::printf("%s\n", held ? "held: the window kept ticking, at most one message per refresh"
                           : "did NOT hold");
  return held ? 0 : 1;
}

}  // namespace
}  // namespace tabletmap::bench

int main(int argc, char** argv) {
  using namespace tabletmap::bench;
  const std::string mode = argc > 1 ? argv[1] : "refuse";
  if (mode != "refuse" && mode != "hang" && mode != "garbage") {
    std::cerr << "usage: tabletmap_script_server_bench refuse|hang|garbage [seconds]\n";
    return 2;
  }
  const long seconds = NumberArgument(argc, argv, 2, 70);
  const WindowBenchApp app(argc, argv);
  BadScriptServer server(mode == "hang"      ? BadScriptServer::Mode::Hang
                         : mode == "garbage" ? BadScriptServer::Mode::Garbage
                                             : BadScriptServer::Mode::Refuse);
  tabletmap::MapScriptSource source = tabletmap::DefaultMapScriptSource();
  source.scriptBase = "http://127.0.0.1:" + std::to_string(server.port());
  WatchedWindow window(source);
  if (!window.Start()) {
    return 1;
  }
  return ScriptServer(window.watch(), server, mode, seconds);
}
