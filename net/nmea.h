// NMEA 0183, the text that GPS receivers write and that phone apps forward
// over UDP: one sentence, its positions, a datagram of sentences and a whole
// log. Pure functions over byte strings; no sockets, no Qt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tabletmap {

// The longest sentence the standard allows, "$" to the checksum and its CR LF.
inline constexpr std::size_t MaxNmeaSentence = 82;

// Whether a sentence must carry its "*hh" checksum. A checksum that is there
// must match either way.
enum class NmeaChecksum {
  Required,  // a sentence without one is damaged
  Optional,  // a sentence without one is taken as it is
};

// A sentence cut into its fields, its checksum checked.
struct NmeaFields {
  std::string_view talker;               // "GP", "GN", ...; empty for other addresses
  std::string_view type;                 // "RMC", "GGA", ...; empty for other addresses
  std::vector<std::string_view> fields;  // fields[0] is the address ("GPRMC")
  bool checksummed = false;              // the sentence carried its checksum
};

// Why a line cannot be used, in words for whoever reads a log's report.
struct NmeaDamage {
  std::string why;
};

// A position in signed decimal degrees: north and east are positive.
struct NmeaPosition {
  double latitude = 0;
  double longitude = 0;
};

// What a sentence says about the receiver's position.
enum class NmeaFix {
  None,      // not a position sentence, or one whose state is unknown
  NoFix,     // a position sentence that says there is no position
  Position,  // a position
};

struct NmeaPositionReport {
  NmeaFix fix = NmeaFix::None;
  NmeaPosition position;  // for NmeaFix::Position
  std::string_view time;  // the UTC time field as written; empty when the sentence has none
};

// Cuts one line, without its line end, into fields: "$" or "!", the address,
// the fields, and the checksum `checksum` asks for.
[[nodiscard]] std::variant<NmeaFields, NmeaDamage> ReadNmeaFields(std::string_view line,
                                                                  NmeaChecksum checksum);

// The position an RMC, GGA, GLL or GNS sentence gives, from any talker;
// NmeaFix::None for any other. Only a valid fix is a position: RMC or GLL
// with status A and a mode (when there is one) of A, D, P, R, F or E; GGA
// with quality 1 to 5; GNS with at least one system in mode A, D, P, R or F.
// A sentence that says it has no position of its own is NoFix: status V;
// mode N, M (manual input) or S (simulator); GGA quality 0, 6 (estimated), 7
// or 8; GNS modes all N, E, M or S; an empty position; latitude and
// longitude both 0. A state it cannot tell (an empty or unknown status,
// quality or mode) is None, like any other sentence. One whose position cannot be read (a field in
// the wrong form, minutes of 60 or more, beyond 90 or 180 degrees) is damaged.
[[nodiscard]] std::variant<NmeaPositionReport, NmeaDamage> ReadNmeaPosition(
    const NmeaFields& sentence);

// The position sentences of one datagram, in order, as a forwarding app sends
// them: printable ASCII, each on its own line ended by CR LF or LF, at most
// MaxNmeaSentence characters with its CR LF, with or without a checksum.
// Anything else is passed over: a damaged or longer sentence, a line of other
// text, and a sentence without a checksum and without its line end, which
// may have been cut off. The reports' times point into `datagram`.
[[nodiscard]] std::vector<NmeaPositionReport> ReadNmeaDatagram(std::string_view datagram);

// A line of a log left out because it is damaged: its number (from 1) and why.
struct NmeaSkippedLine {
  int line = 0;
  std::string why;
};

// The fixes of a log in order, and the damaged lines passed over on the way.
struct NmeaLog {
  std::vector<NmeaPosition> fixes;
  std::vector<NmeaSkippedLine> skipped;
};

// A log that cannot be replayed: the line (from 1; 0 for the log as a whole) and why.
struct NmeaLogError {
  int line = 0;
  std::string what;
};

// The fixes of an NMEA 0183 log: the RMC and GGA sentences that give a
// position (ReadNmeaPosition), any talker, each moment once. Every sentence needs its
// checksum. A damaged line (a wrong or missing checksum, a line cut off, a
// field that cannot be read) is skipped and listed. The log is an error when
// it is empty, when most of its lines are no NMEA sentences, or when no fix
// is left.
[[nodiscard]] std::variant<NmeaLog, NmeaLogError> ReadNmeaLog(std::string_view content);

}  // namespace tabletmap
