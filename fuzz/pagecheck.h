// Checks of a built map page and of its stream image, shared by the targets
// that build pages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "core/pageloader.h"

namespace tabletmap::fuzz {

inline constexpr std::size_t PageLines = 54;

// A decimal number as the page's script must read it: the whole part without
// its redundant leading zeros ("-007.50" -> "-7.50").
inline std::string WithoutLeadingZeros(std::string_view number) {
  std::string result;
  std::size_t at = 0;
  if (!number.empty() && number[0] == '-') {
    result += '-';
    at = 1;
  }
  while (at + 1 < number.size() && number[at] == '0' && number[at + 1] >= '0' &&
         number[at + 1] <= '9') {
    ++at;
  }
  result += number.substr(at);
  return result;
}

// Every line of `page` with its line end, as the browser gets them: CR, LF and
// CR LF each end one line, a last line without an end gets one, and the page
// stops at its first NUL. Written byte by byte, apart from StreamImage.
inline std::string ReferenceStreamImage(std::string_view page) {
  page = page.substr(0, page.find('\0'));
  std::string image;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\r') {
      image += "\r\n";
      if (i + 1 < page.size() && page[i + 1] == '\n') {
        ++i;
      }
    } else if (page[i] == '\n') {
      image += "\r\n";
    } else {
      image += page[i];
    }
  }
  if (!page.empty() && page.back() != '\r' && page.back() != '\n') {
    image += "\r\n";
  }
  return image;
}

// The stream image of any bytes: the reference's bytes, CR LF line ends only, no NUL.
inline void CheckStreamImage(std::string_view page) {
  const std::string image = StreamImage(page);
  Require(image == ReferenceStreamImage(page), "stream image differs from its reference");
  Require(image.find('\0') == std::string::npos, "stream image holds a NUL");
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (image[i] == '\r') {
      Require(i + 1 < image.size() && image[i + 1] == '\n', "stream image has a CR without LF");
    } else if (image[i] == '\n') {
      Require(i > 0 && image[i - 1] == '\r', "stream image has an LF without CR");
    }
  }
  Require(image.empty() || image.ends_with("\r\n"), "stream image does not end with CR LF");
}

inline std::vector<std::string_view> PageLinesOf(std::string_view page) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = page.find('\r'); end != std::string_view::npos;
       end = page.find('\r', start)) {
    lines.push_back(page.substr(start, end - start));
    start = end + 1;
  }
  Require(start == page.size(), "the page's last line has no CR");
  return lines;
}

// A page built for one-line texts: 54 lines, each ended by one CR and no LF;
// the centre as the script reads `latitude` and `longitude`, made of digits,
// minus, point and comma only, wherever the page writes it; the zoom and the
// map's size where they belong. Its stream image is checked too.
inline void CheckPage(std::string_view page, std::string_view latitude, std::string_view longitude,
                      std::int32_t zoom, std::int32_t width, std::int32_t height) {
  Require(page.find('\n') == std::string_view::npos, "the page holds an LF");
  const std::vector<std::string_view> lines = PageLinesOf(page);
  Require(lines.size() == PageLines, "the page does not have 54 lines");

  const std::string center = WithoutLeadingZeros(latitude) + "," + WithoutLeadingZeros(longitude);
  Require(std::ranges::all_of(
              center,
              [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ','; }),
          "the centre holds other characters than digits, minus, point and comma");
  const std::string zoomText = std::to_string(zoom);
  Require(lines[13] == "map.setCenter(new GLatLng(" + center + ")," + zoomText + ",G_HYBRID_MAP);",
          "line 14 does not centre the map on the position");
  Require(lines[16] == "var marker_point = new GLatLng(" + center + ");",
          "line 17 does not place the marker on the position");
  Require(lines[17] == "var marker = new GMarker(marker_point, {title:\"GPS: " + center + "\"});",
          "line 18 does not title the marker with the position");
  Require(lines[21] == "'GPS: " + center + "<br />'+", "line 22 does not show the position");
  Require(lines[51] == "<div id=\"map_canvas\" style=\"width: " + std::to_string(width) +
                           "px; height: " + std::to_string(height) + "px\"></div>",
          "line 52 does not give the map's size");
  Require(lines[53] == "</html>", "line 54 is not the end of the document");

  CheckStreamImage(page);
  const std::string image = StreamImage(page);
  Require(static_cast<std::size_t>(std::ranges::count(image, '\n')) == PageLines,
          "the stream image does not have 54 lines");
}

}  // namespace tabletmap::fuzz
