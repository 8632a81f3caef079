// Fuzz target: the map page builder with arbitrary field texts, and the
// stream image the browser gets, of built pages and of arbitrary bytes.
//
// Input: zoom, width and height (4 bytes each), then title, note, link,
// latitude and longitude, separated by the bytes FF FF.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "core/mappage.h"
#include "net/protocol.h"
#include "pagecheck.h"

namespace {

using tabletmap::fuzz::Require;

std::int32_t Int32At(const std::uint8_t* data) {
  std::int32_t value = 0;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// The page's texts are one line of text each (the client's constants, a
// setting the configure step checks, the accepted numbers): line breaks and
// NUL, which ends the page the browser gets, become spaces.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n' || c == '\0') {
      c = ' ';
    }
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tabletmap::fuzz::CheckStreamImage(bytes);
  if (size < 12) {
    return 0;
  }
  const std::int32_t zoom = Int32At(data);
  const std::int32_t width = Int32At(data + 4);
  const std::int32_t height = Int32At(data + 8);
  std::vector<std::string_view> parts = tabletmap::fuzz::SplitParts(bytes.substr(12));
  parts.resize(5);

  tabletmap::MapPageData page;
  page.zoom = zoom;
  page.title = OneLine(parts[0]);
  page.note = OneLine(parts[1]);
  page.link = OneLine(parts[2]);
  const std::string latitude = OneLine(parts[3]);
  const std::string longitude = OneLine(parts[4]);
  page.center = latitude + "," + longitude;
  const tabletmap::MapScriptSource source{"key", "https://maps.example"};
  const std::string text = tabletmap::BuildMapPage(page, width, height, source);

  tabletmap::fuzz::CheckStreamImage(text);
  const std::vector<std::string_view> lines = tabletmap::fuzz::PageLinesOf(text);
  Require(lines.size() == tabletmap::fuzz::PageLines, "the page does not have 54 lines");
  Require(lines[19] == "marker.openInfoWindowHtml('" + page.title + "<br />'+",
          "line 20 does not hold the title");
  Require(lines[20] == "'" + page.note + "<br />'+", "line 21 does not hold the note");
  Require(lines[22] == "'" + page.link + "<br />'", "line 23 does not hold the link");
  if (tabletmap::IsDecimalNumber(latitude) && tabletmap::IsDecimalNumber(longitude)) {
    tabletmap::fuzz::CheckPage(text, latitude, longitude, zoom, width, height);
  }
  return 0;
}
