// Fetches the map's tiles for the built-in provider in the program itself,
// so that a download outlives the page that asked for it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QUrl>

#include <vector>

#include "map/provider/tilecache.h"

class QNetworkReply;
class QTimer;
class QWebEngineUrlRequestJob;

namespace tabletmap {

// Answers tile requests of the map's pages from a memory cache its owner
// holds, which outlives page loads, or from the tile servers over Qt Network:
//  - one download per tile however many pages ask for it meanwhile;
//  - at most two downloads (so two connections) to a server at a time;
//  - a download in flight finishes when the pages that asked for it are gone,
//    and the tile goes into the cache for the next page; a request still
//    waiting for its turn is dropped when nobody wants it any more, and a
//    download nobody waits for gives up its connection to a tile a page
//    waits for;
//  - every download ends by its deadline, or sooner when it receives nothing
//    for a while, and an answer is read only up to the size of a tile,
//    counted after decompression, with Qt reading little ahead of that;
//  - only PNG, JPEG, WebP and GIF answers whose first bytes match their type
//    are tiles;
//  - the servers' cache headers decide how long a tile is kept;
//  - nothing is written to disk;
//  - an https server's name is looked up before its first download, so that
//    where it cannot be reached (no network) its tiles fail without Qt
//    Network loading the TLS stack, which it does for any https request.
class TileFetcher final : public QObject {
  Q_OBJECT

 public:
  // `cache`: where the tiles are kept, which outlives the fetcher;
  // `deadlineMs`: the longest a download may take, from request to last byte;
  // `idleMs`: the longest it may go without receiving anything.
  TileFetcher(QByteArray userAgent, TileCache& cache, int deadlineMs, int idleMs, QObject* parent);

  // Answers `job` with the tile at `url`, from the cache or the network.
  void Fetch(QWebEngineUrlRequestJob* job, const QUrl& url);

  // Bytes of answers being read now, and the most there ever were at once.
  [[nodiscard]] qint64 BufferedBytes() const { return buffered_; }
  [[nodiscard]] qint64 MostBufferedBytes() const { return mostBuffered_; }

 private:
  struct Download {
    QUrl url;
    std::vector<QPointer<QWebEngineUrlRequestJob>> jobs;
    QPointer<QNetworkReply> reply;  // while running
    QByteArray body;                // read so far, decompressed
  };

  // Where the name of an https server stands: not looked up (or not
  // found last time), being looked up, or found.
  enum class Lookup { None, Running, Found };
  struct PendingLookup {
    QString server;
    QTimer* deadline;  // a child of this fetcher
  };

  // Fails the requests of `download` whose pages still wait for it.
  static void Fail(const Download& download);
  static bool Wanted(const Download& download);
  void LookUp(const QString& server, const QString& host);
  // Qt's answer to a name lookup; `info` names the lookup by its id.
  void HostLookedUp(const QHostInfo& info);
  void EndLookup(int id, bool found);
  void LookedUp(const QString& server, bool found);
  void Pump(const QString& server);
  void Yield(const QString& server, int count);
  void Start(const QString& key, Download& download, const QString& server);
  void Read(QNetworkReply* reply, const QString& key);
  void Finish(QNetworkReply* reply, const QString& key, const QString& server);

  QNetworkAccessManager network_;
  QByteArray userAgent_;
  int deadlineMs_;
  int idleMs_;
  TileCache& cache_;
  QHash<QString, Download> downloads_;        // by key: waiting or running
  QHash<QString, QQueue<QString>> waiting_;   // keys by server, in order asked
  QHash<QString, int> running_;               // downloads by server
  QHash<QString, Lookup> lookups_;            // https servers by server
  QHash<int, PendingLookup> pendingLookups_;  // by Qt's lookup id
  qint64 buffered_ = 0;
  qint64 mostBuffered_ = 0;
};

}  // namespace tabletmap
