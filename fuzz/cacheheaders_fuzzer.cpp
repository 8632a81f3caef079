// Fuzz target: the tile cache's reading of a tile server's cache headers.
// The input is Cache-Control, Expires and Date, separated by line feeds. How
// long a tile may be kept agrees with an independent reading of the
// directives, never runs past a year, and the cache keeps the tile exactly
// that long.
#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "check.h"
#include "map/provider/tilecache.h"

namespace {

using tabletmap::FreshUntil;
using tabletmap::Tile;
using tabletmap::TileCache;
using tabletmap::fuzz::Require;

constexpr qint64 Year = qint64{365} * 24 * 3600;
constexpr qint64 Hour = 3600;

// What Cache-Control says on its own reading: kept for that many seconds
// (clamped to a year), not kept (0), or nothing said about the age.
struct Directives {
  bool forbids = false;
  std::optional<qint64> maxAge;
};

Directives ReadDirectives(const QByteArray& cacheControl) {
  Directives read;
  for (const QByteArray& part : cacheControl.split(',')) {
    const QByteArray directive = part.trimmed().toLower();
    if (directive == "no-store" || directive == "no-cache") {
      read.forbids = true;
    }
    if (directive.startsWith("max-age=")) {
      QByteArray value = directive.mid(8).trimmed();
      value.replace('"', "");
      bool digits = !value.isEmpty();
      for (const char c : value) {
        digits = digits && c >= '0' && c <= '9';
      }
      // Leading zeros aside, more than 8 digits is more than a year.
      while (value.size() > 1 && value.startsWith('0')) {
        value.remove(0, 1);
      }
      read.maxAge = !digits ? 0 : value.size() > 8 ? Year : std::min(value.toLongLong(), Year);
    }
  }
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QByteArrayList fields = input.split('\n');
  const QByteArray cacheControl = fields.value(0);
  const QByteArray expires = fields.value(1);
  const QByteArray date = fields.value(2);
  const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());

  const std::optional<QDateTime> until = FreshUntil(cacheControl, expires, date, now);
  if (until) {
    Require(until->isValid(), "an invalid expiry time");
    const qint64 seconds = now.secsTo(*until);
    Require(seconds > 0 && seconds <= Year, "kept for no time or for more than a year");
  }
  const Directives read = ReadDirectives(cacheControl);
  if (read.forbids) {
    Require(!until, "kept though no-store or no-cache forbids it");
  } else if (read.maxAge) {
    Require(*read.maxAge > 0 ? until && now.secsTo(*until) == *read.maxAge : !until,
            "max-age not followed");
  } else if (expires.isEmpty()) {
    Require(until && now.secsTo(*until) == Hour, "nothing said, yet not kept for an hour");
  }

  if (until) {
    const QString key = QStringLiteral("tile");
    const Tile tile{QByteArray(60, 'x'), QByteArray("abcd")};
    const qint64 capacity = TileCache::EntryBytes(key, tile);
    TileCache cache(capacity);
    cache.Insert(key, tile, *until);
    Require(cache.SizeBytes() == capacity, "a tile of the cache's whole capacity not kept");
    Require(cache.Find(key, now.addSecs(now.secsTo(*until) - 1)).has_value(),
            "a tile gone before its time");
    Require(!cache.Find(key, *until).has_value(), "a tile kept past its time");
    Require(cache.SizeBytes() == 0, "a stale tile still counted");
  }
  return 0;
}
