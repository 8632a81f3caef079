// The provider's tile downloads on Qt Network and their memory cache.
#include "map/provider/tilefetcher.h"

#include <QDateTime>
#include <QHostInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>
#include <QWebEngineUrlRequestJob>

#include <algorithm>
#include <utility>

#include "map/provider/imagebounds.h"
#include "map/provider/reply.h"
#include "map/provider/tile.h"

namespace tabletmap {
namespace {

// At most this many downloads run at once to one server: the tile servers'
// usage policies allow two connections.
constexpr int PerServer = 2;
// No tile is this large; a larger answer is not a tile. Counted on the bytes
// the reply hands out, after any Content-Encoding is undone, so a small
// compressed answer cannot unpack into a large one.
constexpr qint64 MaxTileBytes = qint64{4} * 1024 * 1024;
// What Qt's network thread may read ahead of the fetcher for one download.
// Without a bound it reads from the socket as fast as the server sends, into
// memory of its own, and goes on until the abort reaches it: an endless
// answer on loopback got 25 MB to 3 GB out of its server before the
// connection closed, where the fetcher had stopped at 4 MiB. Most tiles fit.
constexpr qint64 ReadAheadBytes = qint64{64} * 1024;

// The tile's MIME type, or empty when the answer is no tile: its Content-Type
// (parameters aside) must be one of the picture types a server may send, its
// body must start as that type does, and the page's decoder may be handed it
// (a PNG's chunks and a JPEG's scans within their bounds).
QByteArray TileType(const QByteArray& contentType, const QByteArray& body) {
  const QByteArray declared = contentType.split(';').first().trimmed().toLower();
  const ImageType* type = ImageTypeNamed(declared, TileFrom::Network);
  return type != nullptr && DecodingBounded(body, *type) ? declared : QByteArray();
}

// Whether a download of `from` may follow a redirect to `to`: a tile stays
// on its source's own host, and never goes from https to http.
bool RedirectAllowed(const QUrl& from, const QUrl& to) {
  const QString scheme = to.scheme();
  if (scheme != QLatin1String("https") &&
      !(scheme == QLatin1String("http") && from.scheme() == QLatin1String("http"))) {
    return false;
  }
  return to.host().compare(from.host(), Qt::CaseInsensitive) == 0;
}

QString ServerOf(const QUrl& url) {
  return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') +
         QString::number(url.port());
}

}  // namespace

TileFetcher::TileFetcher(QByteArray userAgent, TileCache& cache, int deadlineMs, int idleMs,
                         QObject* parent)
    : QObject(parent),
      userAgent_(std::move(userAgent)),
      deadlineMs_(deadlineMs),
      idleMs_(idleMs),
      cache_(cache) {
  // No disk cache, no cookies kept beyond the program: the manager's defaults.
  // Each redirect is decided in Start.
  network_.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

void TileFetcher::Fetch(QWebEngineUrlRequestJob* job, const QUrl& url) {
  // The address names the tile in the cache and among the downloads.
  const QString key = url.toString();
  if (std::optional<Tile> tile = cache_.Find(key, QDateTime::currentDateTimeUtc())) {
    ReplyWithTile(job, *tile);
    return;
  }
  auto found = downloads_.find(key);
  if (found != downloads_.end()) {
    found->jobs.emplace_back(job);
    return;
  }
  downloads_.insert(key, Download{url, {QPointer<QWebEngineUrlRequestJob>(job)}, {}, {}});
  const QString server = ServerOf(url);
  waiting_[server].enqueue(key);
  if (url.scheme() == QLatin1String("https")) {
    switch (lookups_.value(server, Lookup::None)) {
      case Lookup::None:
        LookUp(server, url.host());
        return;
      case Lookup::Running:
        return;
      case Lookup::Found:
        break;
    }
  }
  Pump(server);
}

// The tiles wait for the lookup, which ends by the download deadline. Qt
// keeps the addresses it found, so the download does not look them up again.
// The answer carries the lookup's id, which says which server it is for and
// whether it still counts after the deadline.
void TileFetcher::LookUp(const QString& server, const QString& host) {
  lookups_.insert(server, Lookup::Running);
  const int id = QHostInfo::lookupHost(host, this, &TileFetcher::HostLookedUp);
  auto* deadline = new QTimer(this);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, this, [this, id] {
    QHostInfo::abortHostLookup(id);
    EndLookup(id, false);
  });
  pendingLookups_.insert(id, PendingLookup{server, deadline});
  deadline->start(deadlineMs_);
}

void TileFetcher::HostLookedUp(const QHostInfo& info) {
  EndLookup(info.lookupId(), info.error() == QHostInfo::NoError && !info.addresses().isEmpty());
}

void TileFetcher::EndLookup(int id, bool found) {
  const auto pending = pendingLookups_.constFind(id);
  if (pending == pendingLookups_.cend()) {
    return;  // an answer after the deadline: the tiles have failed already
  }
  const QString server = pending->server;
  pending->deadline->stop();
  pending->deadline->deleteLater();
  pendingLookups_.erase(pending);
  LookedUp(server, found);
}

void TileFetcher::LookedUp(const QString& server, bool found) {
  if (found) {
    lookups_.insert(server, Lookup::Found);
    Pump(server);
    return;
  }
  // No way to the server now: the tiles waiting for it fail, and the next
  // tile asked of it looks its name up again.
  lookups_.remove(server);
  const QQueue<QString> keys = waiting_.take(server);
  for (const QString& key : keys) {
    Fail(downloads_.take(key));
  }
}

void TileFetcher::Fail(const Download& download) {
  for (const QPointer<QWebEngineUrlRequestJob>& job : download.jobs) {
    if (!job.isNull()) {
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
    }
  }
}

bool TileFetcher::Wanted(const Download& download) {
  return std::any_of(download.jobs.begin(), download.jobs.end(),
                     [](const auto& job) { return !job.isNull(); });
}

void TileFetcher::Pump(const QString& server) {
  QQueue<QString> queue = waiting_.take(server);
  QQueue<QString> still;
  while (!queue.isEmpty()) {
    const QString key = queue.dequeue();
    auto found = downloads_.find(key);
    if (found == downloads_.end()) {
      continue;
    }
    // Not started yet, and every page that asked is gone: nobody needs it.
    if (!Wanted(*found)) {
      downloads_.erase(found);
      continue;
    }
    if (running_.value(server) < PerServer) {
      Start(key, *found, server);
    } else {
      still.enqueue(key);
    }
  }
  if (!still.isEmpty()) {
    const auto waiting = static_cast<int>(still.size());
    waiting_.insert(server, still);
    Yield(server, waiting);
  }
}

// Tiles a page waits for go before downloads no page waits for any more:
// such a download gives up its connection, for up to `count` waiting tiles.
void TileFetcher::Yield(const QString& server, int count) {
  QStringList unwanted;
  for (auto it = downloads_.cbegin(); it != downloads_.cend(); ++it) {
    if (!it->reply.isNull() && !Wanted(*it) && ServerOf(it->url) == server) {
      unwanted << it.key();
    }
  }
  // Each abort finishes its reply at once, which pumps the queue again (and
  // may end others of these): look each one up afresh.
  for (const QString& key : std::as_const(unwanted)) {
    if (count-- <= 0) {
      break;
    }
    const auto found = downloads_.constFind(key);
    if (found != downloads_.constEnd() && !found->reply.isNull()) {
      found->reply->abort();
    }
  }
}

void TileFetcher::Start(const QString& key, Download& download, const QString& server) {
  QNetworkRequest request(download.url);
  request.setHeader(QNetworkRequest::UserAgentHeader, userAgent_);
  QNetworkReply* reply = network_.get(request);
  reply->setReadBufferSize(ReadAheadBytes);
  download.reply = reply;
  ++running_[server];
  // However slowly the bytes trickle, the download ends by its deadline.
  auto* deadline = new QTimer(reply);  // the reply owns it
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
  deadline->start(deadlineMs_);
  // It ends sooner when nothing comes for a while (no headers, no bytes), so
  // that a stalled server does not hold one of its two connections, and the
  // tiles waiting for it, until the deadline.
  auto* idle = new QTimer(reply);
  idle->setSingleShot(true);
  idle->setInterval(idleMs_);
  connect(idle, &QTimer::timeout, reply, &QNetworkReply::abort);
  connect(reply, &QNetworkReply::metaDataChanged, idle, qOverload<>(&QTimer::start));
  connect(reply, &QNetworkReply::readyRead, idle, qOverload<>(&QTimer::start));
  idle->start();
  // An announced length above the cap ends the download before its body.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64, qint64 total) {
    if (total > MaxTileBytes) {
      reply->abort();
    }
  });
  // A server may send its tiles elsewhere on its own host only.
  connect(reply, &QNetworkReply::redirected, reply, [reply, from = download.url](const QUrl& to) {
    if (RedirectAllowed(from, from.resolved(to))) {
      emit reply->redirectAllowed();
    } else {
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, reply, key] { Read(reply, key); });
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, key, server] { Finish(reply, key, server); });
}

void TileFetcher::Read(QNetworkReply* reply, const QString& key) {
  const auto found = downloads_.find(key);
  if (found == downloads_.end() || found->reply != reply) {
    return;
  }
  // Counted as the reply hands the bytes out, decompressed; whatever the
  // server announced or sent compressed, more than a tile ends it.
  const QByteArray bytes = reply->read(MaxTileBytes + 1 - found->body.size());
  found->body += bytes;
  buffered_ += bytes.size();
  mostBuffered_ = std::max(mostBuffered_, buffered_);
  if (found->body.size() > MaxTileBytes) {
    reply->abort();
  }
}

void TileFetcher::Finish(QNetworkReply* reply, const QString& key, const QString& server) {
  reply->deleteLater();
  if (--running_[server] <= 0) {
    running_.remove(server);
  }
  if (reply->error() == QNetworkReply::NoError) {
    Read(reply, key);
  }
  const Download download = downloads_.take(key);
  buffered_ -= download.body.size();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray mimeType =
      reply->error() == QNetworkReply::NoError && status == 200 &&
              download.body.size() <= MaxTileBytes
          ? TileType(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), download.body)
          : QByteArray();
  if (!mimeType.isEmpty()) {
    const Tile tile{download.body, mimeType};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (const std::optional<QDateTime> until =
            FreshUntil(reply->rawHeader("Cache-Control"), reply->rawHeader("Expires"),
                       reply->rawHeader("Date"), now)) {
      cache_.Insert(key, tile, *until);
    }
    for (const QPointer<QWebEngineUrlRequestJob>& job : download.jobs) {
      if (!job.isNull()) {
        ReplyWithTile(job, tile);
      }
    }
  } else {
    Fail(download);
  }
  Pump(server);
}

}  // namespace tabletmap

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_tilefetcher.cpp"  // NOLINT(bugprone-suspicious-include)
