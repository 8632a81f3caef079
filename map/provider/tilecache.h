// The built-in provider's memory cache of map tiles: bounded in bytes,
// least recently used first out, each tile kept only while its server says
// it is fresh; decoded pictures share its bound.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QString>

#include <list>
#include <optional>

#include "map/provider/tile.h"

namespace tabletmap {

// Until when a response may be reused, from its Cache-Control, Expires and
// Date headers (empty when absent), received at `now`: nullopt when it must
// not be kept (no-store, no-cache, max-age=0 or an Expires in the past). A
// response that says nothing is kept for an hour, and none for more than a
// year, however far off its server puts its end.
[[nodiscard]] std::optional<QDateTime> FreshUntil(const QByteArray& cacheControl,
                                                  const QByteArray& expires, const QByteArray& date,
                                                  const QDateTime& now);

class TileCache {
 public:
  explicit TileCache(qint64 capacityBytes) : capacity_(capacityBytes) {}

  // What an entry counts against the capacity: its key, its tile, and the
  // memory every entry costs besides (its nodes and its allocations' headers).
  [[nodiscard]] static qint64 EntryBytes(const QString& key, const Tile& tile);
  // A decoded picture counts 4 bytes a pixel, whatever its format.
  [[nodiscard]] static qint64 EntryBytes(const QString& key, const QImage& picture);

  // Keeps a tile until `freshUntil`; an entry larger than the whole cache is
  // not kept. Older tiles leave, least recently used first, to make room.
  void Insert(const QString& key, Tile tile, const QDateTime& freshUntil);
  // The tile, if kept and still fresh at `now`; a stale one is dropped.
  [[nodiscard]] std::optional<Tile> Find(const QString& key, const QDateTime& now);

  // The same for a decoded picture (a map package's tile that deeper tiles
  // are cut from), under keys of its own.
  void InsertPicture(const QString& key, QImage picture, const QDateTime& freshUntil);
  [[nodiscard]] std::optional<QImage> FindPicture(const QString& key, const QDateTime& now);

  // The entries' bytes, as EntryBytes counts them.
  [[nodiscard]] qint64 SizeBytes() const { return size_; }
  [[nodiscard]] qint64 CapacityBytes() const { return capacity_; }

 private:
  struct Entry {
    QString key;
    Tile tile;
    QImage picture;
    QDateTime freshUntil;
    qint64 bytes;  // EntryBytes of key and tile or picture
  };
  using Entries = std::list<Entry>;  // most recently used first

  void Insert(Entry entry);
  // The entry, if kept and still fresh at `now`, made the most recently used.
  [[nodiscard]] const Entry* Fresh(const QString& key, const QDateTime& now);
  void Erase(Entries::iterator entry);

  qint64 capacity_;
  qint64 size_ = 0;
  Entries entries_;
  QHash<QString, Entries::iterator> index_;
};

}  // namespace tabletmap
