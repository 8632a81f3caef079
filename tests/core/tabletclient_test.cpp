// The client core without a window: a peer socket plays the tablet, and each
// tick's result says what the window would show and which page it would load.
#include "core/tabletclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/protocol.h"
#include "udppeer.h"

namespace tabletmap {
namespace {

using namespace std::chrono_literals;
using test::UdpPeer;

constexpr BrowserSize Browser{667, 357};

// The tests' texts are ASCII; a result's UTF-16 text as bytes, for messages.
std::optional<std::string> Narrow(const std::optional<std::u16string>& text) {
  if (!text) {
    return std::nullopt;
  }
  return std::string(text->begin(), text->end());
}

const MapScriptSource Script{std::string(86, 'k'), "http://127.0.0.1:8000"};

// What the window would show after a run of ticks: each tick's set fields.
struct Shown {
  std::string echo;
  std::string latitudeLine;
  std::string longitudeLine;
  std::string countdown;

  void Apply(const TickResult& result) {
    for (const auto& [field, text] :
         {std::pair{&echo, &result.echo}, std::pair{&latitudeLine, &result.latitudeLine},
          std::pair{&longitudeLine, &result.longitudeLine},
          std::pair{&countdown, &result.countdown}}) {
      if (*text) {
        *field = *Narrow(*text);
      }
    }
  }
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown) {
  return out << "echo \"" << shown.echo << "\", \"" << shown.latitudeLine << "\", \""
             << shown.longitudeLine << "\", \"" << shown.countdown << "\"";
}

// The tablet's texts as ticks take them, without a socket.
class TabletStateTest : public testing::Test {
 protected:
  TickResult Receive(const std::string& payload, std::int32_t zoom = 19) {
    return state_.Take(payload, zoom, Browser);
  }

  TabletState state_{Script};
};

const std::nullopt_t no = std::nullopt;

TEST_F(TabletStateTest, ReceivedTextsInSequence) {
  struct Step {
    const char* received;
    std::optional<std::string> echo;
    std::optional<std::string> latitudeLine;
    std::optional<std::string> longitudeLine;
    std::optional<std::string> countdown;
    const char* pageCenter;  // the centre of the page built, or nullptr for none
  };
  // Each row follows the rows before it on the same client.
  const std::vector<Step> steps = {
      {"Echo: hello", "hello", no, no, no, nullptr},
      {"Echo: ", "", no, no, no, nullptr},
      {"no marker", no, no, no, no, nullptr},
      {"Latitude: 55,75", no, "GPS.Latitude: 55.75", no, no, nullptr},
      // The first longitude refreshes at once and leaves panel 2 empty.
      {"Longitude: 37,61", no, no, "GPS.Longitude: 37.61", "", "55.75,37.61"},
      {"Longitude: 37.62", no, no, "GPS.Longitude: 37.62", "Next update, sec: 4.5", nullptr},
      // A bad value empties its coordinate but still counts and shows its line.
      {"Longitude: 37", no, no, "GPS.Longitude: 37", "Next update, sec: 4.0", nullptr},
      {"Latitude: 55", no, "GPS.Latitude: 55", no, no, nullptr},
      {"xLatitude: 55.7", no, "GPS.xLatitude: 55.7", no, no, nullptr},
      // Both markers: the longitude counts, both values are cut by position.
      {"Latitude: 55.1 Longitude: 37.2", no, "GPS.Latitude: 55.1 Longitude: 37.2",
       "GPS.Latitude: 55.1 Longitude: 37.2", "Next update, sec: 3.5", nullptr},
      // The echo is taken before commas become points.
      {"Echo: Latitude: 1,5", "Latitude: 1,5", "GPS.Echo: Latitude: 1.5", no, no, nullptr},
      // A payload that is not UTF-8 counts as empty: nothing changes.
      {"Echo: \xD0", no, no, no, no, nullptr},
      {"", no, no, no, no, nullptr},
      // The payload is decoded before any marker is looked for.
      {"Echo: a\xC1\x81"
       "b",
       "aAb", no, no, no, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("received \"") + step.received + "\"");
    const TickResult result = Receive(step.received);
    EXPECT_EQ(Narrow(result.echo), step.echo);
    EXPECT_EQ(Narrow(result.latitudeLine), step.latitudeLine);
    EXPECT_EQ(Narrow(result.longitudeLine), step.longitudeLine);
    EXPECT_EQ(Narrow(result.countdown), step.countdown);
    ASSERT_EQ(result.page.has_value(), step.pageCenter != nullptr);
    if (step.pageCenter != nullptr) {
      EXPECT_NE(result.page->find("new GLatLng(" + std::string(step.pageCenter) + "),19,"),
                std::string::npos);
    }
  }
}

TEST_F(TabletStateTest, CountdownRunsFromFourAndAHalfToZeroThenTheMapIsDueAgain) {
  ASSERT_TRUE(Receive("Latitude: 55.75").latitudeLine);
  ASSERT_TRUE(Receive("Longitude: 37.61").page);
  for (const char* seconds :
       {"4.5", "4.0", "3.5", "3.0", "2.5", "2.0", "1.5", "1.0", "0.5", "0.0"}) {
    const TickResult result = Receive("Longitude: 37.61");
    EXPECT_FALSE(result.page);
    EXPECT_EQ(Narrow(result.countdown), std::string("Next update, sec: ") + seconds);
  }
  const TickResult eleventh = Receive("Longitude: 37.7", -1);
  ASSERT_TRUE(eleventh.page);
  EXPECT_EQ(Narrow(eleventh.countdown), "");
  // The zoom and the browser's size less the margins, as the tick gave them.
  EXPECT_NE(eleventh.page->find("map.setCenter(new GLatLng(55.75,37.7),-1,G_HYBRID_MAP);\r"),
            std::string::npos);
  EXPECT_NE(eleventh.page->find("style=\"width: 647px; height: 327px\""), std::string::npos);
  EXPECT_NE(eleventh.page->find("http://127.0.0.1:8000/maps?file=api"), std::string::npos);
}

// Without both coordinates the map is still due (the countdown starts over)
// but no page is built; the next page comes eleven longitudes later.
TEST_F(TabletStateTest, ARefreshWithoutBothCoordinatesBuildsNoPage) {
  const TickResult first = Receive("Longitude: 37.61");
  EXPECT_FALSE(first.page);
  EXPECT_EQ(Narrow(first.countdown), "");
  ASSERT_TRUE(Receive("Latitude: 55.75").latitudeLine);
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(Receive("Longitude: 37.61").page) << i;
  }
  EXPECT_TRUE(Receive("Longitude: 37.61").page);
}

// NMEA 0183 as a phone app forwards it, each row on a client that knows a
// tablet latitude of 1.5 and no longitude yet, so that the first longitude it
// counts refreshes the map: what the panels show, whether the counter moved,
// and where the next refresh draws the map.
struct NmeaRow {
  const char* name;
  std::string wire;
  std::optional<std::string> latitudeLine;  // nullopt: the panel keeps its text
  std::optional<std::string> longitudeLine;
  std::optional<std::string> countdown;  // nullopt: the counter did not move
  // The centre of the next refresh's map: this tick's when the row counted,
  // else the one that a tablet "Longitude: 2.5" then brings; nullptr when
  // that refresh draws nothing.
  const char* centre;
};

void PrintTo(const NmeaRow& row, std::ostream* out) { *out << row.name; }

class NmeaDatagrams : public testing::TestWithParam<NmeaRow> {};

TEST_P(NmeaDatagrams, ShowAFixAsTheTabletsTwoTexts) {
  const NmeaRow& row = GetParam();
  TabletState state(Script);
  ASSERT_TRUE(state.Take("Latitude: 1.5", 19, Browser).latitudeLine);

  const TickResult result = state.Take(row.wire, 19, Browser);
  EXPECT_EQ(Narrow(result.latitudeLine), row.latitudeLine);
  EXPECT_EQ(Narrow(result.longitudeLine), row.longitudeLine);
  EXPECT_EQ(Narrow(result.countdown), row.countdown);
  const std::optional<std::string>& page =
      row.countdown ? result.page : state.Take("Longitude: 2.5", 19, Browser).page;
  if (!row.countdown) {
    EXPECT_FALSE(result.page);
  }
  ASSERT_EQ(page.has_value(), row.centre != nullptr);
  if (row.centre != nullptr) {
    EXPECT_NE(page->find("new GLatLng(" + std::string(row.centre) + "),19,"), std::string::npos)
        << row.centre;
  }
}

constexpr const char* Rmc = "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\r\n";
constexpr const char* Kremlin = "55.751243,37.618423";
const std::optional<std::string> KremlinLatitude = "GPS.Latitude: 55.751243";
const std::optional<std::string> KremlinLongitude = "GPS.Longitude: 37.618423";
const std::optional<std::string> Refreshed = "";
constexpr const char* TabletOnly = "1.5,2.5";

INSTANTIATE_TEST_SUITE_P(
    Table, NmeaDatagrams,
    testing::Values(
        // Each position sentence, from several talkers.
        NmeaRow{"rmc", Rmc, KremlinLatitude, KremlinLongitude, Refreshed, Kremlin},
        NmeaRow{"gga_from_gn_south_and_west",
                "$GNGGA,100001.00,3352.1280,S,15112.5580,W,1,08,0.9,150.0,M,14.0,M,,*7F\r\n",
                "GPS.Latitude: -33.868800", "GPS.Longitude: -151.209300", Refreshed,
                "-33.868800,-151.209300"},
        NmeaRow{"gll_from_gl", "$GLGLL,5545.0746,N,03737.1054,E,100002.00,A,A*72\r\n",
                KremlinLatitude, KremlinLongitude, Refreshed, Kremlin},
        NmeaRow{"gns_from_ga",
                "$GAGNS,100003.00,5545.0746,N,03737.1054,E,NAN,08,0.9,150.0,14.0,,,V*6A\r\n",
                KremlinLatitude, KremlinLongitude, Refreshed, Kremlin},
        NmeaRow{"gga_from_bd_west_of_greenwich_on_the_equator",
                "$BDGGA,100004.00,0000.0000,N,00000.6000,W,2,05,1.0,0.0,M,0.0,M,,*5B\r\n",
                "GPS.Latitude: 0.000000", "GPS.Longitude: -0.010000", Refreshed,
                "0.000000,-0.010000"},
        NmeaRow{"rmc_from_qz_near_the_south_pole",
                "$QZRMC,100005.00,A,8959.9999,S,17959.9999,E,,,010524,,,A*57\r\n",
                "GPS.Latitude: -89.999998", "GPS.Longitude: 179.999998", Refreshed,
                "-89.999998,179.999998"},
        // Zero degrees south has no sign. (0, 0 itself is no position.)
        NmeaRow{"rmc_at_zero_south",
                "$GPRMC,100006.00,A,0000.0000,S,03737.0000,W,,,010524,,,A*54\r\n",
                "GPS.Latitude: 0.000000", "GPS.Longitude: -37.616667", Refreshed,
                "0.000000,-37.616667"},

        // Checksums.
        NmeaRow{"lower_case_checksum",
                "$GLGLL,5545.0746,N,03737.1054,E,100002.00,A,A*72\r\n"
                "$GNGGA,100001.00,3352.1280,S,15112.5580,W,1,08,0.9,150.0,M,14.0,M,,*7f\r\n",
                "GPS.Latitude: -33.868800", "GPS.Longitude: -151.209300", "Next update, sec: 4.5",
                "-33.868800,-151.209300"},
        NmeaRow{"wrong_checksum",
                "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*59\r\n", no, no, no,
                TabletOnly},
        NmeaRow{"no_checksum", "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A\n",
                KremlinLatitude, KremlinLongitude, Refreshed, Kremlin},

        // No fix, in each form: the coordinates are emptied, nothing shown changes.
        NmeaRow{"rmc_status_v", "$GPRMC,100007.00,V,5545.0746,N,03737.1054,E,,,010524,,,N*46\r\n",
                no, no, no, nullptr},
        NmeaRow{"gll_status_v", "$GPGLL,5545.0746,N,03737.1054,E,100008.00,V,N*7C\r\n", no, no, no,
                nullptr},
        NmeaRow{"gga_quality_0", "$GPGGA,100009.00,5545.0746,N,03737.1054,E,0,00,99.9,,,,,,*68\r\n",
                no, no, no, nullptr},
        NmeaRow{"gns_mode_all_n", "$GNGNS,100010.00,5545.0746,N,03737.1054,E,NN,00,,,,,,V*38\r\n",
                no, no, no, nullptr},
        NmeaRow{"empty_position", "$GPRMC,100011.00,A,,,,,,,010524,,,A*66\r\n", no, no, no,
                nullptr},
        // The fix counted, then emptied: the tick's refresh draws nothing.
        NmeaRow{"fix_then_no_fix", std::string(Rmc) + "$GPRMC,100003.00,V,,,,,,,010524,,,N*7D\r\n",
                KremlinLatitude, KremlinLongitude, Refreshed, nullptr},

        // A fix that is not the receiver's own measure is no fix: the map
        // forgets the position. A mode or quality that means nothing known
        // is passed over: the tablet's position stays.
        NmeaRow{"rmc_status_a_mode_n",
                "$GPRMC,100030.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,N*54\r\n", no, no, no,
                nullptr},
        NmeaRow{"rmc_mode_m_manual_input",
                "$GPRMC,100031.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,M*56\r\n", no, no, no,
                nullptr},
        NmeaRow{"rmc_mode_s_simulator",
                "$GPRMC,100032.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,S*4B\r\n", no, no, no,
                nullptr},
        NmeaRow{"gll_status_a_mode_n", "$GPGLL,5545.0746,N,03737.1054,E,100033.00,A,N*63\r\n", no,
                no, no, nullptr},
        NmeaRow{"gll_mode_s_simulator", "$GPGLL,5545.0746,N,03737.1054,E,100034.00,A,S*79\r\n", no,
                no, no, nullptr},
        NmeaRow{"gga_quality_6_estimated",
                "$GPGGA,100035.00,5545.0746,N,03737.1054,E,6,08,0.9,150.0,M,14.0,M,,*68\r\n", no,
                no, no, nullptr},
        NmeaRow{"gga_quality_7_manual_input",
                "$GPGGA,100036.00,5545.0746,N,03737.1054,E,7,00,,150.0,M,14.0,M,,*45\r\n", no, no,
                no, nullptr},
        NmeaRow{"gga_quality_8_simulator",
                "$GPGGA,100037.00,5545.0746,N,03737.1054,E,8,08,0.9,150.0,M,14.0,M,,*64\r\n", no,
                no, no, nullptr},
        NmeaRow{"gns_modes_n_and_s",
                "$GNGNS,100038.00,5545.0746,N,03737.1054,E,NS,08,0.9,150.0,14.0,,,V*31\r\n", no, no,
                no, nullptr},
        NmeaRow{"gns_only_estimated",
                "$GNGNS,100039.00,5545.0746,N,03737.1054,E,EN,08,0.9,150.0,14.0,,,V*26\r\n", no, no,
                no, nullptr},
        NmeaRow{"zero_zero_in_rmc",
                "$GPRMC,100040.00,A,0000.0000,N,00000.0000,E,0.0,0.0,010524,,,A*59\r\n", no, no, no,
                nullptr},
        NmeaRow{"zero_zero_in_gga",
                "$GPGGA,100041.00,0000.0000,N,00000.0000,E,1,08,0.9,0.0,M,0.0,M,,*59\r\n", no, no,
                no, nullptr},
        NmeaRow{"zero_zero_south_and_west_in_gll",
                "$GPGLL,0000.000,S,00000.000,W,100042.00,A,A*61\r\n", no, no, no, nullptr},
        NmeaRow{"rmc_unknown_mode",
                "$GPRMC,100043.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,X*46\r\n", no, no, no,
                TabletOnly},
        NmeaRow{"gga_unknown_quality",
                "$GPGGA,100044.00,5545.0746,N,03737.1054,E,9,08,0.9,150.0,M,14.0,M,,*61\r\n", no,
                no, no, TabletOnly},
        NmeaRow{"gns_unknown_mode_and_no_fix",
                "$GNGNS,100045.00,5545.0746,N,03737.1054,E,NX,08,0.9,150.0,14.0,,,V*30\r\n", no, no,
                no, TabletOnly},
        // An estimate that RMC vouches for with status A is shown, and so is
        // a fix beside the navigational status V that NMEA 4.1 receivers write.
        NmeaRow{"rmc_mode_e_estimated",
                "$GPRMC,100046.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,E*5E\r\n",
                KremlinLatitude, KremlinLongitude, Refreshed, Kremlin},
        // A receiver that reckons sends the estimate as both: the RMC counts
        // whichever comes first.
        NmeaRow{"estimate_as_gga_then_rmc",
                "$GPGGA,100046.00,5545.0746,N,03737.1054,E,6,08,0.9,150.0,M,14.0,M,,*6C\r\n"
                "$GPRMC,100046.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,E*5E\r\n",
                KremlinLatitude, KremlinLongitude, Refreshed, Kremlin},
        NmeaRow{"rmc_navigational_status_v",
                "$GNRMC,100051.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A,V*38\r\n",
                KremlinLatitude, KremlinLongitude, Refreshed, Kremlin},

        // Positions that are none.
        NmeaRow{"sixty_minutes", "$GPRMC,100014.00,A,5560.0000,N,03737.1054,E,,,010524,,,A*5E\r\n",
                no, no, no, TabletOnly},
        NmeaRow{"beyond_the_pole",
                "$GPGGA,100016.00,9000.0001,N,03737.1054,E,1,08,0.9,150.0,M,14.0,M,,*62\r\n", no,
                no, no, TabletOnly},

        // Several sentences in one datagram: each moment counts once.
        NmeaRow{"rmc_and_gga_of_one_fix",
                std::string(Rmc) +
                    "$GPGGA,100000.00,5545.0746,N,03737.1054,E,1,08,0.9,150.0,M,14.0,M,,*69\r\n",
                KremlinLatitude, KremlinLongitude, Refreshed, Kremlin},
        NmeaRow{"two_fixes_in_one_datagram",
                "$GPGSV,1,1,01,05,40,083,46*40\r\n" + std::string(Rmc) +
                    "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\r\n",
                "GPS.Latitude: 55.751667", "GPS.Longitude: 37.620000", "Next update, sec: 4.5",
                "55.751667,37.620000"},
        NmeaRow{"sentence_cut_in_half",
                std::string(Rmc) + "$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150",
                KremlinLatitude, KremlinLongitude, Refreshed, Kremlin},
        NmeaRow{"over_82_characters",
                "$GPRMC,100021.000,A,5545.074600,N,03737.105400,E,0.10000,0.00,010524,0.0,E,A,"
                "V*4A\r\n",
                no, no, no, TabletOnly},
        NmeaRow{"exactly_82_characters",
                "$GPRMC,100020.000,A,5545.074600,N,03737.105400,E,0.1000,0.00,010524,0.0,E,A,"
                "V*7B\r\n",
                "GPS.Latitude: 55.751243", "GPS.Longitude: 37.618423", Refreshed, Kremlin},

        // The tablet's texts keep their meaning, sentences or not.
        // An echo is the tablet's, whatever lines follow its marker.
        NmeaRow{"echo_then_a_sentence", "Echo: \r\n" + std::string(Rmc), no, no, no, TabletOnly},
        NmeaRow{"other_text", "hello\r\n", no, no, no, TabletOnly}),
    [](const testing::TestParamInfo<NmeaRow>& row) { return std::string(row.param.name); });

// A fix that an app sends as an RMC and a GGA, in one datagram or two, in one
// tick or two, counts once; a sentence without a time counts each time.
TEST_F(TabletStateTest, EachNmeaMomentCountsOnce) {
  struct Step {
    const char* received;
    std::optional<std::string> longitudeLine;
    std::optional<std::string> countdown;
  };
  const std::vector<Step> steps = {
      {Rmc, KremlinLongitude, ""},
      {"$GPGGA,100000.00,5545.0746,N,03737.1054,E,1,08,0.9,150.0,M,14.0,M,,*69\r\n", no, no},
      {"$GPGGA,100000.00,5545.0746,N,03737.1054,E,1,08,0.9,150.0,M,14.0,M,,*69\r\n", no, no},
      {"$GPRMC,100001.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*59\r\n", KremlinLongitude,
       "Next update, sec: 4.5"},
      {"$GPGLL,5545.0746,N,03737.1054,E,,A,A*43\r\n", KremlinLongitude, "Next update, sec: 4.0"},
      {"$GPGLL,5545.0746,N,03737.1054,E,,A,A*43\r\n", KremlinLongitude, "Next update, sec: 3.5"},
      {"$GPRMC,100003.00,V,,,,,,,010524,,,N*7D\r\n", no, no},
      {"$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\r\n",
       "GPS.Longitude: 37.620000", "Next update, sec: 3.0"},
      // The tablet's own texts count as before, between the app's fixes,
      // and leave the app's last moment as it was.
      {"Longitude: 37.7", "GPS.Longitude: 37.7", "Next update, sec: 2.5"},
      {"$GPGGA,100002.00,5545.1000,N,03737.2000,E,1,08,0.9,150.0,M,14.0,M,,*6D\r\n", no, no},
      {"$GPRMC,100004.00,A,5545.1000,N,03737.2000,E,,,010524,,,A*5B\r\n",
       "GPS.Longitude: 37.620000", "Next update, sec: 2.0"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("received \"") + step.received + "\"");
    const TickResult result = Receive(step.received);
    EXPECT_EQ(Narrow(result.longitudeLine), step.longitudeLine);
    EXPECT_EQ(Narrow(result.countdown), step.countdown);
  }
}

// An app's burst of NMEA sentences exactly `size` bytes long: satellites in
// view, blank lines to make up the size, and the fix (Rmc) last, so that only
// the whole datagram shows it.
std::string NmeaBurst(std::size_t size) {
  const std::string gsv =
      "$GPGSV,3,1,10,05,40,083,46,07,22,140,41,09,61,270,44,13,15,320,38*72\r\n";
  const std::size_t fix = std::strlen(Rmc);
  std::string burst;
  while (burst.size() + gsv.size() + fix <= size) {
    burst += gsv;
  }
  burst.append(size - burst.size() - fix, '\n');
  return burst + Rmc;
}

// A datagram of the tablet's texts is at most 1,024 bytes, counted on the
// wire: a longer one that holds a marker anywhere is lost whole, as if it
// had never come. A longer one without a marker is read as NMEA.
TEST(TabletStateLimits, ATabletTextOver1024BytesIsLostAndNmeaIsNot) {
  const std::string echo1024 = "Echo: " + std::string(1018, 'x');
  // 606 characters in Windows-1251, 1,206 bytes of UTF-8 on the wire.
  std::string cyrillicEcho = "Echo: ";
  for (int i = 0; i < 600; ++i) {
    cyrillicEcho += "\xD0\x9F";
  }
  struct Row {
    const char* name;
    std::string wire;
    std::optional<std::string> echo;
    std::optional<std::string> latitudeLine;
    std::optional<std::string> longitudeLine;
  };
  const Row rows[] = {
      {"echo_of_1024_bytes", echo1024, std::string(1018, 'x'), no, no},
      {"echo_of_1025_bytes", echo1024 + "x", no, no, no},
      {"latitude_of_1025_bytes", "Latitude: 1." + std::string(1013, '5'), no, no, no},
      {"cyrillic_echo_of_1206_bytes", cyrillicEcho, no, no, no},
      {"nmea_of_1100_bytes", NmeaBurst(1100), no, KremlinLatitude, KremlinLongitude},
      // A marker on any line makes the datagram the tablet's, and too long.
      {"nmea_of_1100_bytes_with_a_tablet_line",
       "Longitude: 2.5\r\n" + NmeaBurst(1100 - std::strlen("Longitude: 2.5\r\n")), no, no, no},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.name << ", " << row.wire.size() << " bytes");
    TabletState state(Script);
    const TickResult result = state.Take(row.wire, 19, Browser);
    EXPECT_EQ(Narrow(result.echo), row.echo);
    EXPECT_EQ(Narrow(result.latitudeLine), row.latitudeLine);
    EXPECT_EQ(Narrow(result.longitudeLine), row.longitudeLine);
    EXPECT_EQ(result.countdown.has_value(), row.longitudeLine.has_value());
  }
}

// Several datagrams in one tick: the window shows the state after the last of
// them, and at most one page, with the newest position.
TEST(TabletStateTick, SeveralDatagramsShowTheStateAfterTheLast) {
  struct Row {
    const char* name;
    std::vector<std::string> before;  // taken one per tick first
    std::vector<std::string> tick;    // then taken in one tick
    std::optional<std::string> echo;
    std::optional<std::string> latitudeLine;
    std::optional<std::string> longitudeLine;
    std::optional<std::string> countdown;
    const char* pageCenter;  // the centre of the page built, or nullptr for none
  };
  const std::vector<std::string> elevenLongitudes(11, "Longitude: 37.6");
  std::vector<std::string> twentyTwo(22, "Longitude: 37.6");
  twentyTwo.back() = "Longitude: 37.9";
  const std::vector<Row> rows = {
      {"nothing waits", {}, {}, no, no, no, no, nullptr},
      {"the last echo wins", {}, {"Echo: one", "Echo: two", "Echo: "}, "", no, no, no, nullptr},
      {"each line is the last of its kind",
       {},
       {"Latitude: 55.1", "Longitude: 37.1", "Echo: x", "Latitude: 55.2"},
       "x",
       "GPS.Latitude: 55.2",
       "GPS.Longitude: 37.1",
       "",
       "55.2,37.1"},
      // Empty, undecodable and oversized payloads are taken and change nothing;
      // what follows them still counts.
      {"odd payloads do not stop the tick",
       {},
       {"", "Echo: \xD0", "Echo: \xF0\x9F\x98\x80", std::string(1025, 'x'), "Echo: after"},
       "after",
       no,
       no,
       no,
       nullptr},
      {"the first longitude refreshes with the newest position",
       {"Latitude: 55.75"},
       {"Longitude: 37.61", "Latitude: 55.8", "Longitude: 37.62", "Longitude: 37.63"},
       no,
       "GPS.Latitude: 55.8",
       "GPS.Longitude: 37.63",
       "Next update, sec: 4.0",
       "55.8,37.63"},
      {"a refresh on the tick's last longitude empties the countdown",
       {"Latitude: 55.75", "Longitude: 37.61"},
       elevenLongitudes,
       no,
       no,
       "GPS.Longitude: 37.6",
       "",
       "55.75,37.6"},
      {"two refreshes in one tick give one page",
       {"Latitude: 55.75", "Longitude: 37.61"},
       twentyTwo,
       no,
       no,
       "GPS.Longitude: 37.9",
       "",
       "55.75,37.9"},
      // Several fixes in one datagram count one by one: the first is due for
      // the refresh and the second starts the next countdown, and the tick's
      // one page shows the newest fix.
      {"two fixes without a time in one datagram",
       {},
       {"$GPRMC,,A,746,N,010,E\n$GPGGA,,554,N,030,E,1\n"},
       no,
       "GPS.Latitude: 5.900000",
       "GPS.Longitude: 0.500000",
       "Next update, sec: 4.5",
       "5.900000,0.500000"},
      {"two fixes with their times in one datagram",
       {},
       {"$GPRMC,120000,A,5545.0000,N,03737.0000,E,0.0,0.0,181226,,,A\r\n"
        "$GPRMC,120001,A,5545.6000,N,03737.6000,E,0.0,0.0,181226,,,A\r\n"},
       no,
       "GPS.Latitude: 55.760000",
       "GPS.Longitude: 37.626667",
       "Next update, sec: 4.5",
       "55.760000,37.626667"},
      {"a no-fix between two fixes in one datagram",
       {},
       {"$GPRMC,120000,A,5545.0000,N,03737.0000,E,0.0,0.0,181226,,,A\r\n"
        "$GPRMC,120001,V,,,,,,,181226,,,N\r\n"
        "$GPRMC,120002,A,5545.6000,N,03737.6000,E,0.0,0.0,181226,,,A\r\n"},
       no,
       "GPS.Latitude: 55.760000",
       "GPS.Longitude: 37.626667",
       "Next update, sec: 4.5",
       "55.760000,37.626667"},
      {"a no-fix after the fix that refreshed leaves no position to draw",
       {},
       {"$GPRMC,120000,A,5545.0000,N,03737.0000,E,0.0,0.0,181226,,,A\r\n"
        "$GPRMC,120001,V,,,,,,,181226,,,N\r\n"},
       no,
       "GPS.Latitude: 55.750000",
       "GPS.Longitude: 37.616667",
       "",
       nullptr},
      // The page shows the position at the end of the tick: a latitude that
      // has become unknown by then leaves the browser as it is.
      {"no page when the newest latitude is unknown",
       {"Latitude: 55.75"},
       {"Longitude: 37.61", "Latitude: 55"},
       no,
       "GPS.Latitude: 55",
       "GPS.Longitude: 37.61",
       "",
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TabletState state(Script);
    for (const std::string& payload : row.before) {
      static_cast<void>(state.Take(payload, 19, Browser));
    }
    const TickResult result = state.Take(row.tick, 19, Browser);
    EXPECT_EQ(Narrow(result.echo), row.echo);
    EXPECT_EQ(Narrow(result.latitudeLine), row.latitudeLine);
    EXPECT_EQ(Narrow(result.longitudeLine), row.longitudeLine);
    EXPECT_EQ(Narrow(result.countdown), row.countdown);
    ASSERT_EQ(result.page.has_value(), row.pageCenter != nullptr);
    if (row.pageCenter != nullptr) {
      EXPECT_NE(result.page->find("new GLatLng(" + std::string(row.pageCenter) + "),19,"),
                std::string::npos);
    }
  }
}

// However the same datagrams are split into ticks, every longitude counts:
// each tick shows what one datagram per tick would have shown after its last
// datagram, and a tick has a page exactly when a refresh fell within it.
TEST(TabletStateTick, EveryLongitudeCountsHoweverTheDatagramsAreSplitIntoTicks) {
  std::vector<std::string> feed;
  for (int i = 0; i < 40; ++i) {
    feed.push_back("Latitude: 55." + std::to_string(10 + i));
    feed.push_back("Longitude: 37." + std::to_string(10 + i));
    if (i % 7 == 3) {
      feed.push_back("Echo: " + std::to_string(i));
      feed.emplace_back();
    }
  }
  // One datagram per tick: what each datagram leaves on the screen.
  TabletState single(Script);
  std::vector<Shown> after;  // after each datagram
  std::vector<bool> refreshed;
  Shown shown;
  for (const std::string& payload : feed) {
    const TickResult result = single.Take(payload, 19, Browser);
    shown.Apply(result);
    after.push_back(shown);
    refreshed.push_back(result.countdown && result.countdown->empty());
  }
  for (const std::size_t perTick : {2U, 3U, 4U, 7U, 11U, 12U, 30U}) {
    SCOPED_TRACE(std::to_string(perTick) + " datagrams per tick");
    TabletState batched(Script);
    Shown batchShown;
    for (std::size_t first = 0; first < feed.size(); first += perTick) {
      const std::size_t end = std::min(feed.size(), first + perTick);
      const TickResult result =
          batched.Take(std::span(feed).subspan(first, end - first), 19, Browser);
      batchShown.Apply(result);
      ASSERT_EQ(batchShown, after.at(end - 1)) << "tick ending at datagram " << end;
      const bool due = std::find(refreshed.begin() + static_cast<std::ptrdiff_t>(first),
                                 refreshed.begin() + static_cast<std::ptrdiff_t>(end),
                                 true) != refreshed.begin() + static_cast<std::ptrdiff_t>(end);
      ASSERT_EQ(result.page.has_value(), due) << "tick ending at datagram " << end;
      if (due) {
        // The newest position of the tick: the lines it shows.
        std::string centre = "new GLatLng(";
        centre += batchShown.latitudeLine.substr(std::strlen("GPS.Latitude: "));
        centre += ",";
        centre += batchShown.longitudeLine.substr(std::strlen("GPS.Longitude: "));
        centre += "),19,";
        EXPECT_NE(result.page->find(centre), std::string::npos) << centre;
      }
    }
  }
}

// A position is old when no valid coordinate has come for more than five
// seconds; the clock is the test's own.
TEST(TabletStatePosition, TurnsStaleAfterFiveQuietSecondsAndFreshAtTheNextCoordinate) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  TabletState state(Script, [&now] { return now; });
  const auto tick = [&](const std::string& payload) {
    return state.Take(payload, 19, Browser).position;
  };
  const std::u16string waiting = u"The map is waiting for the tablet's position";

  EXPECT_EQ(tick(""),
            (PositionStatus{true, u"No position has arrived from the tablet yet", waiting}));
  // Texts without a valid coordinate do not count as a position.
  EXPECT_TRUE(tick("Latitude: 55").stale);
  EXPECT_TRUE(tick("Echo: Latitude: 55.75").stale);

  const PositionStatus fresh{false, u"", u""};
  EXPECT_EQ(tick("Latitude: 55.75"), fresh);
  now += 5s;
  EXPECT_EQ(tick(""), fresh) << "five seconds are not yet old";
  now += 500ms;
  EXPECT_EQ(tick(""), (PositionStatus{true, u"Last position 5 s ago", waiting}));
  // Texts that carry no valid coordinate leave it old, and so do numbers
  // that are no place on the earth, though the panels show them.
  now += 36500ms;
  EXPECT_EQ(tick("Longitude: 37"), (PositionStatus{true, u"Last position 42 s ago", waiting}));
  const struct {
    const char* received;
    std::u16string latitudeLine;  // what panel 0 then shows
    std::u16string longitudeLine;
  } offEarth[] = {
      {"Latitude: 91.0", u"GPS.Latitude: 91.0", u""},
      {"Latitude: -90.5", u"GPS.Latitude: -90.5", u""},
      {"Longitude: 181.0", u"", u"GPS.Longitude: 181.0"},
      {"Longitude: -180.25", u"", u"GPS.Longitude: -180.25"},
  };
  for (const auto& row : offEarth) {
    SCOPED_TRACE(row.received);
    const TickResult result = state.Take(std::string(row.received), 19, Browser);
    EXPECT_TRUE(result.position.stale);
    EXPECT_EQ(result.latitudeLine.value_or(u""), row.latitudeLine);
    EXPECT_EQ(result.longitudeLine.value_or(u""), row.longitudeLine);
  }
  // The first valid coordinate makes it fresh at once: a longitude will do.
  EXPECT_EQ(tick("Longitude: 37.61"), fresh);
}

// The position each tick hands the map: the pair a refresh would draw, taken
// when a valid longitude comes while a valid latitude is known, or with an
// NMEA fix; finite and on the earth, or nothing.
TEST_F(TabletStateTest, APositionIsTheLatitudeAndLongitudeARefreshWouldDraw) {
  const std::string thousandDigits = std::string(500, '3') + "." + std::string(499, '7');
  const struct {
    const char* name;
    std::vector<std::string> received;  // one tick each; the last one is checked
    std::optional<GeoPoint> expected;
  } rows[] = {
      {"a latitude, then a longitude",
       {"Latitude: 55.75", "Longitude: 37.61"},
       GeoPoint{55.75, 37.61}},
      {"commas", {"Latitude: 55,75", "Longitude: -0,13"}, GeoPoint{55.75, -0.13}},
      {"leading zeros", {"Latitude: 055.750", "Longitude: 007.5"}, GeoPoint{55.75, 7.5}},
      {"a longitude before any latitude", {"Longitude: 37.61"}, std::nullopt},
      {"a latitude alone", {"Longitude: 37.61", "Latitude: 55.75"}, std::nullopt},
      {"a bad latitude", {"Latitude: 55", "Longitude: 37.61"}, std::nullopt},
      {"a bad longitude", {"Latitude: 55.75", "Longitude: 37"}, std::nullopt},
      {"past the pole", {"Latitude: 90.5", "Longitude: 37.61"}, std::nullopt},
      {"past the date line", {"Latitude: 55.75", "Longitude: 180.01"}, std::nullopt},
      {"a thousand digits", {"Latitude: 55.75", "Longitude: " + thousandDigits}, std::nullopt},
      {"an NMEA fix", {Rmc}, GeoPoint{55.751243, 37.618423}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TabletState state(Script);
    std::optional<GeoPoint> last;
    for (const std::string& received : row.received) {
      last = state.Take(received, 19, Browser).newestPosition;
    }
    ASSERT_EQ(last.has_value(), row.expected.has_value());
    if (row.expected) {
      EXPECT_NEAR(last->latitude, row.expected->latitude, 1e-6);
      EXPECT_NEAR(last->longitude, row.expected->longitude, 1e-6);
    }
  }
}

// The trail keeps the positions across ticks and breaks it after a stale
// spell: five quiet seconds and more.
TEST(TabletStateTrail, KeepsThePositionsAndBreaksAfterAStaleSpell) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  TabletState state(Script, [&now] { return now; });
  const auto position = [&](const char* latitude) {
    static_cast<void>(state.Take(std::string("Latitude: ") + latitude, 19, Browser));
    static_cast<void>(state.Take("Longitude: 37.61", 19, Browser));
    now += 500ms;
  };
  position("55.7500");
  position("55.7500");  // parked: nothing new
  position("55.7502");
  now += 6s;
  position("55.7504");
  position("55.7506");
  std::string breaks;
  for (const Track::Point& point : state.Trail().Points()) {
    breaks += point.startsSegment ? '|' : '-';
  }
  EXPECT_EQ(breaks, "|-|-");
  state.ClearTrail();
  EXPECT_TRUE(state.Trail().Points().empty());
}

// An app's fix is a position like the tablet's; a sentence without a fix is not.
TEST(TabletStatePosition, AnNmeaFixIsFreshAndANoFixLeavesItOld) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  TabletState state(Script, [&now] { return now; });
  const auto tick = [&](const std::string& payload) {
    return state.Take(payload, 19, Browser).position;
  };
  EXPECT_TRUE(tick("$GPRMC,100007.00,V,5545.0746,N,03737.1054,E,,,010524,,,N*46\r\n").stale);
  EXPECT_FALSE(tick(Rmc).stale);
  now += 6s;
  EXPECT_EQ(tick("$GPRMC,100003.00,V,,,,,,,010524,,,N*7D\r\n").positionTip,
            u"Last position 6 s ago");
}

TEST(CountdownText, KeepsThePointUnderADecimalCommaLocale) {
  // Qt sets the C locale from the environment; a German one writes "4,5".
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  EXPECT_EQ(CountdownText(1), "Next update, sec: 4.5");
  EXPECT_EQ(CountdownText(10), "Next update, sec: 0.0");
  EXPECT_EQ(CountdownText(0), "Next update, sec: 5.0");
  static_cast<void>(std::setlocale(LC_NUMERIC, "C"));
}

// The client with its socket on ListenPort, and a peer that plays the tablet.
class TabletClientTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tablet_.IsOpen()); }

  // Sends one datagram as the tablet and ticks until the client shows it.
  TickResult Receive(const std::string& bytes) {
    EXPECT_TRUE(tablet_.SendTo(ListenPort, bytes));
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    TickResult result;
    do {
      result = client_.Tick(19, Browser);
      std::this_thread::sleep_for(5ms);
    } while (!result.echo && !result.latitudeLine && !result.longitudeLine &&
             std::chrono::steady_clock::now() < deadline);
    return result;
  }

  SocketsSession session_;
  TabletClient client_{Script};
  UdpPeer tablet_{TabletPort};
};

// Every waiting datagram in one tick, in the order they came: the window
// shows the state after the last. Empty and unreadable datagrams are taken on
// the way; a tick with nothing waiting changes nothing.
TEST_F(TabletClientTest, EachTickTakesEveryWaitingDatagram) {
  EXPECT_FALSE(client_.Tick(19, Browser).echo);
  for (const std::string& bytes :
       {std::string("Echo: one"), std::string("Latitude: 55.75"), std::string(),
        std::string("Echo: \xF0\x9F\x98\x80"), std::string(1025, 'x'),
        std::string("Latitude: 55.8"), std::string()}) {
    ASSERT_TRUE(tablet_.SendTo(ListenPort, bytes));
  }
  const TickResult all = Receive("Echo: three");
  EXPECT_EQ(Narrow(all.echo), "three");
  EXPECT_EQ(Narrow(all.latitudeLine), "GPS.Latitude: 55.8");
  EXPECT_FALSE(client_.Tick(19, Browser).echo);
  EXPECT_FALSE(client_.Tick(19, Browser).latitudeLine);
}

// Empty datagrams cost the receive queue as much room as short texts: a
// client that left them unread would see its queue fill up with them and the
// kernel drop every later datagram, the tablet's positions too. Enough of
// them to overflow the queue, then the tablet's feed, a position a tick: the
// position shows within a few ticks. (Linux gives the room of datagrams read
// back in batches, so the first positions may still be dropped; under wine a
// tick's 50 ms read only a few dozen datagrams.)
TEST_F(TabletClientTest, EmptyDatagramsThatFillTheQueueNeverDeafenIt) {
  // The default receive buffer (208 KiB) holds a few hundred of them.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(tablet_.SendTo(ListenPort, ""));
  }
  // Wine hands its sends to the kernel a little later: all of them are in
  // (or dropped) before the feed starts.
  std::this_thread::sleep_for(200ms);
  std::optional<std::string> shown;
  for (int tick = 0; tick < 20 && !shown; ++tick) {
    static_cast<void>(client_.Tick(19, Browser));
    ASSERT_TRUE(tablet_.SendTo(ListenPort, "Latitude: 55.75"));
    std::this_thread::sleep_for(20ms);
    shown = Narrow(client_.Tick(19, Browser).latitudeLine);
  }
  EXPECT_EQ(shown, "GPS.Latitude: 55.75");
}

// Datagrams of every length the socket can take, through the real socket and
// tick: a phone app's NMEA burst shows its fix however long it is; a tablet
// text over 1,024 bytes is lost whole, and the next datagram still comes.
struct LongRow {
  const char* name;
  std::string wire;
  std::string latitudeLine;  // empty when nothing showed
  std::string longitudeLine;
};

void PrintTo(const LongRow& row, std::ostream* out) { *out << row.name; }

class LongDatagrams : public TabletClientTest, public testing::WithParamInterface<LongRow> {};

TEST_P(LongDatagrams, ShowWhatTheyHoldOrAreLostWhole) {
  const LongRow& row = GetParam();
  ASSERT_EQ(row.wire.size(),
            std::strtoul(row.name + std::strcspn(row.name, "0123456789"), nullptr, 10));
  ASSERT_TRUE(tablet_.SendTo(ListenPort, row.wire));
  ASSERT_TRUE(tablet_.SendTo(ListenPort, "Echo: after"));
  Shown shown;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (shown.echo != "after" && std::chrono::steady_clock::now() < deadline) {
    shown.Apply(client_.Tick(19, Browser));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(shown.echo, "after");
  // Compared whole, without printing 64 KiB when they differ.
  EXPECT_TRUE(shown.latitudeLine == row.latitudeLine) << shown.latitudeLine.substr(0, 80);
  EXPECT_TRUE(shown.longitudeLine == row.longitudeLine) << shown.longitudeLine.substr(0, 80);
}

const std::string Latitude1024 = "Latitude: 1." + std::string(1012, '5');

INSTANTIATE_TEST_SUITE_P(
    Table, LongDatagrams,
    testing::Values(LongRow{"nmea_900", NmeaBurst(900), *KremlinLatitude, *KremlinLongitude},
                    LongRow{"nmea_1100", NmeaBurst(1100), *KremlinLatitude, *KremlinLongitude},
                    LongRow{"nmea_4096", NmeaBurst(4096), *KremlinLatitude, *KremlinLongitude},
                    LongRow{"nmea_65507", NmeaBurst(MaxDatagramPayload), *KremlinLatitude,
                            *KremlinLongitude},
                    LongRow{"latitude_1024", Latitude1024, "GPS." + Latitude1024, ""},
                    LongRow{"latitude_1025", Latitude1024 + "5", "", ""},
                    LongRow{"latitude_65507",
                            Latitude1024 + std::string(MaxDatagramPayload - 1024, '5'), "", ""}),
    [](const testing::TestParamInfo<LongRow>& row) { return std::string(row.param.name); });

// The sender of `count` echoes "Echo: 1" ... and what each tick shows of them.
std::vector<std::string> EchoesPerTick(TabletClient& client, const UdpPeer& tablet, int count) {
  for (int i = 1; i <= count; ++i) {
    EXPECT_TRUE(tablet.SendTo(ListenPort, "Echo: " + std::to_string(i)));
  }
  std::vector<std::string> shown;
  for (int tick = 0; tick < count + 1; ++tick) {
    const auto echo = Narrow(client.Tick(19, Browser).echo);
    if (!echo) {
      break;
    }
    shown.push_back(*echo);
  }
  return shown;
}

// A flood cannot hold the window: a tick takes at most so many datagrams...
TEST(TabletClientLimits, ATickTakesAtMostItsDatagrams) {
  const SocketsSession session;
  TabletClient client(Script, TickLimits{3, std::chrono::milliseconds(50)});
  const UdpPeer tablet(TabletPort);
  ASSERT_TRUE(tablet.IsOpen());
  EXPECT_EQ(EchoesPerTick(client, tablet, 8), (std::vector<std::string>{"3", "6", "8"}));
}

// ... and reads for at most so long, by the tick's own clock; the rest waits
// for the next tick.
TEST(TabletClientLimits, ATickReadsForAtMostItsWorkTime) {
  const SocketsSession session;
  // Every look at the clock finds 20 ms more gone: a tick that starts at 0
  // reads at 20 and 40 ms and stops at 60.
  auto now = std::chrono::steady_clock::time_point{};
  TabletClient client(Script, TickLimits{256, std::chrono::milliseconds(50)},
                      [&now] { return now += 20ms; });
  const UdpPeer tablet(TabletPort);
  ASSERT_TRUE(tablet.IsOpen());
  EXPECT_EQ(EchoesPerTick(client, tablet, 5), (std::vector<std::string>{"2", "4", "5"}));
}

TEST_F(TabletClientTest, SendTextBroadcastsUtf8UntilClosed) {
  client_.SendText(u"Привет");
  const auto datagram = tablet_.Receive(2s);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->bytes, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  EXPECT_EQ(datagram->sourcePort, ListenPort);

  client_.SendText(u"");
  ASSERT_TRUE(tablet_.Receive(2s));

  client_.Close();
  client_.SendText(u"late");
  EXPECT_FALSE(tablet_.Receive(300ms));
  EXPECT_TRUE(UdpPeer(ListenPort).IsOpen()) << "closing released the port";
}

// A second client cannot bind the port: it sends and receives nothing, and
// the first one goes on.
TEST_F(TabletClientTest, ASecondClientWithoutThePortStaysSilent) {
  TabletClient second;
  second.SendText(u"xyz");
  EXPECT_FALSE(tablet_.Receive(300ms));
  ASSERT_TRUE(tablet_.SendTo(ListenPort, "Echo: first"));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second.Tick(19, Browser).echo);
  EXPECT_EQ(Narrow(client_.Tick(19, Browser).echo), "first");
}

}  // namespace
}  // namespace tabletmap
