// Makes MBTiles map packages for tests and benchmarks with Qt SQL, in either
// layout in use, and small tile images with QImage.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace tabletmap::test {

enum class PackageLayout {
  Table,         // a plain tiles table
  Deduplicated,  // map and images tables behind a tiles view
  Statements,    // only what the contents' statements make
};

// One stored tile, with its row as the file stores it: counted from the south.
struct StoredTile {
  int zoom = 0;
  int column = 0;
  int row = 0;
  QByteArray data;
};

struct PackageContents {
  PackageLayout layout = PackageLayout::Table;
  std::vector<std::pair<QString, QString>> metadata;  // name, value
  std::vector<StoredTile> tiles;
  // Run after the layout's tables are made and before they are filled: the
  // tables and views of a package made by hand. Initialised, so that GCC
  // asks for it in no aggregate that leaves it out.
  QStringList statements{};  // NOLINT(readability-redundant-member-init)
  // Written in WAL mode, as some map programs leave their files: a reader
  // that may write beside it makes its -wal and -shm files there.
  bool wal = false;
};

// Writes a new package at `path`; false when Qt SQL could not.
[[nodiscard]] bool WritePackage(const QString& path, const PackageContents& contents);

// A PNG tile of one colour.
[[nodiscard]] QByteArray PngTile(QColor color, int side = 256);
// A PNG tile of four colours, one per quarter: north-west, north-east,
// south-west, south-east.
[[nodiscard]] QByteArray QuarteredPngTile(QColor northWest, QColor northEast, QColor southWest,
                                          QColor southEast, int side = 256);

// The tile column and row (from the north) at a place and zoom.
[[nodiscard]] std::pair<int, int> TileAt(double latitude, double longitude, int zoom);

}  // namespace tabletmap::test
