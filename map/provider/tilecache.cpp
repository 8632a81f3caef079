// The provider's tile cache and the reading of the servers' cache headers.
#include "map/provider/tilecache.h"

#include <QByteArrayList>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <utility>

namespace tabletmap {
namespace {

constexpr qint64 DefaultFreshSeconds = 3600;
// The heap an entry takes besides its key's characters and its tile's bytes:
// the list node holding the entry, the index's node and its share of the
// index's table, and the headers and rounding of the key's, body's and
// type's allocations. Measured at 314 to 321 bytes with glibc and Qt 6.4 on
// 64-bit Linux since an entry can hold a decoded picture (the test of tiny
// tiles prints it; the index's table varies with Qt's hash seed from run to
// run); rounded up with room, so that a cache of tiny tiles stays within its
// capacity in memory too.
constexpr qint64 EntryOverheadBytes = 352;
// The longest a tile is kept, however long its server allows: a program that
// runs for a year sees new tiles all the same, and no time added to `now`
// can leave QDateTime's range.
constexpr qint64 LongestFreshSeconds = qint64{365} * 24 * 3600;

// A delta-seconds value: digits only. One too large for the counter counts
// as the longest we keep, as caches must treat overflowing values.
std::optional<qint64> DeltaSeconds(const QByteArray& text) {
  if (text.isEmpty()) {
    return std::nullopt;
  }
  qint64 seconds = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') {
      return std::nullopt;
    }
    seconds = std::min(seconds * 10 + (digit - '0'), LongestFreshSeconds);
  }
  return seconds;
}

// An HTTP date (RFC 9110's preferred form, "Sun, 06 Nov 1994 08:49:37 GMT").
QDateTime ParseHttpDate(const QByteArray& text) {
  QDateTime parsed = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
  if (parsed.isValid()) {
    parsed.setTimeZone(QTimeZone::utc());
  }
  return parsed;
}

}  // namespace

std::optional<QDateTime> FreshUntil(const QByteArray& cacheControl, const QByteArray& expires,
                                    const QByteArray& date, const QDateTime& now) {
  std::optional<qint64> maxAge;
  for (const QByteArray& part : cacheControl.split(',')) {
    const QByteArray directive = part.trimmed().toLower();
    if (directive == "no-store" || directive == "no-cache") {
      return std::nullopt;
    }
    if (directive.startsWith("max-age=")) {
      maxAge = DeltaSeconds(directive.mid(8).trimmed().replace('"', "")).value_or(0);
    }
  }
  qint64 seconds = DefaultFreshSeconds;
  if (maxAge) {
    seconds = *maxAge;
  } else if (!expires.isEmpty()) {
    // Expires is counted from the server's clock where it gives one.
    const QDateTime until = ParseHttpDate(expires);
    const QDateTime serverNow = ParseHttpDate(date);
    seconds = until.isValid() ? (serverNow.isValid() ? serverNow : now).secsTo(until) : 0;
  }
  if (seconds <= 0) {
    return std::nullopt;
  }
  return now.addSecs(std::min(seconds, LongestFreshSeconds));
}

qint64 TileCache::EntryBytes(const QString& key, const Tile& tile) {
  return key.size() * qint64{sizeof(QChar)} + tile.body.size() + tile.mimeType.size() +
         EntryOverheadBytes;
}

qint64 TileCache::EntryBytes(const QString& key, const QImage& picture) {
  return key.size() * qint64{sizeof(QChar)} + qint64{picture.width()} * picture.height() * 4 +
         EntryOverheadBytes;
}

void TileCache::Insert(const QString& key, Tile tile, const QDateTime& freshUntil) {
  const qint64 bytes = EntryBytes(key, tile);
  Insert(Entry{key, std::move(tile), {}, freshUntil, bytes});
}

void TileCache::InsertPicture(const QString& key, QImage picture, const QDateTime& freshUntil) {
  const qint64 bytes = EntryBytes(key, picture);
  Insert(Entry{key, {}, std::move(picture), freshUntil, bytes});
}

void TileCache::Insert(Entry entry) {
  if (const auto found = index_.constFind(entry.key); found != index_.constEnd()) {
    Erase(found.value());
  }
  if (entry.bytes > capacity_) {
    return;
  }
  while (size_ + entry.bytes > capacity_ && !entries_.empty()) {
    Erase(std::prev(entries_.end()));
  }
  size_ += entry.bytes;
  entries_.push_front(std::move(entry));
  index_.insert(entries_.front().key, entries_.begin());
}

std::optional<Tile> TileCache::Find(const QString& key, const QDateTime& now) {
  const Entry* entry = Fresh(key, now);
  return entry != nullptr && entry->picture.isNull() ? std::optional<Tile>(entry->tile)
                                                     : std::nullopt;
}

std::optional<QImage> TileCache::FindPicture(const QString& key, const QDateTime& now) {
  const Entry* entry = Fresh(key, now);
  return entry != nullptr && !entry->picture.isNull() ? std::optional<QImage>(entry->picture)
                                                      : std::nullopt;
}

const TileCache::Entry* TileCache::Fresh(const QString& key, const QDateTime& now) {
  const auto found = index_.constFind(key);
  if (found == index_.constEnd()) {
    return nullptr;
  }
  const Entries::iterator entry = found.value();
  if (now >= entry->freshUntil) {
    Erase(entry);
    return nullptr;
  }
  entries_.splice(entries_.begin(), entries_, entry);
  return &*entry;
}

void TileCache::Erase(Entries::iterator entry) {
  size_ -= entry->bytes;
  index_.remove(entry->key);
  entries_.erase(entry);
}

}  // namespace tabletmap
