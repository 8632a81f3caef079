// A map tile as the provider knows it everywhere: where it is on the web
// map's grid, its bytes and its type, and the one table of picture types a
// tile may have, known by their first bytes.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <string_view>

namespace tabletmap {

// A tile of the web map's grid: zoom level, column, and row counted from the
// north, as the page asks for it.
struct TileAddress {
  int z = 0;
  int x = 0;
  int y = 0;
};

// A tile's picture and its MIME type, as the page gets it.
struct Tile {
  QByteArray body;
  QByteArray mimeType;
};

// Where a tile comes from: each picture type is taken from some of them.
enum class TileFrom { Package, Network };

// A picture type a tile may have, known by its first bytes. What else a file
// or a server holds (HTML, SVG with its scripts, anything mislabelled) never
// reaches the page.
struct ImageType {
  std::string_view mimeType;
  std::string_view qtFormat;  // Qt's name of the format, as a package's metadata names it
  std::string_view magic;     // at the start of the bytes
  qsizetype secondAt;         // where a second signature starts
  std::string_view second;    // the second signature; empty for none
  bool fromPackage;           // a map package's tiles may have it
  bool fromNetwork;           // a tile server's answers may have it

  [[nodiscard]] constexpr bool TakenFrom(TileFrom from) const {
    return from == TileFrom::Package ? fromPackage : fromNetwork;
  }
  // Whether `data` starts as a picture of this type does.
  [[nodiscard]] bool Starts(const QByteArray& data) const {
    const auto at = [&data](qsizetype offset, std::string_view bytes) {
      const auto length = static_cast<qsizetype>(bytes.size());
      return data.size() >= offset + length &&
             std::string_view(data.constData() + offset, bytes.size()) == bytes;
    };
    return at(0, magic) && at(secondAt, second);
  }
};

// Packages hold PNG, JPEG or WebP (what MBTiles names); servers may send GIF
// too, which the page's browser shows as it is.
inline constexpr std::array ImageTypes{
    ImageType{"image/png", "png", "\x89PNG\r\n\x1a\n", 0, "", true, true},
    ImageType{"image/jpeg", "jpg", "\xff\xd8\xff", 0, "", true, true},
    ImageType{"image/gif", "gif", "GIF8", 0, "", false, true},
    // RIFF, the size of the rest, then WEBP.
    ImageType{"image/webp", "webp", "RIFF", 8, "WEBP", true, true},
};

// The type whose first bytes `data` starts with, among those taken from
// `from`; nullptr for none.
[[nodiscard]] inline const ImageType* ImageTypeOf(const QByteArray& data, TileFrom from) {
  for (const ImageType& type : ImageTypes) {
    if (type.TakenFrom(from) && type.Starts(data)) {
      return &type;
    }
  }
  return nullptr;
}

// The type of MIME type `mimeType` taken from `from`; nullptr for none.
[[nodiscard]] inline const ImageType* ImageTypeNamed(const QByteArray& mimeType, TileFrom from) {
  for (const ImageType& type : ImageTypes) {
    if (type.TakenFrom(from) &&
        mimeType ==
            QByteArray(type.mimeType.data(), static_cast<qsizetype>(type.mimeType.size()))) {
      return &type;
    }
  }
  return nullptr;
}

}  // namespace tabletmap
