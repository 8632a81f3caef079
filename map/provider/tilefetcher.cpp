// The provider's tile downloads on Qt Network and their memory cache.
#include "map/provider/tilefetcher.h"

#include <QBuffer>
#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebEngineUrlRequestJob>

#include <algorithm>
#include <utility>

namespace tabletmap {
namespace {

// At most this many downloads run at once to one server: the tile servers'
// usage policies allow two connections.
constexpr int kPerServer = 2;
// No tile is this large; a larger answer is not a tile.
constexpr qint64 kMaxTileBytes = qint64{4} * 1024 * 1024;
constexpr int kTransferTimeoutMs = 60000;

QString ServerOf(const QUrl& url) {
  return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') +
         QString::number(url.port());
}

void Reply(QWebEngineUrlRequestJob* job, const Tile& tile) {
  // The job reads the device after this returns; the job owns it.
  auto* device = new QBuffer(job);
  device->setData(tile.body);
  device->open(QIODevice::ReadOnly);
  job->reply(tile.mimeType, device);
}

}  // namespace

TileFetcher::TileFetcher(QByteArray userAgent, qint64 cacheBytes, QObject* parent)
    : QObject(parent), userAgent_(std::move(userAgent)), cache_(cacheBytes) {
  // No disk cache, no cookies kept beyond the program: the manager's defaults.
  network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

void TileFetcher::Fetch(QWebEngineUrlRequestJob* job, const QString& key, const QUrl& url) {
  if (std::optional<Tile> tile = cache_.Find(key, QDateTime::currentDateTimeUtc())) {
    Reply(job, *tile);
    return;
  }
  auto found = downloads_.find(key);
  if (found != downloads_.end()) {
    found->jobs.emplace_back(job);
    return;
  }
  downloads_.insert(key, Download{url, {QPointer<QWebEngineUrlRequestJob>(job)}});
  const QString server = ServerOf(url);
  waiting_[server].enqueue(key);
  Pump(server);
}

void TileFetcher::Pump(const QString& server) {
  QQueue<QString>& queue = waiting_[server];
  while (running_.value(server) < kPerServer && !queue.isEmpty()) {
    const QString key = queue.dequeue();
    auto found = downloads_.find(key);
    if (found == downloads_.end()) {
      continue;
    }
    // Not started yet, and every page that asked is gone: nobody needs it.
    const bool wanted = std::any_of(found->jobs.begin(), found->jobs.end(),
                                    [](const auto& job) { return !job.isNull(); });
    if (!wanted) {
      downloads_.erase(found);
      continue;
    }
    Start(key, *found, server);
  }
  if (queue.isEmpty()) {
    waiting_.remove(server);
  }
}

void TileFetcher::Start(const QString& key, Download& download, const QString& server) {
  QNetworkRequest request(download.url);
  request.setHeader(QNetworkRequest::UserAgentHeader, userAgent_);
  request.setTransferTimeout(kTransferTimeoutMs);
  QNetworkReply* reply = network_.get(request);
  ++running_[server];
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxTileBytes) {
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, key, server] { Finish(reply, key, server); });
}

void TileFetcher::Finish(QNetworkReply* reply, const QString& key, const QString& server) {
  reply->deleteLater();
  if (--running_[server] <= 0) {
    running_.remove(server);
  }
  const Download download = downloads_.take(key);
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray mimeType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
  // Only images go to the page: what else a server sends is not a tile.
  const bool ok =
      reply->error() == QNetworkReply::NoError && status == 200 && mimeType.startsWith("image/");
  if (ok) {
    Tile tile{reply->readAll(), mimeType};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (const std::optional<QDateTime> until =
            FreshUntil(reply->rawHeader("Cache-Control"), reply->rawHeader("Expires"),
                       reply->rawHeader("Date"), now)) {
      cache_.Insert(key, tile, *until);
    }
    for (const QPointer<QWebEngineUrlRequestJob>& job : download.jobs) {
      if (!job.isNull()) {
        Reply(job, tile);
      }
    }
  } else {
    for (const QPointer<QWebEngineUrlRequestJob>& job : download.jobs) {
      if (!job.isNull()) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
      }
    }
  }
  Pump(server);
}

}  // namespace tabletmap
