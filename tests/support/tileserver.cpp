// The loopback tile server of browser tests and benchmarks.
#include "tileserver.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImage>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#include "map/provider/mapprovider.h"

namespace tabletmap::test {

TileServer::TileServer(QColor colour, int delayMs) : colour_(colour), delayMs_(delayMs) {
  QImage image(256, 256, QImage::Format_RGB32);
  image.fill(colour);
  QBuffer buffer(&png_);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { Accept(); });
  server_.listen(QHostAddress::LocalHost, 0);
}

MapProviderSettings TileServer::StreetMap() const {
  MapProviderSettings settings = ConfiguredMapProvider();
  settings.street = {
      QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(server_.serverPort()),
      QStringLiteral("Test tiles"), 19};
  settings.imagery = {};
  settings.labels = {};
  return settings;
}

void TileServer::Accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    socket->setParent(&server_);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      *buffer += socket->readAll();
      qsizetype end = 0;
      while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
        buffer->remove(0, end + 4);
        ++requests_;
        if (delayMs_ < 0) {
          continue;
        }
        const QByteArray response =
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=600\r\n"
            "Content-Length: " +
            QByteArray::number(png_.size()) + "\r\n\r\n" + png_;
        auto* timer = new QTimer(socket);  // the socket owns it
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, response] {
          socket->write(response);
          timer->deleteLater();
        });
        timer->start(delayMs_);
      }
    });
  }
}

}  // namespace tabletmap::test
