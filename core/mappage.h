// The map data record and the builder of the map page's exact text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tabletmap {

// What one map page shows; all texts are Windows-1251.
struct MapPageData {
  std::int32_t zoom = 0;  // 0 (whole world) upward; -1 when no scale item is selected
  std::string title;      // first line of the bubble
  std::string center;     // "latitude,longitude", each a decimal number
  std::string note;       // second line of the bubble
  std::string link;       // last line of the bubble: a web address as text
};

// Where the page's script comes from. Defaults are the compiled-in settings.
struct MapScriptSource {
  std::string apiKey;
  std::string scriptBase;  // scheme and host, no path, no final "/"
};
[[nodiscard]] MapScriptSource DefaultMapScriptSource();

// The complete page for a map of width x height pixels: 54 lines, each ended
// by a single carriage return.
[[nodiscard]] std::string BuildMapPage(const MapPageData& data, std::int32_t width,
                                       std::int32_t height, const MapScriptSource& source);

}  // namespace tabletmap
