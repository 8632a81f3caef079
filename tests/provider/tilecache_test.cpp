// The built-in provider's tile cache: how long the servers' headers let a
// tile be kept, and the cache's bound in bytes.
#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <optional>

#include "map/provider/tilecache.h"

namespace tabletmap::test {
namespace {

const QDateTime Now(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
constexpr qint64 Year = qint64{365} * 24 * 3600;

TEST(FreshUntil, FollowsTheServersHeaders) {
  const struct {
    const char* cacheControl;
    const char* expires;
    const char* date;
    qint64 seconds;  // fresh for; -1: not kept
  } rows[] = {
      {"max-age=600", "", "", 600},
      {"public, max-age=86400", "", "", 86400},
      {"Max-Age=60, must-revalidate", "", "", 60},
      {"no-store", "", "", -1},
      {"max-age=600, no-cache", "", "", -1},
      {"max-age=0", "", "", -1},
      {"max-age=junk", "", "", -1},
      // max-age wins over Expires.
      {"max-age=30", "Sun, 01 Mar 2026 13:00:00 GMT", "", 30},
      {"", "Sun, 01 Mar 2026 13:00:00 GMT", "", 3600},
      // Expires counts from the server's clock.
      {"", "Sun, 01 Mar 2026 13:00:00 GMT", "Sun, 01 Mar 2026 12:50:00 GMT", 600},
      {"", "Sun, 01 Mar 2026 11:00:00 GMT", "", -1},
      {"", "0", "", -1},
      // A year at most, however long the server allows, and where its
      // number overflows any counter.
      {"max-age=31536001", "", "", Year},
      {"max-age=9223372036854775", "", "", Year},
      {"max-age=9223372036854775807", "", "", Year},
      {"max-age=99999999999999999999999999999999", "", "", Year},
      {"", "Fri, 31 Dec 9999 23:59:59 GMT", "", Year},
      {"max-age=-5", "", "", -1},
      {"max-age=1e9", "", "", -1},
      // Nothing said: an hour.
      {"", "", "", 3600},
      {"public", "", "", 3600},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.cacheControl) + " | " + row.expires + " | " + row.date);
    const std::optional<QDateTime> until = FreshUntil(
        QByteArray(row.cacheControl), QByteArray(row.expires), QByteArray(row.date), Now);
    if (row.seconds < 0) {
      EXPECT_FALSE(until.has_value());
    } else {
      ASSERT_TRUE(until.has_value());
      EXPECT_EQ(Now.secsTo(*until), row.seconds);
    }
  }
}

Tile TileOf(qsizetype bytes) { return Tile{QByteArray(bytes, 'x'), QByteArray()}; }

TEST(TileCache, KeepsFreshTilesWithinItsBoundLeastRecentlyUsedOutFirst) {
  // Keys of one character: an entry of a 100-byte tile costs `unit`.
  const qint64 unit = TileCache::EntryBytes(QStringLiteral("a"), TileOf(100));
  const qint64 overhead = unit - 100;  // key and fixed cost
  TileCache cache(3 * unit);
  const QDateTime later = Now.addSecs(600);
  cache.Insert(QStringLiteral("a"), TileOf(100), later);
  cache.Insert(QStringLiteral("b"), TileOf(100), later);
  cache.Insert(QStringLiteral("c"), TileOf(100), later);
  EXPECT_EQ(cache.SizeBytes(), 3 * unit);
  // a is used, so b is the least recently used when d needs room.
  ASSERT_TRUE(cache.Find(QStringLiteral("a"), Now).has_value());
  cache.Insert(QStringLiteral("d"), TileOf(100), later);
  EXPECT_TRUE(cache.Find(QStringLiteral("a"), Now).has_value());
  EXPECT_FALSE(cache.Find(QStringLiteral("b"), Now).has_value());
  EXPECT_TRUE(cache.Find(QStringLiteral("c"), Now).has_value());
  EXPECT_TRUE(cache.Find(QStringLiteral("d"), Now).has_value());
  EXPECT_LE(cache.SizeBytes(), cache.CapacityBytes());

  // An entry larger than the whole cache is not kept and drops nothing.
  cache.Insert(QStringLiteral("h"), TileOf(3 * unit - overhead + 1), later);
  EXPECT_FALSE(cache.Find(QStringLiteral("h"), Now).has_value());
  EXPECT_EQ(cache.SizeBytes(), 3 * unit);

  // Replacing a tile counts its new size only.
  cache.Insert(QStringLiteral("a"), TileOf(50), later);
  EXPECT_EQ(cache.SizeBytes(), 3 * unit - 50);
  EXPECT_EQ(cache.Find(QStringLiteral("a"), Now)->body.size(), 50);

  // An entry of exactly the capacity is kept, and makes room for itself.
  cache.Insert(QStringLiteral("f"), TileOf(3 * unit - overhead), later);
  EXPECT_TRUE(cache.Find(QStringLiteral("f"), Now).has_value());
  EXPECT_FALSE(cache.Find(QStringLiteral("a"), Now).has_value());
  EXPECT_EQ(cache.SizeBytes(), 3 * unit);
}

// The heap in use, as glibc counts it.
qint64 HeapInUse() {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<qint64>(heap.uordblks) + static_cast<qint64>(heap.hblkhd);
}

// Tiles of a few bytes under long addresses, the most entries a budget can
// hold: the heap they take stays within the cache's capacity, so the
// program's budget bounds its memory however small the tiles.
TEST(TileCache, ManyTinyTilesStayWithinTheBoundInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps the heap, which glibc does not count";
#endif
  constexpr qint64 Capacity = qint64{1} << 20;
  const QDateTime later = Now.addSecs(600);
  const qint64 before = HeapInUse();
  TileCache cache(Capacity);
  for (int i = 0; i < 40000; ++i) {
    // An address as the fetcher keys its tiles by, and a tile the size of
    // a 1 x 1 PNG.
    const QString key = QStringLiteral("https://tile.example.org/street/19/%1/%2.png")
                            .arg(316000 + i)
                            .arg(164000 + i / 7);
    cache.Insert(key, Tile{QByteArray(67, 'p'), QByteArray("image/png")}, later);
  }
  const qint64 held = HeapInUse() - before;
  EXPECT_LE(cache.SizeBytes(), Capacity);
  std::printf("[ heap     ] 40000 tiny tiles into %lld B: counted %lld B, heap %lld B\n",
              static_cast<long long>(Capacity), static_cast<long long>(cache.SizeBytes()),
              static_cast<long long>(held));
  EXPECT_LE(held, Capacity);
}

// A map package's covering tile, kept decoded, shares the tiles' bound,
// counted at 4 bytes a pixel whatever its format: a 1-bit picture of 1024
// pixels a side counts 4 MiB, where its pixels take 128 KiB.
TEST(TileCache, DecodedPicturesCountFourBytesAPixelWithinTheSameBound) {
  const QString key = QStringLiteral("package:a.mbtiles:14/1/2");
  QImage mono(1024, 1024, QImage::Format_Mono);
  mono.fill(1);
  const qint64 pictureBytes = TileCache::EntryBytes(key, mono);
  EXPECT_GE(pictureBytes, qint64{4} * 1024 * 1024);
  EXPECT_LT(pictureBytes, qint64{4} * 1024 * 1024 + 1024);

  const Tile tile{QByteArray(1000, 't'), "image/png"};
  const QString tileKey = QStringLiteral("https://a.example/1/2/3.png");
  TileCache cache(pictureBytes + TileCache::EntryBytes(tileKey, tile) - 1);
  cache.Insert(tileKey, tile, Now.addSecs(600));
  cache.InsertPicture(key, mono, Now.addSecs(Year));
  // No room for both: the tile, least recently used, went.
  EXPECT_FALSE(cache.Find(tileKey, Now).has_value());
  ASSERT_TRUE(cache.FindPicture(key, Now).has_value());
  EXPECT_EQ(cache.FindPicture(key, Now)->size(), mono.size());
  EXPECT_EQ(cache.SizeBytes(), pictureBytes);
  // A picture is no tile, nor a tile a picture.
  EXPECT_FALSE(cache.Find(key, Now).has_value());
  cache.Insert(tileKey, tile, Now.addSecs(600));
  EXPECT_FALSE(cache.FindPicture(tileKey, Now).has_value());
  EXPECT_LE(cache.SizeBytes(), cache.CapacityBytes());
}

TEST(TileCache, DropsATileOnceItIsStale) {
  TileCache cache(1000);
  cache.Insert(QStringLiteral("a"), TileOf(10), Now.addSecs(60));
  EXPECT_TRUE(cache.Find(QStringLiteral("a"), Now.addSecs(59)).has_value());
  EXPECT_FALSE(cache.Find(QStringLiteral("a"), Now.addSecs(60)).has_value());
  EXPECT_EQ(cache.SizeBytes(), 0);
}

}  // namespace
}  // namespace tabletmap::test
