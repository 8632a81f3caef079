// Map tile servers on loopback for browser tests and benchmarks: one answers
// every request with one plain-coloured PNG tile, after a delay or never,
// and counts the requests; the other answers each with a body that never
// ends.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QTcpServer>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace tabletmap {
struct MapProviderSettings;
}

namespace tabletmap::test {

class TileServer {
 public:
  // A delay below 0: the server takes requests but never answers them.
  explicit TileServer(QColor colour, int delayMs = 0);

  [[nodiscard]] bool IsListening() const { return server_.isListening(); }
  [[nodiscard]] int Requests() const { return requests_; }
  [[nodiscard]] QColor Colour() const { return colour_; }

  // The configured provider with the street map alone, from this server.
  [[nodiscard]] MapProviderSettings StreetMap() const;

 private:
  void Accept();

  QTcpServer server_;
  QColor colour_;
  int delayMs_;
  QByteArray png_;
  int requests_ = 0;
};

// Answers every request with a PNG tile's headers and a chunked body that
// never ends, written from threads of its own, one a connection, as fast as
// the connection takes it: a server elsewhere sends whatever the client's
// side takes in, however slowly the client's own thread reads, and a server
// on the test's event loop could send no faster than that thread reads. It
// records, for each answer, the bytes it wrote and when the client closed
// the connection. Blocking POSIX sockets, so Linux only.
class EndlessTileServer {
 public:
  struct Answer {
    qint64 writtenBytes = 0;    // headers and body, as the kernel took them
    qint64 closedAfterMs = -1;  // from the request; -1 while open
  };

  EndlessTileServer();
  // Closes the connections still open and waits for their threads.
  ~EndlessTileServer();
  EndlessTileServer(const EndlessTileServer&) = delete;
  EndlessTileServer& operator=(const EndlessTileServer&) = delete;

  [[nodiscard]] bool IsListening() const { return port_ != 0; }
  // The answers so far, in the order of their requests.
  [[nodiscard]] std::vector<Answer> Answers() const;
  // The configured provider with the street map alone, from this server.
  [[nodiscard]] MapProviderSettings StreetMap() const;

 private:
  void Accept();
  void Serve(int socket, std::size_t answer);

  int listener_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;  // guards what follows
  std::vector<Answer> answers_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;  // started last, so that it sees the rest made
};

}  // namespace tabletmap::test
