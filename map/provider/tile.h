// A map tile as the provider knows it everywhere: where it is on the web
// map's grid, its bytes and its type, and the one table of picture types a
// tile may have, known by their first bytes.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tabletmap {

// A tile of the web map's grid: zoom level, column, and row counted from the
// north, as the page asks for it.
struct TileAddress {
  int z = 0;
  int x = 0;
  int y = 0;

  bool operator==(const TileAddress&) const = default;
};

// The map's tile layers, in the order the page's layer control lists them.
enum class TileLayer { Street, Imagery, Labels };
inline constexpr std::size_t TileLayerCount = 3;
inline constexpr std::array<TileLayer, TileLayerCount> TileLayers{
    TileLayer::Street, TileLayer::Imagery, TileLayer::Labels};

// A layer's name in the tile path and in the page's configuration.
[[nodiscard]] constexpr std::string_view TileLayerName(TileLayer layer) {
  constexpr std::array<std::string_view, TileLayerCount> Names{"street", "imagery", "labels"};
  return Names.at(static_cast<std::size_t>(layer));
}

// The layer of a name, if any.
[[nodiscard]] constexpr std::optional<TileLayer> TileLayerNamed(std::string_view name) {
  for (const TileLayer layer : TileLayers) {
    if (TileLayerName(layer) == name) {
      return layer;
    }
  }
  return std::nullopt;
}

// One value for each tile layer, indexed by the layer.
template <typename T>
struct PerLayer {
  std::array<T, TileLayerCount> values{};

  [[nodiscard]] T& operator[](TileLayer layer) {
    return values.at(static_cast<std::size_t>(layer));
  }
  [[nodiscard]] const T& operator[](TileLayer layer) const {
    return values.at(static_cast<std::size_t>(layer));
  }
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
