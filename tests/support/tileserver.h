// A map tile server on loopback for browser tests and benchmarks: it answers
// every request with one plain-coloured PNG tile, after a delay or never,
// and counts the requests.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QTcpServer>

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

}  // namespace tabletmap::test
