// The loopback tile servers of browser tests and benchmarks.
#include "tileserver.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImage>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "map/provider/mapprovider.h"

namespace tabletmap::test {

// The tile is encoded once, 256 by 256 in `colour`, so every answer carries identical bytes; port
// 0 lets the system pick a free loopback port, and a failure shows only through IsListening.
TileServer::TileServer(QColor colour, int delayMs) : colour_(colour), delayMs_(delayMs) {
  QImage image(256, 256, QImage::Format_RGB32);
  image.fill(colour);
  QBuffer buffer(&png_);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { Accept(); });
  server_.listen(QHostAddress::LocalHost, 0);
}

// Starts from the configured provider, points the street template at this server's port and
// empties imagery and labels, so the page asks only this server for tiles.
MapProviderSettings TileServer::StreetMap() const {
  MapProviderSettings settings = ConfiguredMapProvider();
  settings.sources[TileLayer::Street] = {
      QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(server_.serverPort()),
      QStringLiteral("Test tiles"), 19};
  settings.sources[TileLayer::Imagery] = {};
  settings.sources[TileLayer::Labels] = {};
  return settings;
}

void TileServer::Accept() {
  // Takes every pending connection; each socket is a child of server_, so it dies with the server,
  // and deletes itself when the client disconnects.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    socket->setParent(&server_);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Shared so that the copies of the lambda keep one buffer holding a partly received request
    // between reads.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      *buffer += socket->readAll();
      qsizetype end = 0;
      // Each blank line ends one request: its headers are dropped and counted, so two requests
      // arriving in one read count as two and get two answers.
      while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
        buffer->remove(0, end + 4);
        ++requests_;
        // A negative delay counts the request and leaves it unanswered, with the socket kept open.
        if (delayMs_ < 0) {
          continue;
        }
        const QByteArray response =
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=600\r\n"
            "Content-Length: " +
            QByteArray::number(png_.size()) + "\r\n\r\n" + png_;
        // As the socket's child the timer is destroyed with it, so a socket gone before the delay
        // ends is never written to; a delay of 0 still waits for the event loop.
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

namespace {

// The endless server's send buffer for each connection; Linux doubles it.
constexpr int SendBufferBytes = 64 * 1024;

}  // namespace

// The address with port 0 binds a free loopback port, which getsockname reads back; any failure
// leaves listener_ at -1 and port_ at 0, so IsListening is false and the destructor does nothing.
EndlessTileServer::EndlessTileServer() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    return;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(fd);
    return;
  }
  listener_ = fd;
  port_ = ntohs(local.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

EndlessTileServer::~EndlessTileServer() {
  if (listener_ < 0) {
    return;
  }
  // stopping_ is set before the wake-up, so the acceptor's failing accept4 ends its loop instead
  // of retrying.
  stopping_ = true;
  // Shutting a socket down wakes the thread blocked in it.
  ::shutdown(listener_, SHUT_RDWR);
  // Once the acceptor has joined no connection is added; shutting each one down makes its thread's
  // blocked recv or send fail, so the thread records its end and returns.
  acceptor_.join();
  {
    const std::lock_guard lock(mutex_);
    for (const int socket : sockets_) {
      ::shutdown(socket, SHUT_RDWR);
    }
  }
  // No thread is added now: the acceptor has ended.
  for (std::thread& thread : threads_) {
    thread.join();
  }
  // Descriptors are closed only after every thread has joined, so no thread can use a number the
  // system has handed out again.
  for (const int socket : sockets_) {
    ::close(socket);
  }
  ::close(listener_);
}

// Returns a copy taken under the lock, so the caller can read it while serving threads go on
// counting.
std::vector<EndlessTileServer::Answer> EndlessTileServer::Answers() const {
  const std::lock_guard lock(mutex_);
  return answers_;
}

MapProviderSettings EndlessTileServer::StreetMap() const {
  MapProviderSettings settings = ConfiguredMapProvider();
  settings.sources[TileLayer::Street] = {
      QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(port_),
      QStringLiteral("Test tiles"), 19};
  settings.sources[TileLayer::Imagery] = {};
  settings.sources[TileLayer::Labels] = {};
  return settings;
}

void EndlessTileServer::Accept() {
  while (!stopping_) {
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      continue;  // shut down (the loop ends), or a connection that went away
    }
    // A small send buffer of its own, so that what it has written is what
    // the client's side has taken in, not what waits in this side's kernel.
    const int sendBuffer = SendBufferBytes;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    const std::lock_guard lock(mutex_);
    sockets_.push_back(socket);
    // The index is taken before its Answer is appended, but under mutex_; Serve locks the same
    // mutex before touching answers_[answer], so the element exists by then.
    threads_.emplace_back([this, socket, answer = answers_.size()] { Serve(socket, answer); });
    answers_.emplace_back();
  }
}

void EndlessTileServer::Serve(int socket, std::size_t answer) {
  // The request: everything up to its blank line.
  std::string request;
  std::array<char, 4096> buffer{};
  // A client that closes or fails before its blank line makes Serve return at once, leaving its
  // answer at 0 bytes and -1.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (got <= 0) {
      return;
    }
    request.append(buffer.data(), static_cast<std::size_t>(got));
  }
  const auto since = std::chrono::steady_clock::now();
  constexpr std::size_t ChunkBytes = 0x10000;
  const std::string headers =
      "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal, so "10000" is 0x10000, ChunkBytes, matching the 65536 bytes of x;
  // no zero-length chunk is ever sent, so the body has no end.
  const std::string chunk = "10000\r\n" + std::string(ChunkBytes, 'x') + "\r\n";
  std::string_view next = headers;
  while (!stopping_) {
    // No SIGPIPE when the client has gone: the call fails instead.
    const ssize_t sent = ::send(socket, next.data(), next.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      break;
    }
    // send may take only part of a piece; the rest stays in next for the following call, and after
    // the headers the same chunk repeats.
    next.remove_prefix(static_cast<std::size_t>(sent));
    if (next.empty()) {
      next = chunk;
    }
    const std::lock_guard lock(mutex_);
    answers_[answer].writtenBytes += sent;
  }
  // Reached when send fails (the client closed, or the destructor shut the socket) or stopping_ is
  // set; the time runs from the end of the request.
  const auto lasted = std::chrono::steady_clock::now() - since;
  const std::lock_guard lock(mutex_);
  answers_[answer].closedAfterMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count();
}

}  // namespace tabletmap::test
