// The loopback stand-in of the version 2 map script and helpers to read its record.
#include "mapstandin.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <algorithm>
#include <memory>

#include "eventwait.h"

namespace tabletmap::test {
namespace {

// Defines the names the map page uses. Every call is recorded in
// window.__standin; GEvent.trigger on an object of window.__standinObjects
// lets a test fire the page's own listeners.
constexpr const char* StandInScript = R"js(
(function () {
  var rec = {
    scriptLoaded: true, compatibleAsked: 0, geocoders: 0, maps: [], setCenter: null,
    controls: [], markers: [], overlays: [], bubbles: [], listeners: [], unloaded: false
  };
  window.__standin = rec;
  // The objects themselves, for tests that fire their listeners.
  var objects = { maps: [], markers: [] };
  window.__standinObjects = objects;

  function GLatLng(lat, lng) { this.y = lat; this.x = lng; this.argc = arguments.length; }
  GLatLng.prototype.lat = function () { return this.y; };
  GLatLng.prototype.lng = function () { return this.x; };
  function point(p) { return p ? { lat: p.y, lng: p.x, argc: p.argc } : null; }

  function GClientGeocoder() { rec.geocoders++; }
  function GBrowserIsCompatible() { rec.compatibleAsked++; return true; }
  var G_HYBRID_MAP = { name: 'G_HYBRID_MAP' };
  function GLargeMapControl() { this.kind = 'GLargeMapControl'; }
  function GMapTypeControl() { this.kind = 'GMapTypeControl'; }

  function GMap2(canvas) {
    this.handlers = {};
    objects.maps.push(this);
    rec.maps.push({
      canvasId: canvas ? canvas.id : null,
      styleWidth: canvas ? canvas.style.width : null,
      styleHeight: canvas ? canvas.style.height : null
    });
  }
  GMap2.prototype.setCenter = function (p, zoom, type) {
    rec.setCenter = { point: point(p), zoom: zoom,
                      type: type === G_HYBRID_MAP ? 'G_HYBRID_MAP' : String(type) };
  };
  GMap2.prototype.addControl = function (c) { rec.controls.push(c.kind); };
  GMap2.prototype.addOverlay = function (m) { rec.overlays.push(m.index); };

  function GMarker(p, options) {
    options = options || {};
    this.handlers = {};
    this.index = rec.markers.length;
    objects.markers.push(this);
    rec.markers.push({ point: point(p), title: options.title === undefined ? null : options.title,
                       draggable: !!options.draggable });
  }
  GMarker.prototype.openInfoWindowHtml = function (html) {
    rec.bubbles.push({ marker: this.index, kind: 'html', html: String(html) });
  };
  GMarker.prototype.openInfoWindow = function (html) {
    rec.bubbles.push({ marker: this.index, kind: 'node', html: String(html) });
  };

  var GEvent = {
    addListener: function (target, name, fn) {
      rec.listeners.push({ target: target instanceof GMap2 ? 'map' : 'marker', name: name });
      target.handlers[name] = fn;
      if (target instanceof GMap2) { console.log('tabletmap-standin: initialized'); }
    },
    trigger: function (target, name) {
      var args = Array.prototype.slice.call(arguments, 2);
      target.handlers[name].apply(null, args);
    }
  };
  function GUnload() { rec.unloaded = true; }

  window.GLatLng = GLatLng; window.GClientGeocoder = GClientGeocoder;
  window.GBrowserIsCompatible = GBrowserIsCompatible; window.G_HYBRID_MAP = G_HYBRID_MAP;
  window.GLargeMapControl = GLargeMapControl; window.GMapTypeControl = GMapTypeControl;
  window.GMap2 = GMap2; window.GMarker = GMarker; window.GEvent = GEvent;
  window.GUnload = GUnload;
})();
)js";

}  // namespace

MapStandIn::MapStandIn() {
  QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
    // One newConnection signal can stand for several waiting connections, so the loop takes them
    // all until nextPendingConnection returns null.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      // Each socket deletes itself once it is closed, by the peer or by Serve, so no list of
      // sockets is kept.
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      // readyRead may fire several times for one request; Serve buffers the pieces until the head
      // is complete.
      QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
    }
  });
  server_.listen(QHostAddress::LocalHost, 0);
}

QString MapStandIn::ScriptBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(Port()); }

MapScriptSource MapStandIn::ScriptSource() const {
  return {std::string(86, 'K'), ScriptBase().toStdString()};
}

// Counts recorded requests whose path is exactly /maps, whatever their method or query; requests
// for other paths stay in requests_ but are not counted.
int MapStandIn::PagesServed() const {
  return static_cast<int>(
      std::count_if(requests_.begin(), requests_.end(),
                    [](const auto& request) { return request.path == QStringLiteral("/maps"); }));
}

// Only the script itself; Serve appends tail_ after it in the body it sends.
QByteArray MapStandIn::Script() { return QByteArray(StandInScript); }

void MapStandIn::Serve(QTcpSocket* socket) {
  // Requests here have no body: the head is complete at its blank line.
  auto buffered = socket->property("head").toByteArray() + socket->readAll();
  // The head so far is kept in the socket's own "head" property between readyRead calls: a first
  // chunk "GET /maps HTTP/1.1\r\nHo" is stored, and later chunks are added to it until the blank
  // line arrives.
  if (!buffered.contains("\r\n\r\n")) {
    socket->setProperty("head", buffered);
    return;
  }
  // Splitting "GET /maps?k=1 HTTP/1.1" on spaces gives method, target and version; value() yields
  // an empty array for a missing part, so a malformed line ends in the 404 branch.
  const QList<QByteArray> requestLine = buffered.left(buffered.indexOf("\r\n")).split(' ');
  const QUrl target(QString::fromLatin1(requestLine.value(1)));
  // Every complete request is recorded with its arrival time before it is answered, 404s included.
  requests_.push_back({target.path(), QUrlQuery(target), std::chrono::steady_clock::now()});

  QByteArray response;
  // Only a GET of exactly /maps gets the script; its query does not matter here.
  if (requestLine.value(0) == "GET" && target.path() == QStringLiteral("/maps")) {
    const QByteArray body = Script() + tail_;
    // no-store keeps the browser from caching the script, so every page load asks for it again and
    // shows up in PagesServed.
    response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nCache-Control: no-store\r\n"
        "Content-Length: " +
        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  } else {
    response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  socket->write(response);
  // Closing matches the Connection: close header; disconnectFromHost first sends what is still
  // buffered, and the disconnected signal then deletes the socket.
  socket->disconnectFromHost();
}

std::optional<QVariant> RunScript(QWebEnginePage& page, const QString& script,
                                  std::chrono::milliseconds timeout) {
  // Shared with the callback, which may still come after this function gave
  // up; it ends the wait at once.
  auto result = std::make_shared<std::optional<QVariant>>();
  QEventLoop loop;
  // The QPointer turns null when the loop is destroyed at return, so a late callback only stores
  // its value in the shared result and quits nothing.
  const QPointer<QEventLoop> waiting(&loop);
  page.runJavaScript(script, [result, waiting](const QVariant& value) {
    *result = value;
    if (!waiting.isNull()) {
      waiting->quit();
    }
  });
  // If the callback has already run, the loop is never entered; otherwise it runs until the
  // callback or the timer quits it, whichever comes first, and nullopt means the timer won.
  if (!result->has_value()) {
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    end.start(timeout);
    loop.exec();
  }
  return *result;
}

QString TrailLinesScript(int decimals) {
  // Trail layers follow each other in eachLayer's order; a layer whose first point is the very
  // object that ended the previous line extends that line. With 2 decimals, layers [a, b] and [b,
  // c] give one line "37.61 37.62 37.63", while layers that share no point give "37.61 37.62|37.70
  // 37.71"; only longitudes are written.
  return QStringLiteral(
             "(function () { var lines = []; var last = null;"
             " map._leaflet.eachLayer(function (layer) {"
             "   if (layer.options.className !== 'tabletmap-trail') { return; }"
             "   var points = layer.getLatLngs();"
             "   if (last && points.length > 0 && last[last.length - 1] === points[0]) {"
             "     last.push.apply(last, points.slice(1));"
             "   } else { last = points.slice(); lines.push(last); } });"
             " return lines.map(function (line) {"
             "   return line.map(function (p) { return p.lng.toFixed(%1); }).join(' ');"
             " }).join('|'); })()")
      .arg(decimals);
}

std::optional<QPoint> ElementPoint(QWebEnginePage& page, const QString& selector, double fx,
                                   double fy, std::chrono::milliseconds timeout) {
  // The selector goes inside a single-quoted script string, so it must hold no single quote; fx
  // 0.5 and fy 0.25 on a box at left 10, top 20, 100 wide and 40 high give (60, 30).
  const auto xy = RunScript(page,
                            QStringLiteral("(function () { var e = document.querySelector('%1');"
                                           " if (!e) { return null; }"
                                           " var r = e.getBoundingClientRect();"
                                           " return [Math.round(r.left + r.width * %2),"
                                           " Math.round(r.top + r.height * %3)]; })()")
                                .arg(selector)
                                .arg(fx)
                                .arg(fy),
                            timeout);
  // A missing element returns null, and a timeout returns nothing; both become an empty list and
  // so nullopt.
  const QVariantList list = xy ? xy->toList() : QVariantList();
  if (list.size() != 2) {
    return std::nullopt;
  }
  return QPoint(list[0].toInt(), list[1].toInt());
}

std::optional<QJsonObject> ReadStandInRecord(QWebEnginePage& page,
                                             std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  // Until the page has called setCenter the read yields an empty string, which keeps the wait
  // going; after that it yields the whole record as JSON.
  const QString read = QStringLiteral(
      "window.__standin && window.__standin.setCenter ? JSON.stringify(window.__standin) : ''");
  QString json;
  const bool found = WaitUntil(
      [&] {
        // Each run gets what remains of the shared deadline, but at least 1 ms, so a spent
        // deadline never gives a zero or negative timeout.
        const auto value = RunScript(
            page, read, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
        json = value ? value->toString() : QString();
        return !json.isEmpty();
      },
      timeout);
  if (!found) {
    return std::nullopt;
  }
  // Text that does not parse as a JSON object gives an empty object here, not nullopt.
  return QJsonDocument::fromJson(json.toUtf8()).object();
}

}  // namespace tabletmap::test
