// A stand-in of the map service's version 2 script for tests: a tiny HTTP
// server on loopback that serves a script defining every name the map page
// uses and recording what the page did with them in window.__standin.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrlQuery>
#include <QVariant>
#include <QWebEnginePage>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/mappage.h"

namespace tabletmap::test {

// One request the server answered.
struct StandInRequest {
  QString path;     // "/maps" for the script
  QUrlQuery query;  // file=api&v=2&key=...
  std::chrono::steady_clock::time_point received;
};

class MapStandIn : public QObject {
 public:
  // Listens on 127.0.0.1 on a free port; check IsListening().
  MapStandIn();

  [[nodiscard]] bool IsListening() const { return server_.isListening(); }
  [[nodiscard]] quint16 Port() const { return server_.serverPort(); }
  // "http://127.0.0.1:<port>": the script base that makes a page use this server.
  [[nodiscard]] QString ScriptBase() const;
  // The page's script source with a placeholder key: the map script from here.
  [[nodiscard]] MapScriptSource ScriptSource() const;
  [[nodiscard]] const std::vector<StandInRequest>& Requests() const { return requests_; }
  // Pages that ran so far: every page fetches the script once.
  [[nodiscard]] int PagesServed() const;

  // The stand-in script itself, for serving it by another route. It logs
  // InitializedMessage to the console when the page's initialize() has set
  // up the map (its last step adds the map's click listener).
  [[nodiscard]] static QByteArray Script();
  // Script run after the stand-in's own, in the same file: what a map script
  // from another server than the built-in provider might do.
  void SetScriptTail(QByteArray tail) { tail_ = std::move(tail); }
  static constexpr const char* InitializedMessage = "tabletmap-standin: initialized";

 private:
  void Serve(QTcpSocket* socket);

  QTcpServer server_;
  std::vector<StandInRequest> requests_;
  QByteArray tail_;
};

// Runs a script in the page and waits at most `timeout` for its result.
[[nodiscard]] std::optional<QVariant> RunScript(QWebEnginePage& page, const QString& script,
                                                std::chrono::milliseconds timeout);

// The point of the page at fractions of the width and height of the first
// element that matches `selector`; nothing when no element matches.
[[nodiscard]] std::optional<QPoint> ElementPoint(QWebEnginePage& page, const QString& selector,
                                                 double fx, double fy,
                                                 std::chrono::milliseconds timeout);

// A script whose value is the trail the built-in layer draws on the page's
// map: each line's longitudes with `decimals` decimals split by " ", lines
// split by "|". The layer draws a line as pieces that go on from one
// another's last point; they are read back as the one line they draw.
[[nodiscard]] QString TrailLinesScript(int decimals);

// Reads window.__standin as JSON, waiting at most `timeout` until the page's
// initialize() has run (the record holds a setCenter call).
[[nodiscard]] std::optional<QJsonObject> ReadStandInRecord(
    QWebEnginePage& page, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace tabletmap::test
