// The poll cycle's rules without a window: what each received text changes,
// the countdown, when the map is due and what the map record then holds.
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "ui/pollcycle.h"

namespace tabletmap {
namespace {

const MapScriptSource Script{std::string(86, 'k'), "http://127.0.0.1:8000"};

struct Step {
  const char* received;
  std::optional<std::string> echo;
  std::optional<std::string> latitudeLine;
  std::optional<std::string> longitudeLine;
  std::optional<std::string> countdown;
  bool refresh;
  const char* latitude;  // LatitudeText afterwards
  const char* longitude;
  int counter;  // RefreshCounter afterwards
};

const std::nullopt_t no = std::nullopt;

void Expect(PollCycle& cycle, const Step& step) {
  SCOPED_TRACE(std::string("received \"") + step.received + "\"");
  const TickUpdate update = cycle.Take(step.received, PollIntervalMs);
  EXPECT_EQ(update.echo, step.echo);
  EXPECT_EQ(update.latitudeLine, step.latitudeLine);
  EXPECT_EQ(update.longitudeLine, step.longitudeLine);
  EXPECT_EQ(update.countdown, step.countdown);
  EXPECT_EQ(update.refresh, step.refresh);
  EXPECT_EQ(cycle.LatitudeText, step.latitude);
  EXPECT_EQ(cycle.LongitudeText, step.longitude);
  EXPECT_EQ(cycle.RefreshCounter, step.counter);
}

TEST(PollCycleTest, ReceivedTextsInSequence) {
  // Each row follows the rows before it on the same cycle.
  const std::vector<Step> steps = {
      {"", no, no, no, no, false, "", "", 10},
      {"Echo: hello", "hello", no, no, no, false, "", "", 10},
      {"Echo: ", "", no, no, no, false, "", "", 10},
      {"no marker", no, no, no, no, false, "", "", 10},
      {"Latitude: 55,75", no, "GPS.Latitude: 55.75", no, no, false, "55.75", "", 10},
      // The first longitude refreshes at once and leaves panel 2 empty.
      {"Longitude: 37,61", no, no, "GPS.Longitude: 37.61", "", true, "55.75", "37.61", 0},
      {"Longitude: 37.62", no, no, "GPS.Longitude: 37.62", "Next update, sec: 4.5", false, "55.75",
       "37.62", 1},
      // A bad value empties its coordinate but still counts and shows its line.
      {"Longitude: 37", no, no, "GPS.Longitude: 37", "Next update, sec: 4.0", false, "55.75", "",
       2},
      {"Latitude: 55", no, "GPS.Latitude: 55", no, no, false, "", "", 2},
      {"xLatitude: 55.7", no, "GPS.xLatitude: 55.7", no, no, false, "", "", 2},
      // Both markers: the longitude counts, both values are cut by position.
      {"Latitude: 55.1 Longitude: 37.2", no, "GPS.Latitude: 55.1 Longitude: 37.2",
       "GPS.Latitude: 55.1 Longitude: 37.2", "Next update, sec: 3.5", false, "", "", 3},
      // The echo is taken before commas become points.
      {"Echo: Latitude: 1,5", "Latitude: 1,5", "GPS.Echo: Latitude: 1.5", no, no, false, "", "", 3},
      {"Latitude: -33.9", no, "GPS.Latitude: -33.9", no, no, false, "-33.9", "", 3},
  };
  PollCycle cycle;
  for (const Step& step : steps) {
    Expect(cycle, step);
  }
}

TEST(PollCycleTest, CountdownRunsFromFourAndAHalfToZeroThenRefreshes) {
  PollCycle cycle;
  ASSERT_TRUE(cycle.Take("Longitude: 1.0", PollIntervalMs).refresh);
  const char* const expected[] = {"4.5", "4.0", "3.5", "3.0", "2.5",
                                  "2.0", "1.5", "1.0", "0.5", "0.0"};
  for (const char* seconds : expected) {
    const TickUpdate update = cycle.Take("Longitude: 1.0", PollIntervalMs);
    EXPECT_FALSE(update.refresh);
    EXPECT_EQ(update.countdown, std::string("Next update, sec: ") + seconds);
  }
  const TickUpdate eleventh = cycle.Take("Longitude: 1.0", PollIntervalMs);
  EXPECT_TRUE(eleventh.refresh);
  EXPECT_EQ(eleventh.countdown, "");
  EXPECT_EQ(cycle.RefreshCounter, 0);
}

TEST(PollCycleTest, ThresholdIsThePeriodDividedByTheIntervalRoundedDown) {
  struct Case {
    int intervalMs;
    int longitudesPerRefresh;  // threshold + 1
  };
  for (const Case c : {Case{500, 11}, Case{1000, 6}, Case{1500, 4}, Case{3000, 2}, Case{6000, 1}}) {
    SCOPED_TRACE(c.intervalMs);
    PollCycle cycle;
    ASSERT_TRUE(cycle.Take("Longitude: 1.0", c.intervalMs).refresh);
    for (int i = 1; i < c.longitudesPerRefresh; ++i) {
      EXPECT_FALSE(cycle.Take("Longitude: 1.0", c.intervalMs).refresh) << i;
    }
    EXPECT_TRUE(cycle.Take("Longitude: 1.0", c.intervalMs).refresh);
  }
}

TEST(PollCycleTest, CountdownKeepsThePointUnderADecimalCommaLocale) {
  // Qt sets the C locale from the environment; a German one writes "4,5".
  const char* const german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (german == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  EXPECT_EQ(CountdownText(1), "Next update, sec: 4.5");
  EXPECT_EQ(CountdownText(10), "Next update, sec: 0.0");
  EXPECT_EQ(CountdownText(0), "Next update, sec: 5.0");
  (void)std::setlocale(LC_NUMERIC, "C");
}

TEST(PollCycleTest, RefreshFillsTheRecordAndBuildsAPageOnlyWithBothCoordinates) {
  PollCycle cycle;
  (void)cycle.Take("Longitude: 37.61", PollIntervalMs);
  const auto withoutLatitude = cycle.Refresh(19, 647, 327, Script, "http://link");
  EXPECT_FALSE(withoutLatitude.has_value());
  EXPECT_EQ(cycle.MapPage.Center, ",37.61");
  EXPECT_EQ(cycle.MapPage.Zoom, 19);
  EXPECT_EQ(cycle.MapPage.Title, "Getting GPS coordinates from the tablet");
  EXPECT_EQ(cycle.MapPage.Note, "Here could be your ad :)");
  EXPECT_EQ(cycle.MapPage.Link, "http://link");

  (void)cycle.Take("Latitude: 55.75", PollIntervalMs);
  const auto page = cycle.Refresh(-1, 647, 327, Script, "http://link");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(cycle.MapPage.Center, "55.75,37.61");
  EXPECT_NE(page->find("map.setCenter(new GLatLng(55.75,37.61),-1,G_HYBRID_MAP);\r"),
            std::string::npos);
  EXPECT_NE(page->find("style=\"width: 647px; height: 327px\""), std::string::npos);
  EXPECT_NE(page->find("http://127.0.0.1:8000/maps?file=api"), std::string::npos);
}

}  // namespace
}  // namespace tabletmap
