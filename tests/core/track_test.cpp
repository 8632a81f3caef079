// The track without a window: which texts make a position, and how the track
// thins, caps and breaks the positions it is given.
#include "core/track.h"

#include "core/livemap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tabletmap {
namespace {

TEST(PositionOf, TakesTheTabletsDecimalNumbersWithinTheEarthsRanges) {
  const std::string thousandDigits = std::string(500, '3') + "." + std::string(499, '7');
  const struct {
    const char* name;
    std::string latitude;
    std::string longitude;
    std::optional<GeoPoint> expected;
  } rows[] = {
      {"an ordinary pair", "55.75", "37.61", GeoPoint{55.75, 37.61}},
      {"south and west", "-33.86", "-151.2", GeoPoint{-33.86, -151.2}},
      {"leading zeros", "055.750", "-007.5", GeoPoint{55.75, -7.5}},
      {"the poles and the date line", "-90.0", "180.0", GeoPoint{-90, 180}},
      {"a latitude past the pole", "90.000001", "0.0", std::nullopt},
      {"a longitude past the date line", "0.0", "-180.5", std::nullopt},
      {"a thousand digits", thousandDigits, "37.61", std::nullopt},
      {"a thousand digits of longitude", "55.75", thousandDigits, std::nullopt},
      {"no point", "55", "37.61", std::nullopt},
      {"a missing latitude", "", "37.61", std::nullopt},
      {"a comma, not yet a point", "55,75", "37.61", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PositionOf(row.latitude, row.longitude), row.expected);
  }
}

TEST(DistanceMetres, MatchesKnownDistances) {
  // One thousandth of a degree of latitude is about 111 m anywhere.
  EXPECT_NEAR(DistanceMetres({55.750, 37.61}, {55.751, 37.61}), 111.2, 0.5);
  // Moscow to Saint Petersburg, about 634 km.
  EXPECT_NEAR(DistanceMetres({55.7558, 37.6173}, {59.9386, 30.3141}) / 1000, 634, 3);
  EXPECT_EQ(DistanceMetres({10, 20}, {10, 20}), 0);
}

// Positions 1e-4 degrees of latitude apart (about 11 m).
GeoPoint North(int steps) { return {55.75 + steps * 1e-4, 37.61}; }

TEST(Track, KeepsOnlyPositionsTenMetresFromTheLastKeptOne) {
  Track track;
  EXPECT_TRUE(track.Add(North(0), false));
  // A parked tablet, and one creeping a metre at a time, add nothing until
  // it is ten metres from the last kept point.
  EXPECT_FALSE(track.Add(North(0), false));
  EXPECT_FALSE(track.Add({55.75 + 5e-5, 37.61}, false));
  EXPECT_FALSE(track.Add({55.75 + 8.9e-5, 37.61}, false));
  EXPECT_TRUE(track.Add({55.75 + 9.1e-5, 37.61}, false));
  EXPECT_TRUE(track.Add({55.75 + 2e-4, 37.61}, false));
  ASSERT_EQ(track.Points().size(), 3U);
  EXPECT_TRUE(track.Points()[0].startsSegment);
  EXPECT_FALSE(track.Points()[1].startsSegment);
  EXPECT_FALSE(track.Points()[2].startsSegment);
}

TEST(Track, BreaksWhereThePositionWentStaleOrJumped) {
  Track track;
  track.Add(North(0), false);
  track.Add(North(1), false);
  track.Add(North(2), true);  // after a stale spell
  track.Add(North(3), false);
  track.Add(North(3 + 89), false);   // about 990 m: still a step
  track.Add(North(92 + 92), false);  // about 1,020 m: a jump
  std::string breaks;
  for (const Track::Point& point : track.Points()) {
    breaks += point.startsSegment ? '|' : '-';
  }
  EXPECT_EQ(breaks, "|-|--|");
}

TEST(Track, KeepsTheNewestTenThousandPoints) {
  Track track;
  for (int i = 0; i < 10005; ++i) {
    track.Add(North(i), false);
  }
  ASSERT_EQ(track.Points().size(), Track::MaxPoints);
  EXPECT_EQ(track.Points().front().at, North(5));
  EXPECT_EQ(track.Points().back().at, North(10004));
  // The line starts at the oldest point kept.
  EXPECT_TRUE(track.Points().front().startsSegment);
  track.Clear();
  EXPECT_TRUE(track.Points().empty());
  EXPECT_TRUE(track.Add(North(0), false));
}

std::vector<Track::Point> PointsOf(const Track& track) {
  return {track.Points().begin(), track.Points().end()};
}

TEST(LiveMap, GivesANewPageEverythingAndThenOnlyTheNews) {
  Track track;
  LiveMap live;
  EXPECT_EQ(live.StartPage(), LivePicture{});
  track.Add(North(0), false);
  track.Add(North(1), false);
  live.Take(track, North(1), false);
  EXPECT_EQ(live.StartPage(), (LivePicture{North(1), false, PointsOf(track)}));
  EXPECT_EQ(live.News(), std::nullopt);

  // Three ticks while a page loads: the page learns all their points and the
  // newest position at once when it is ready, and nothing twice.
  for (int i = 2; i < 5; ++i) {
    track.Add(North(i), false);
    live.Take(track, North(i), false);
  }
  const std::optional<LivePicture> news = live.News();
  ASSERT_TRUE(news);
  EXPECT_EQ(news->position, North(4));
  EXPECT_FALSE(news->stale);
  EXPECT_EQ(news->trail,
            std::vector<Track::Point>(track.Points().begin() + 2, track.Points().end()));
  EXPECT_EQ(live.News(), std::nullopt);

  // A parked tablet: the position is news, the trail has nothing new.
  track.Add(North(4), false);
  live.Take(track, North(4), false);
  EXPECT_EQ(live.News(), (LivePicture{North(4), false, {}}));
  // No position, but its look changed: news too.
  live.Take(track, std::nullopt, true);
  EXPECT_EQ(live.News(), (LivePicture{North(4), true, {}}));
  live.Take(track, std::nullopt, true);
  EXPECT_EQ(live.News(), std::nullopt);
}

TEST(LiveMap, KeepsTheTracksPointsAndCapAcrossAnyTicks) {
  Track track;
  LiveMap live;
  // Some ticks take several points, some none; the line breaks now and then,
  // and the track drops its oldest points past its cap.
  int step = 0;
  for (int tick = 0; tick < 6000; ++tick) {
    for (int i = 0; i < tick % 5; ++i) {
      ++step;
      track.Add(North(step), step % 97 == 0);
    }
    live.Take(track, North(step), false);
    if (tick % 1000 == 0) {
      static_cast<void>(live.StartPage());
    }
  }
  ASSERT_EQ(track.Points().size(), Track::MaxPoints);
  EXPECT_EQ(live.StartPage().trail, PointsOf(track));
}

// More new points than the cap with no page to learn them, in one tick or
// over several: the news is the track's newest ten thousand.
TEST(LiveMap, NewsOfMoreThanTheCapIsTheTracksNewestPoints) {
  for (const int perTick : {10005, 4000}) {
    SCOPED_TRACE(testing::Message() << perTick << " points a tick");
    Track track;
    LiveMap live;
    static_cast<void>(live.StartPage());
    for (int i = 0; i < 10005; ++i) {
      track.Add(North(i), false);
      if ((i + 1) % perTick == 0 || i == 10004) {
        live.Take(track, North(i), false);
      }
    }
    const std::optional<LivePicture> news = live.News();
    ASSERT_TRUE(news);
    EXPECT_EQ(news->trail, PointsOf(track));
  }
}

TEST(LiveMap, AClearedTrailStartsAgainWithTheNextKeptPoint) {
  Track track;
  LiveMap live;
  track.Add(North(0), false);
  track.Add(North(1), false);
  live.Take(track, North(1), false);
  // The news not yet given goes with the trail; the page learns that its
  // trail starts again, empty, and then with each new point.
  live.ClearTrail();
  track.Clear();
  EXPECT_EQ(live.News(), (LivePicture{North(1), false, {}, true}));
  EXPECT_EQ(live.News(), std::nullopt);
  live.ClearTrail();
  track.Add(North(2), false);
  live.Take(track, North(2), false);
  EXPECT_EQ(live.News(), (LivePicture{North(2), false, PointsOf(track), true}));
  track.Add(North(3), false);
  live.Take(track, North(3), false);
  EXPECT_EQ(live.News(), (LivePicture{North(3), false, {track.Points().back()}}));
  // A page that starts after the clearing has the trail as it is now.
  live.ClearTrail();
  EXPECT_EQ(live.StartPage(), (LivePicture{North(3), false, {}}));
  EXPECT_EQ(live.News(), std::nullopt);
  track.Clear();
  track.Add(North(4), false);
  live.Take(track, North(4), false);
  EXPECT_EQ(live.StartPage(), (LivePicture{North(4), false, PointsOf(track)}));
  ASSERT_EQ(track.Points().size(), 1U);
  EXPECT_TRUE(track.Points().front().startsSegment);
}

}  // namespace
}  // namespace tabletmap
