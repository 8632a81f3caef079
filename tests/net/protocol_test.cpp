// Reading received datagrams: literal wire bytes in, echo and coordinates out.
#include "net/protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tabletmap {
namespace {

// The accepted form is an optional minus, at least one digit, a point and at least one digit, with
// nothing before or after. Leading and trailing zeros pass, as "0123.4500" shows.
TEST(Protocol, DecimalNumber) {
  for (const char* text : {"0.0", "55.75", "-0.13", "-180.000001", "0123.4500"}) {
    EXPECT_TRUE(IsDecimalNumber(text)) << text;
  }
  // A comma is refused here, yet ReadTabletText reads "Latitude: 55,75" as 55.75 (rows below). A
  // plus sign, a second point or any space is also refused.
  for (const char* text : {"", "-", ".", "55", "-55", "55.", ".75", "-.5", "55.75x", "+1.0",
                           "1.2.3", "--1.0", "1,0", " 1.0", "1.0 ", "1 .0"}) {
    EXPECT_FALSE(IsDecimalNumber(text)) << text;
  }
}

// Each expectation: nullopt when the marker is absent; for a coordinate whose
// marker is present, the accepted value or "" when it is missing.
struct ReadRow {
  const char* name;
  std::string wire;  // the datagram's payload as it arrives
  std::optional<std::string> echo;
  std::optional<std::string> latitude;
  std::optional<std::string> longitude;
};

// The payload goes through the same two steps as in the client: decoding
// from UTF-8, then reading the text.
TEST(Protocol, ReadsReceivedDatagrams) {
  // The empty optional marks a row whose marker the payload lacks.
  const std::optional<std::string> none;
  // A coordinate counts only when its marker opens the payload, so "xLatitude: 55.7" and the
  // second marker in "both markers" give an empty value. The echo is cut at a fixed six
  // characters, so "xEcho: hi" leaves " hi". Payloads that are broken UTF-8 or hold a four-byte
  // sequence give nothing at all, even beside a valid coordinate.
  const ReadRow rows[] = {
      {"comma latitude", "Latitude: 55,75", none, "55.75", none},
      {"point latitude", "Latitude: 55.75", none, "55.75", none},
      {"no fraction", "Latitude: 55", none, "", none},
      {"trailing letter", "Latitude: 55.75x", none, "", none},
      {"empty value", "Latitude: ", none, "", none},
      {"negative longitude", "Longitude: -0.13", none, none, "-0.13"},
      {"comma longitude", "Longitude: 37,61", none, none, "37.61"},
      {"marker not at start", "xLatitude: 55.7", none, "", none},
      {"both markers", "Latitude: 55.1 Longitude: 37.2", none, "", ""},
      {"lower-case marker", "latitude: 55.7", none, none, none},
      {"no marker", "hello", none, none, none},
      {"empty datagram", "", none, none, none},
      {"echo marker only", "Echo: ", "", none, none},
      {"echo keeps commas", "Echo: 1,5", "1,5", none, none},
      {"echo of Cyrillic", "Echo: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       "\xCF\xF0\xE8\xE2\xE5\xF2", none, none},
      {"echo cut by position", "xEcho: hi", " hi", none, none},
      {"echo holding a marker", "Echo: Latitude: 55.7", "Latitude: 55.7", "", none},
      {"best fit", "Echo: caf\xC3\xA9", "cafe", none, none},
      {"no best fit", "Echo: \xE4\xB8\xAD!", "?!", none, none},
      {"best-fit comma",
       "Latitude: 55\xEF\xBC\x8C"
       "75",
       none, "55.75", none},
      {"cut-off sequence", "Echo: \xD0\x9F\xD1", none, none, none},
      {"bad continuation", "Echo: \xD0\x41", none, none, none},
      {"four-byte emoji", "Echo: \xF0\x9F\x98\x80", none, none, none},
      {"rejected coordinate", "Latitude: 55.75 \xF0\x9F\x98\x80", none, none, none},
  };
  for (const ReadRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TabletReading reading = ReadTabletText(DecodeIncoming(row.wire));
    EXPECT_EQ(reading.echo, row.echo);
    EXPECT_EQ(reading.hasLatitude, row.latitude.has_value());
    // value_or("") makes an absent marker and an empty value compare alike, so only the has-flags
    // on the lines around it tell them apart.
    EXPECT_EQ(reading.latitude, row.latitude.value_or(""));
    EXPECT_EQ(reading.hasLongitude, row.longitude.has_value());
    EXPECT_EQ(reading.longitude, row.longitude.value_or(""));
  }
}

TEST(Protocol, TextHasPointsForCommas) {
  // The text field keeps the whole payload, with commas swapped for points.
  EXPECT_EQ(ReadTabletText("Longitude: 37,61").text, "Longitude: 37.61");
  EXPECT_EQ(ReadTabletText("").text, "");
}

TEST(Protocol, EncodeOutgoingSendsUtf8) {
  // This pair is the Cyrillic echo row reversed, so outgoing text becomes the same UTF-8 bytes
  // that DecodeIncoming turns back into it. The comma passes through unchanged.
  EXPECT_EQ(EncodeOutgoing("\xCF\xF0\xE8\xE2\xE5\xF2 1,5"),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 1,5");
  EXPECT_EQ(EncodeOutgoing(""), "");
}

}  // namespace
}  // namespace tabletmap
