// Builds the map page's text from what the page shows and the map's size.
#include "core/mappage.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <tabletmap/settings.h>

namespace tabletmap {
namespace {

// The XHTML 1.0 Strict document type's system identifier and the XHTML namespace.
constexpr std::string_view StrictDtd = "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd";
constexpr std::string_view XhtmlNamespace = "http://www.w3.org/1999/xhtml";

// The Cyrillic words of the page, as Windows-1251 bytes: the page is in the
// client's code page, whatever the source file's encoding is.
constexpr std::string_view Name =
    "\xcd\xe0\xe8\xec\xe5\xed\xee\xe2\xe0\xed\xe8\xe5";       // Наименование
constexpr std::string_view Address = "\xc0\xe4\xf0\xe5\xf1";  // Адрес
constexpr std::string_view Type = "\xd2\xe8\xef";             // Тип
constexpr std::string_view Save = "\xd1\xee\xf5\xf0\xe0\xed\xe8\xf2\xfc";  // Сохранить
constexpr std::string_view Latitude = "\xd8\xe8\xf0\xee\xf2\xe0";          // Широта
constexpr std::string_view Longitude = "\xc4\xee\xeb\xe3\xee\xf2\xe0";     // Долгота

// Appends the pieces of one line and ends it with a single carriage return:
// the page has no line feeds at all.
class PageWriter {
 public:
  template <typename... Pieces>
  void Line(const Pieces&... pieces) {
    (text_.append(pieces), ...);
    text_.push_back('\r');
  }
  [[nodiscard]] std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

bool IsDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number as a script reads it: without the redundant leading zeros
// of its whole part ("037.61" -> "37.61", "-007.5" -> "-7.5", "00.5" -> "0.5"),
// since a leading zero makes a script read a legacy octal literal or fail.
// Any other text is left as it is.
std::string ScriptNumber(std::string_view number) {
  const std::size_t sign = number.starts_with('-') ? 1 : 0;
  const std::size_t point = std::min(number.find('.'), number.size());
  const std::string_view whole = number.substr(sign, point - sign);
  const std::string_view fraction = number.substr(std::min(point + 1, number.size()));
  if (!IsDigits(whole) || (point < number.size() && !IsDigits(fraction))) {
    return std::string(number);
  }
  const std::size_t zeros = std::min(whole.find_first_not_of('0'), whole.size() - 1);
  std::string result(number);
  result.erase(sign, zeros);
  return result;
}

// The centre "latitude,longitude" with each number in its script form.
std::string ScriptCenter(std::string_view center) {
  const std::size_t comma = center.find(',');
  if (comma == std::string_view::npos) {
    return ScriptNumber(center);
  }
  return ScriptNumber(center.substr(0, comma)) + "," + ScriptNumber(center.substr(comma + 1));
}

}  // namespace

MapScriptSource DefaultMapScriptSource() {
  return MapScriptSource{std::string(settings::MapApiKey), std::string(settings::MapScriptBase)};
}

std::string BuildMapPage(const MapPageData& data, std::int32_t width, std::int32_t height,
                         const MapScriptSource& source) {
  const std::string zoom = std::to_string(data.zoom);
  const std::string widthText = std::to_string(width);
  const std::string heightText = std::to_string(height);
  const std::string center = ScriptCenter(data.center);

  PageWriter page;
  page.Line("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\"", StrictDtd, "\">");
  page.Line("<html xmlns=\"", XhtmlNamespace, "\" xmlns:v=\"urn:schemas-microsoft-com:vml\">");
  page.Line("<head>");
  page.Line("<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>");
  page.Line("<title>Google Maps JavaScript API Example: Simple Map</title>");
  page.Line("<script src=\"", source.scriptBase, "/maps?file=api&amp;v=2&amp;key=", source.apiKey,
            "\"");
  page.Line("type=\"text/javascript\"></script>");
  page.Line("<script type=\"text/javascript\">");
  page.Line("var map;");
  page.Line("var geocoder = new GClientGeocoder();");
  page.Line("function initialize() {");
  page.Line("if (GBrowserIsCompatible()) {");
  page.Line("map = new GMap2(document.getElementById(\"map_canvas\"));");
  page.Line("map.setCenter(new GLatLng(", center, "),", zoom, ",G_HYBRID_MAP);");
  page.Line("map.addControl(new GLargeMapControl());");
  page.Line("map.addControl(new GMapTypeControl());");
  page.Line("var marker_point = new GLatLng(", center, ");");
  page.Line("var marker = new GMarker(marker_point, {title:\"GPS: ", center, "\"});");
  page.Line("map.addOverlay(marker);");
  page.Line("marker.openInfoWindowHtml('", data.title, "<br />'+");
  page.Line("'", data.note, "<br />'+");
  page.Line("'GPS: ", center, "<br />'+");
  page.Line("'", data.link, "<br />'");
  page.Line(");");
  page.Line("GEvent.addListener(map, \"click\", function(overlay, latlng) {");
  page.Line("if (latlng) {");
  page.Line("marker = new GMarker(latlng, {draggable:true});");
  page.Line("GEvent.addListener(marker, \"click\", function() {");
  page.Line("var html = \"<table>\" +");
  page.Line("\"<tr><td>", Name, ":</td> <td><input type='text' id='name'/> </td> </tr>\" +");
  page.Line("\"<tr><td>", Address, ":</td> <td><input type='text' id='address'/></td> </tr>\" +");
  page.Line("\"<tr><td>", Type, ":</td></tr>\" +");
  page.Line("\"<tr><td></td><td><input type='button' value='", Save,
            "' onclick='SaveData()'/></td></tr></form>\";");
  page.Line("marker.openInfoWindow(html);");
  page.Line("});");
  page.Line("map.addOverlay(marker);");
  page.Line("}");
  page.Line("});");
  page.Line("}}");
  page.Line("function addAdr(response) {");
  page.Line("place = response.Placemark[0];");
  page.Line("point = new GLatLng(place.Point.coordinates[1],place.Point.coordinates[0]);");
  page.Line("marker = new GMarker(point);");
  page.Line("map.addOverlay(marker);");
  page.Line("marker.openInfoWindowHtml(place.address + '<br />' +");
  page.Line("'", Latitude, ": ' + place.Point.coordinates[1] + '<br />' +");
  page.Line("'", Longitude, ": ' + place.Point.coordinates[0]);");
  page.Line("}");
  page.Line("</script>");
  page.Line("</head>");
  page.Line("<body onload=\"initialize()\" onunload=\"GUnload()\" scroll=no>");
  page.Line("<div id=\"map_canvas\" style=\"width: ", widthText, "px; height: ", heightText,
            "px\"></div>");
  page.Line("</body>");
  page.Line("</html>");
  return page.Take();
}

}  // namespace tabletmap
