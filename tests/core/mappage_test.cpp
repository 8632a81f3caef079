// The map page's exact bytes, against a page written by hand from the template.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <tabletmap/settings.h>

#include "core/mappage.h"
#include "examplepage.h"

namespace tabletmap {
namespace {

// A fixed script source, so the page's bytes depend on nothing the build's settings hold; the last
// test checks the build's own source separately.
const MapScriptSource Source{
    "KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK-_0123456789012345678901234567890123456789x",
    "http://127.0.0.1:8080"};

// Opened in binary mode so the fixture's carriage returns arrive unchanged; a missing file yields
// an empty string, not an error, which the size assertions below then catch.
std::string ReadFixture(const std::string& name) {
  std::ifstream file(std::string(TABLETMAP_MAP_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Lines of a page whose every line ends with CR, without the CRs.
std::vector<std::string> SplitAtCr(const std::string& page) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  // Each search starts just past the previous CR. For example, "a\rb\r" finds CRs at 1 and 3,
  // gives {"a", "b"}, and leaves start at 4, the page's size.
  for (auto end = page.find('\r'); end != std::string::npos; end = page.find('\r', start)) {
    lines.push_back(page.substr(start, end - start));
    start = end + 1;
  }
  // Non-fatal, so the lines found are still returned; text after the last CR is reported but not
  // returned as a line.
  EXPECT_EQ(start, page.size()) << "text after the last carriage return";
  return lines;
}

TEST(MapPage, ExampleRecordGivesTheHandWrittenPageByteForByte) {
  const std::string expected = ReadFixture("page_55.75_37.61_z19.html");
  // Stops the test early, so a missing or altered fixture gets this clear message instead of a
  // diff of a 2,190-byte page.
  ASSERT_EQ(expected.size(), 2190U) << "fixture missing or altered";

  // 647 by 327 is the size the client tests expect from a 667 by 357 browser less the margins.
  const std::string page = BuildMapPage(test::ExamplePageData(), 647, 327, Source);

  EXPECT_EQ(page, expected);
  EXPECT_EQ(page.find('\n'), std::string::npos) << "the page has no line feeds";
  // With no line feeds, splitting at CR gives every line; the fixture has 54 of them.
  EXPECT_EQ(SplitAtCr(page).size(), 54U);
  EXPECT_TRUE(page.ends_with("</html>\r"));
}

TEST(MapPage, ValuesChangeOnlyTheirOwnLines) {
  struct Case {
    const char* name;
    MapPageData data;
    std::int32_t width;
    std::int32_t height;
    // The map's ordering keeps the replacements in line order; the line numbers must stay within
    // the fixture's 54 lines.
    std::map<int, std::string> changedLines;  // line number (from 1) -> text
  };
  // Each case starts from a fresh copy of the example data and applies only its own change, so any
  // other difference in the page is a failure.
  const auto with = [](auto change) {
    MapPageData data = test::ExamplePageData();
    change(data);
    return data;
  };
  // Every line not listed in a case must match the fixture byte for byte; a value that leaked into
  // another line would fail the case.
  const std::vector<Case> cases = {
      {"zoom -1 (typed scale text)",
       with([](MapPageData& r) { r.zoom = -1; }),
       647,
       327,
       {{14, "map.setCenter(new GLatLng(55.75,37.61),-1,G_HYBRID_MAP);"}}},
      {"browser smaller than the margins",
       test::ExamplePageData(),
       -20,
       -1,
       {{52, "<div id=\"map_canvas\" style=\"width: -20px; height: -1px\"></div>"}}},
      {"extreme sizes",
       test::ExamplePageData(),
       INT32_MIN,
       INT32_MAX,
       {{52,
         "<div id=\"map_canvas\" style=\"width: -2147483648px; height: 2147483647px\"></div>"}}},
      {"empty centre",
       with([](MapPageData& r) { r.center.clear(); }),
       647,
       327,
       {{14, "map.setCenter(new GLatLng(),19,G_HYBRID_MAP);"},
        {17, "var marker_point = new GLatLng();"},
        {18, "var marker = new GMarker(marker_point, {title:\"GPS: \"});"},
        {22, "'GPS: <br />'+"}}},
      {"negative coordinates and zoom 0",
       with([](MapPageData& r) {
         // The sign of each number stays as given, and zoom 0 is written as 0 rather than dropped.
         r.center = "-33.86,-151.2";
         r.zoom = 0;
       }),
       647,
       327,
       {{14, "map.setCenter(new GLatLng(-33.86,-151.2),0,G_HYBRID_MAP);"},
        {17, "var marker_point = new GLatLng(-33.86,-151.2);"},
        {18, "var marker = new GMarker(marker_point, {title:\"GPS: -33.86,-151.2\"});"},
        {22, "'GPS: -33.86,-151.2<br />'+"}}},
      // A leading zero would make the script read an octal literal or fail;
      // the centre is written as the same numbers without it.
      {"leading zeros dropped from both numbers",
       with([](MapPageData& r) { r.center = "-007.5,037.61"; }),
       647,
       327,
       {{14, "map.setCenter(new GLatLng(-7.5,37.61),19,G_HYBRID_MAP);"},
        {17, "var marker_point = new GLatLng(-7.5,37.61);"},
        {18, "var marker = new GMarker(marker_point, {title:\"GPS: -7.5,37.61\"});"},
        {22, "'GPS: -7.5,37.61<br />'+"}}},
      {"only zeros before the point keep one",
       with([](MapPageData& r) { r.center = "00.5,-000.000"; }),
       647,
       327,
       {{14, "map.setCenter(new GLatLng(0.5,-0.000),19,G_HYBRID_MAP);"},
        {17, "var marker_point = new GLatLng(0.5,-0.000);"},
        {18, "var marker = new GMarker(marker_point, {title:\"GPS: 0.5,-0.000\"});"},
        {22, "'GPS: 0.5,-0.000<br />'+"}}},
      {"numbers without leading zeros unchanged",
       with([](MapPageData& r) { r.center = "0.05,-0.13"; }),
       647,
       327,
       {{14, "map.setCenter(new GLatLng(0.05,-0.13),19,G_HYBRID_MAP);"},
        {17, "var marker_point = new GLatLng(0.05,-0.13);"},
        {18, "var marker = new GMarker(marker_point, {title:\"GPS: 0.05,-0.13\"});"},
        {22, "'GPS: 0.05,-0.13<br />'+"}}},
      // Fields go in as they are: no escaping, Windows-1251 bytes untouched.
      {"fields inserted unescaped",
       with([](MapPageData& r) {
         // The quotes, ampersand and angle brackets are checked to appear in the info-window
         // script exactly as given.
         r.title = "<b>\xcf\xf0\xe8\xe2\xe5\xf2</b> & \"x\"";  // Привет
         r.note.clear();
         r.link = "http://a/?b=1&c=2";
       }),
       647,
       327,
       {{20, "marker.openInfoWindowHtml('<b>\xcf\xf0\xe8\xe2\xe5\xf2</b> & \"x\"<br />'+"},
        {21, "'<br />'+"},
        {23, "'http://a/?b=1&c=2<br />'"}}},
  };

  // The expected pages are built from the same fixture as the first test, so both tests agree on
  // the unchanged lines.
  const std::vector<std::string> example = SplitAtCr(ReadFixture("page_55.75_37.61_z19.html"));
  ASSERT_EQ(example.size(), 54U);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected = example;
    for (const auto& [line, text] : c.changedLines) {
      // changedLines counts lines from 1; the vector counts them from 0.
      expected[line - 1] = text;
    }
    // Comparing vectors of lines lets a failure show which line differs, rather than one long
    // string.
    EXPECT_EQ(SplitAtCr(BuildMapPage(c.data, c.width, c.height, Source)), expected);
  }
}

// Unlike the tests above, this page uses the build's settings, so only the script line is checked.
TEST(MapPage, DefaultScriptSourceIsTheBuildsSettings) {
  const MapScriptSource source = DefaultMapScriptSource();
  EXPECT_EQ(source.apiKey, settings::MapApiKey);
  EXPECT_EQ(source.scriptBase, settings::MapScriptBase);

  const std::vector<std::string> lines =
      SplitAtCr(BuildMapPage(test::ExamplePageData(), 647, 327, source));
  ASSERT_EQ(lines.size(), 54U);
  // The tag continues on the next line, so the sixth line ends at the URL's closing quote; the
  // ampersands in the URL are written as "&amp;".
  EXPECT_EQ(lines[5], "<script src=\"" + std::string(settings::MapScriptBase) +
                          "/maps?file=api&amp;v=2&amp;key=" + std::string(settings::MapApiKey) +
                          "\"");
}

}  // namespace
}  // namespace tabletmap
