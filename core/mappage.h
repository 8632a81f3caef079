// The map data record and the builder of the map page's exact text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tabletmap {

// Map data record; all texts are Windows-1251.
struct tdata {
  std::int32_t Zoom = 0;
  std::string Title;
  std::string Center;  // "latitude,longitude"
  std::string Note;
  std::string Link;
};

// Where the page's script comes from. Defaults are the compiled-in settings.
struct MapScriptSource {
  std::string apiKey;
  std::string scriptBase;  // scheme and host, no path, no final "/"
};
[[nodiscard]] MapScriptSource DefaultMapScriptSource();

// The complete page: 54 lines, each ended by a single carriage return.
[[nodiscard]] std::string BuildMapPage(const tdata& record, std::int32_t width,
                                       std::int32_t height);
[[nodiscard]] std::string BuildMapPage(const tdata& record, std::int32_t width, std::int32_t height,
                                       const MapScriptSource& source);

}  // namespace tabletmap
