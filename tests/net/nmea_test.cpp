// Reading NMEA 0183 as a forwarding app sends it: literal datagrams in, the
// position sentences they hold out, in order. The checksums were worked out
// by hand, not by our reader.
#include "net/nmea.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace tabletmap {
namespace {

struct Report {
  NmeaFix fix;
  double latitude = 0;  // for NmeaFix::Position
  double longitude = 0;
  std::string time;
};

std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << (report.fix == NmeaFix::Position ? "position " : "no fix ") << report.latitude
             << "," << report.longitude << " at \"" << report.time << "\"";
}

Report Fix(double latitude, double longitude, std::string time) {
  return {NmeaFix::Position, latitude, longitude, std::move(time)};
}

Report NoFix(std::string time) { return {NmeaFix::NoFix, 0, 0, std::move(time)}; }

// 5545.0746,N and 03737.1054,E: near the Kremlin.
constexpr double Lat = 55 + 45.0746 / 60;
constexpr double Lon = 37 + 37.1054 / 60;

struct DatagramRow {
  const char* name;
  std::string wire;
  std::vector<Report> reports;
};

void PrintTo(const DatagramRow& row, std::ostream* out) { *out << row.name; }

class NmeaDatagrams : public testing::TestWithParam<DatagramRow> {};

TEST_P(NmeaDatagrams, GiveTheirPositionSentencesInOrder) {
  const DatagramRow& row = GetParam();
  const std::vector<NmeaPositionReport> read = ReadNmeaDatagram(row.wire);
  ASSERT_EQ(read.size(), row.reports.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "sentence " << i << ", expected " << row.reports[i]);
    EXPECT_EQ(read[i].fix, row.reports[i].fix);
    EXPECT_EQ(read[i].time, row.reports[i].time);
    if (row.reports[i].fix == NmeaFix::Position) {
      EXPECT_NEAR(read[i].position.latitude, row.reports[i].latitude, 1e-9);
      EXPECT_NEAR(read[i].position.longitude, row.reports[i].longitude, 1e-9);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NmeaDatagrams,
    testing::Values(
        // Each position sentence, from several talkers, both hemispheres.
        DatagramRow{"rmc",
                    "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\r\n",
                    {Fix(Lat, Lon, "100000.00")}},
        DatagramRow{"gga_south_west",
                    "$GNGGA,100001.00,3352.1280,S,15112.5580,W,1,08,0.9,150.0,M,14.0,M,,*7F\r\n",
                    {Fix(-33.8688, -151.2093, "100001.00")}},
        DatagramRow{"gll_time_after_the_position",
                    "$GLGLL,5545.0746,N,03737.1054,E,100002.00,A,A*72\r\n",
                    {Fix(Lat, Lon, "100002.00")}},
        DatagramRow{"gns_with_one_system_fixed",
                    "$GAGNS,100003.00,5545.0746,N,03737.1054,E,NAN,08,0.9,150.0,14.0,,,V*6A\r\n",
                    {Fix(Lat, Lon, "100003.00")}},
        DatagramRow{
            "talkers_bd_qz_gb_and_the_edges_of_the_ranges",
            "$BDGGA,100004.00,0000.0000,N,00000.6000,W,2,05,1.0,0.0,M,0.0,M,,*5B\r\n"
            "$QZRMC,100005.00,A,8959.9999,S,17959.9999,E,,,010524,,,A*57\r\n"
            "$GBGLL,0130.0000,S,00130.0000,E,100006.00,A,D*64\r\n"
            "$GPGGA,100017.00,9000.0000,N,18000.0000,W,1,08,0.9,150.0,M,14.0,M,,*79\r\n",
            {Fix(0, -0.01, "100004.00"), Fix(-(89 + 59.9999 / 60), 179 + 59.9999 / 60, "100005.00"),
             Fix(-1.5, 1.5, "100006.00"), Fix(90, -180, "100017.00")}},
        // A receiver without a fix may still give its last position: the
        // status says what it is worth.
        DatagramRow{"no_fix_in_each_form",
                    "$GPRMC,100007.00,V,5545.0746,N,03737.1054,E,,,010524,,,N*46\r\n"
                    "$GPGLL,5545.0746,N,03737.1054,E,100008.00,V,N*7C\r\n"
                    "$GPGGA,100009.00,5545.0746,N,03737.1054,E,0,00,99.9,,,,,,*68\r\n"
                    "$GNGNS,100010.00,5545.0746,N,03737.1054,E,NN,00,,,,,,V*38\r\n"
                    "$GPRMC,100011.00,A,,,,,,,010524,,,A*66\r\n",
                    {NoFix("100007.00"), NoFix("100008.00"), NoFix("100009.00"), NoFix("100010.00"),
                     NoFix("100011.00")}},
        // A status or quality that says neither: nothing to go by.
        DatagramRow{"unknown_status_and_empty_quality",
                    "$GPRMC,100012.00,X,5545.0746,N,03737.1054,E,,,010524,,,A*43\r\n"
                    "$GPGGA,100013.00,5545.0746,N,03737.1054,E,,08,0.9,150.0,M,14.0,M,,*5A\r\n",
                    {}},
        DatagramRow{"sentence_without_a_time",
                    "$GPGLL,5545.0746,N,03737.1054,E,,A,A*43\r\n",
                    {Fix(Lat, Lon, "")}},

        // Only a valid fix is a position. A sentence that says its position
        // is not the receiver's own measure is no fix, so the client forgets
        // the position it had; one whose mode or quality means nothing known
        // is passed over, as an unknown status is.
        DatagramRow{"rmc_status_a_mode_n_no_fix",
                    "$GPRMC,100030.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,N*54\r\n",
                    {NoFix("100030.00")}},
        DatagramRow{"rmc_mode_m_manual_input",
                    "$GPRMC,100031.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,M*56\r\n",
                    {NoFix("100031.00")}},
        DatagramRow{"rmc_mode_s_simulator",
                    "$GPRMC,100032.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,S*4B\r\n",
                    {NoFix("100032.00")}},
        DatagramRow{"gll_status_a_mode_n",
                    "$GPGLL,5545.0746,N,03737.1054,E,100033.00,A,N*63\r\n",
                    {NoFix("100033.00")}},
        DatagramRow{"gll_mode_s_simulator",
                    "$GPGLL,5545.0746,N,03737.1054,E,100034.00,A,S*79\r\n",
                    {NoFix("100034.00")}},
        DatagramRow{"gga_quality_6_estimated",
                    "$GPGGA,100035.00,5545.0746,N,03737.1054,E,6,08,0.9,150.0,M,14.0,M,,*68\r\n",
                    {NoFix("100035.00")}},
        DatagramRow{"gga_quality_7_manual_input",
                    "$GPGGA,100036.00,5545.0746,N,03737.1054,E,7,00,,150.0,M,14.0,M,,*45\r\n",
                    {NoFix("100036.00")}},
        DatagramRow{"gga_quality_8_simulator",
                    "$GPGGA,100037.00,5545.0746,N,03737.1054,E,8,08,0.9,150.0,M,14.0,M,,*64\r\n",
                    {NoFix("100037.00")}},
        DatagramRow{"gns_modes_n_and_s",
                    "$GNGNS,100038.00,5545.0746,N,03737.1054,E,NS,08,0.9,150.0,14.0,,,V*31\r\n",
                    {NoFix("100038.00")}},
        DatagramRow{"gns_only_estimated",
                    "$GNGNS,100039.00,5545.0746,N,03737.1054,E,EN,08,0.9,150.0,14.0,,,V*26\r\n",
                    {NoFix("100039.00")}},
        DatagramRow{"zero_zero_in_rmc",
                    "$GPRMC,100040.00,A,0000.0000,N,00000.0000,E,0.0,0.0,010524,,,A*59\r\n",
                    {NoFix("100040.00")}},
        DatagramRow{"zero_zero_in_gga",
                    "$GPGGA,100041.00,0000.0000,N,00000.0000,E,1,08,0.9,0.0,M,0.0,M,,*59\r\n",
                    {NoFix("100041.00")}},
        DatagramRow{"zero_zero_south_and_west_in_gll",
                    "$GPGLL,0000.000,S,00000.000,W,100042.00,A,A*61\r\n",
                    {NoFix("100042.00")}},
        DatagramRow{"rmc_unknown_mode",
                    "$GPRMC,100043.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,X*46\r\n",
                    {}},
        DatagramRow{"gga_unknown_quality",
                    "$GPGGA,100044.00,5545.0746,N,03737.1054,E,9,08,0.9,150.0,M,14.0,M,,*61\r\n",
                    {}},
        DatagramRow{"gns_unknown_mode_and_no_fix",
                    "$GNGNS,100045.00,5545.0746,N,03737.1054,E,NX,08,0.9,150.0,14.0,,,V*30\r\n",
                    {}},
        // What stays a position: every measured mode and quality; an estimate
        // that RMC or GLL vouch for with status A, or that a GNS system makes
        // beside a measured one; the navigational status V of NMEA 4.1, which
        // says only that the receiver gives none; a position off 0°, 0°.
        DatagramRow{
            "valid_modes_qualities_and_navigational_status",
            "$GPRMC,100046.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,E*5E\r\n"
            "$GPRMC,100047.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,D*5E\r\n"
            "$GPRMC,100048.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,P*45\r\n"
            "$GPRMC,100049.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,R*46\r\n"
            "$GPRMC,100050.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,F*5A\r\n"
            "$GNRMC,100051.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A,V*38\r\n"
            "$GPGLL,5545.0746,N,03737.1054,E,100052.00,A,E*6F\r\n"
            "$GPGGA,100053.00,5545.0746,N,03737.1054,E,4,08,0.9,150.0,M,14.0,M,,*6A\r\n"
            "$GPGGA,100054.00,5545.0746,N,03737.1054,E,5,08,0.9,150.0,M,14.0,M,,*6C\r\n"
            "$GNGNS,100055.00,5545.0746,N,03737.1054,E,EA,08,0.9,150.0,14.0,,,V*23\r\n"
            "$GPRMC,100056.00,A,0000.0000,N,00000.0001,E,0.0,0.0,010524,,,A*5F\r\n",
            {Fix(Lat, Lon, "100046.00"), Fix(Lat, Lon, "100047.00"), Fix(Lat, Lon, "100048.00"),
             Fix(Lat, Lon, "100049.00"), Fix(Lat, Lon, "100050.00"), Fix(Lat, Lon, "100051.00"),
             Fix(Lat, Lon, "100052.00"), Fix(Lat, Lon, "100053.00"), Fix(Lat, Lon, "100054.00"),
             Fix(Lat, Lon, "100055.00"), Fix(0, 0.0001 / 60, "100056.00")}},

        // Checksums: right in either case, wrong, absent, malformed.
        DatagramRow{"lower_case_checksum",
                    "$GNGGA,100001.00,3352.1280,S,15112.5580,W,1,08,0.9,150.0,M,14.0,M,,*7f\r\n",
                    {Fix(-33.8688, -151.2093, "100001.00")}},
        DatagramRow{"wrong_checksum",
                    "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*59\r\n",
                    {}},
        DatagramRow{"no_checksum_lf",
                    "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A\n",
                    {Fix(Lat, Lon, "100000.00")}},
        DatagramRow{"no_checksum_cr_lf",
                    "$GLGLL,5545.0746,N,03737.1054,E,100002.00,A,A\r\n",
                    {Fix(Lat, Lon, "100002.00")}},
        DatagramRow{"checksum_of_one_digit",
                    "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*5\r\n",
                    {}},
        DatagramRow{"checksum_not_hex",
                    "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*5G\r\n",
                    {}},

        // The line end: a checksum shows a sentence whole without one; a
        // sentence without either may have been cut off.
        DatagramRow{"last_sentence_checksummed_without_line_end",
                    "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58",
                    {Fix(Lat, Lon, "100000.00")}},
        DatagramRow{"sentence_cut_in_half",
                    "$GLGLL,5545.0746,N,03737.1054,E,100002.00,A,A*72\r\n"
                    "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,01",
                    {Fix(Lat, Lon, "100002.00")}},
        DatagramRow{"second_half_of_a_cut_sentence", "54,E,0.1,0.0,010524,,,A*58\r\n", {}},

        // Positions that are none.
        DatagramRow{"sixty_minutes_of_latitude",
                    "$GPRMC,100014.00,A,5560.0000,N,03737.1054,E,,,010524,,,A*5E\r\n",
                    {}},
        DatagramRow{"sixty_minutes_of_longitude",
                    "$GPRMC,100015.00,A,5545.0746,N,03760.0000,E,,,010524,,,A*5F\r\n",
                    {}},
        DatagramRow{"beyond_the_pole",
                    "$GPGGA,100016.00,9000.0001,N,03737.1054,E,1,08,0.9,150.0,M,14.0,M,,*62\r\n",
                    {}},
        DatagramRow{"no_hemisphere",
                    "$GPGGA,100018.00,5545.0746,,03737.1054,E,1,08,0.9,150.0,M,14.0,M,,*2E\r\n",
                    {}},
        DatagramRow{"too_few_fields", "$GPGGA,100019.00,5545.0746,N,03737.1054*0B\r\n", {}},
        // An RMC of six fields ends before its longitude's hemisphere: with
        // status V it would read as no fix, with A it would read past its end.
        DatagramRow{"rmc_of_six_fields",
                    "$GPRMC,100019.00,V,5545.0746,N,03737.1054*6C\r\n"
                    "$GPRMC,100019.00,A,5545.0746,N,03737.1054*7B\r\n",
                    {}},

        // The standard's length, 82 characters with the CR LF, and ASCII.
        DatagramRow{"eighty_two_characters",
                    "$GPRMC,100020.000,A,5545.074600,N,03737.105400,E,0.1000,0.00,010524,0.0,E,"
                    "A,V*7B\r\n",
                    {Fix(Lat, Lon, "100020.000")}},
        DatagramRow{"eighty_three_characters",
                    "$GPRMC,100021.000,A,5545.074600,N,03737.105400,E,0.10000,0.00,010524,0.0,"
                    "E,A,V*4A\r\n",
                    {}},
        DatagramRow{"eighty_three_counted_with_cr_lf_when_sent_with_lf",
                    "$GPRMC,100021.000,A,5545.074600,N,03737.105400,E,0.10000,0.00,010524,0.0,"
                    "E,A,V*4A\n",
                    {}},
        // The degree sign of Windows-1251 in a field; a tab.
        DatagramRow{"byte_outside_ascii",
                    "$GPRMC,100000.00,A,5545.0746\xB0,N,03737.1054,E,0.1,0.0,010524,,,A\n",
                    {}},
        DatagramRow{"control_character", "$GPGLL,5545.0746,N,03737.1054,E,100002.00,A,\tA\n", {}},

        // Other sentences and other text around the position sentences.
        DatagramRow{"several_sentences_with_others_between",
                    "$GPGSV,1,1,01,05,40,083,46*40\r\n"
                    "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*58\r\n"
                    "$PGRME,15.0,M,45.0,M,25.0,M*1C\r\n"
                    "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\r\n"
                    "hello\r\n"
                    "\r\n"
                    "$GPRMC,100000.00,A,5545.0746,N,03737.1054,E,0.1,0.0,010524,,,A*59\r\n"
                    "$GNGGA,100001.00,3352.1280,S,15112.5580,W,1,08,0.9,150.0,M,14.0,M,,*7F\n",
                    {Fix(Lat, Lon, "100000.00"), Fix(-33.8688, -151.2093, "100001.00")}},
        DatagramRow{"empty_datagram", "", {}}, DatagramRow{"tablet_text", "Latitude: 55.75", {}}),
    [](const testing::TestParamInfo<DatagramRow>& row) { return std::string(row.param.name); });

// The checksum policy: a log needs every checksum, the client takes a
// sentence without one; a checksum that is there must match either way.
TEST(NmeaFields, ChecksumPolicy) {
  struct Row {
    const char* line;
    NmeaChecksum checksum;
    const char* damage;  // nullptr when the line is read
  };
  const Row rows[] = {
      {"$GPGSV,1,1,01,05,40,083,46*40", NmeaChecksum::Required, nullptr},
      {"$GPGSV,1,1,01,05,40,083,46*40", NmeaChecksum::Optional, nullptr},
      {"$GPGSV,1,1,01,05,40,083,46", NmeaChecksum::Required,
       "no checksum: the sentence does not end with *hh"},
      {"$GPGSV,1,1,01,05,40,083,46", NmeaChecksum::Optional, nullptr},
      {"$GPGSV,1,1,01,05,40,083,46*41", NmeaChecksum::Optional,
       "wrong checksum: the sentence says 41, its content gives 40"},
      {"$GPGSV,1,1,01,05,40,083,46*4", NmeaChecksum::Optional,
       "no checksum: the sentence does not end with *hh"},
      {"GPGSV,1,1,01,05,40,083,46", NmeaChecksum::Optional,
       "not an NMEA sentence: it does not start with $ or !"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.line
                 << (row.checksum == NmeaChecksum::Required ? " with its checksum required"
                                                            : " with its checksum optional"));
    const auto read = ReadNmeaFields(row.line, row.checksum);
    if (row.damage != nullptr) {
      ASSERT_TRUE(std::holds_alternative<NmeaDamage>(read));
      EXPECT_EQ(std::get<NmeaDamage>(read).why, row.damage);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<NmeaFields>(read));
    const NmeaFields& fields = std::get<NmeaFields>(read);
    EXPECT_EQ(fields.talker, "GP");
    EXPECT_EQ(fields.type, "GSV");
    EXPECT_EQ(fields.fields,
              (std::vector<std::string_view>{"GPGSV", "1", "1", "01", "05", "40", "083", "46"}));
  }
}

}  // namespace
}  // namespace tabletmap
