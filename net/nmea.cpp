// NMEA 0183 sentences: fields and checksum, the positions of RMC, GGA, GLL
// and GNS, the sentences of a datagram and the fixes of a log.
#include "nmea.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

namespace tabletmap {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

std::string UpperHex(int value) {
  std::array<char, 3> text{};
  const auto written = std::snprintf(text.data(), text.size(), "%02X", value & 0xFF);
  return {text.data(), static_cast<std::size_t>(std::max(written, 0))};
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

// A piece of a damaged line as it may be printed on a terminal: printable
// ASCII as it is, any other byte as \xhh, and no more than the first 24 bytes.
std::string Shown(std::string_view bytes) {
  constexpr std::size_t Limit = 24;
  std::string text;
  for (const char byte : bytes.substr(0, Limit)) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7f) {
      text += byte;
    } else {
      std::array<char, 5> escaped{};
      const auto written = std::snprintf(escaped.data(), escaped.size(), "\\x%02x", c);
      text.append(escaped.data(), static_cast<std::size_t>(std::max(written, 0)));
    }
  }
  if (bytes.size() > Limit) {
    text += "...";
  }
  return text;
}

bool AllDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool IsUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }

// The number a text of digits, perhaps with a point, spells; the caller has
// checked the form.
double Number(std::string_view text) {
  double value = 0;
  static_cast<void>(std::from_chars(text.data(), text.data() + text.size(), value));
  return value;
}

// An NMEA angle "dddmm.mmmm" with its hemisphere letter, in signed degrees,
// or why it is not one.
std::variant<double, NmeaDamage> ReadAngle(std::string_view field, std::string_view hemisphere,
                                           bool isLatitude) {
  const std::string name = isLatitude ? "latitude" : "longitude";
  if (field.empty()) {
    return NmeaDamage{"the " + name + " field is empty"};
  }
  const std::size_t point = field.find('.');
  const std::string_view whole = field.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : field.substr(point + 1);
  const std::size_t maxWhole = isLatitude ? 4 : 5;
  if (whole.size() < 3 || whole.size() > maxWhole || !AllDigits(whole) ||
      (point != std::string_view::npos && (fraction.empty() || !AllDigits(fraction)))) {
    return NmeaDamage{name + " \"" + Shown(field) + "\" is not in the form " +
                      (isLatitude ? "ddmm.mmmm" : "dddmm.mmmm")};
  }
  // Minutes are the two digits before the point and what follows it.
  const double minutes = Number(field.substr(whole.size() - 2));
  double degrees = Number(whole.substr(0, whole.size() - 2)) + minutes / 60.0;
  if (minutes >= 60.0 || degrees > (isLatitude ? 90.0 : 180.0)) {
    return NmeaDamage{name + " \"" + Shown(field) + "\" is out of range"};
  }
  const char positive = isLatitude ? 'N' : 'E';
  const char negative = isLatitude ? 'S' : 'W';
  if (hemisphere == std::string_view(&negative, 1)) {
    degrees = -degrees;
  } else if (hemisphere != std::string_view(&positive, 1)) {
    return NmeaDamage{name + " hemisphere \"" + Shown(hemisphere) + "\" is not " + positive +
                      " or " + negative};
  }
  return degrees;
}

// Where a position sentence keeps what it needs: the time, the first of the
// four position fields (latitude, N/S, longitude, E/W), the field that says
// whether there is a fix, and the mode letter (NMEA 2.3 and later) beside it.
struct Layout {
  std::string_view type;
  std::size_t time;
  std::size_t position;
  std::size_t state;
  std::size_t mode;  // 0 for a sentence whose state is its mode
};

constexpr std::array<Layout, 4> PositionSentences{{
    // The navigational status after RMC's mode (NMEA 4.1) is not read: its V
    // says that the receiver gives no such status, and u-blox receivers
    // write V beside every fix.
    {"RMC", 1, 3, 2, 12},  // time, status A/V, position, ..., mode, navigational status
    {"GGA", 1, 2, 6, 0},   // time, position, quality 0-8, ...
    {"GLL", 5, 1, 6, 7},   // position, time, status A/V, mode
    {"GNS", 1, 2, 6, 0},   // time, position, a mode letter for each system, ...
}};

// The mode letters of a position the receiver measured: autonomous,
// differential, precise, RTK with fixed and with floating integers.
constexpr std::string_view MeasuredModes = "ADPRF";
// Estimated: dead reckoning from the last fix, the receiver's own guess.
constexpr char EstimatedMode = 'E';
// The mode letters that say the receiver has no position of its own: no
// fix, a position typed in by hand, a simulator's.
constexpr std::string_view NoPositionModes = "NMS";

bool OneOf(char c, std::string_view letters) { return letters.find(c) != std::string_view::npos; }

// What a status field A (valid) and the mode letter beside it say, for RMC
// and GLL. An estimate counts here: the receiver vouches for it with its
// status, as dead reckoning receivers do in a tunnel. No mode at all is the
// older form of the sentence, whose status alone decides.
NmeaFix ModeState(std::string_view mode) {
  if (mode.empty()) {
    return NmeaFix::Position;
  }
  if (mode.size() == 1 && (OneOf(mode[0], MeasuredModes) || mode[0] == EstimatedMode)) {
    return NmeaFix::Position;
  }
  if (mode.size() == 1 && OneOf(mode[0], NoPositionModes)) {
    return NmeaFix::NoFix;
  }
  return NmeaFix::None;
}

// Whether the state field (and the mode beside it) says there is a fix: a
// position, no fix, or it cannot tell (an empty or unknown field). GGA and
// GNS say nothing but their quality or mode, so an estimate alone there is
// no fix: a position a receiver only guesses is not shown as where it is.
NmeaFix FixState(std::string_view type, std::string_view state, std::string_view mode) {
  if (type == "GGA") {
    // 1 GPS, 2 differential, 3 precise, 4 RTK fixed, 5 RTK float; 0 none,
    // 6 estimated, 7 manual input, 8 simulator.
    if (state.size() != 1) {
      return NmeaFix::None;
    }
    if (state[0] >= '1' && state[0] <= '5') {
      return NmeaFix::Position;
    }
    return OneOf(state[0], "0678") ? NmeaFix::NoFix : NmeaFix::None;
  }
  if (type == "GNS") {
    // A letter for each satellite system: one that measured is enough.
    if (state.empty()) {
      return NmeaFix::None;
    }
    if (std::ranges::any_of(state, [](char c) { return OneOf(c, MeasuredModes); })) {
      return NmeaFix::Position;
    }
    return std::ranges::all_of(
               state, [](char c) { return OneOf(c, NoPositionModes) || c == EstimatedMode; })
               ? NmeaFix::NoFix
               : NmeaFix::None;
  }
  if (state == "A") {
    return ModeState(mode);
  }
  return state == "V" ? NmeaFix::NoFix : NmeaFix::None;
}

// One line of a datagram: the line without its line end, and whether it had one.
struct DatagramLine {
  std::string_view text;
  bool ended = false;
};

std::vector<DatagramLine> DatagramLines(std::string_view datagram) {
  std::vector<DatagramLine> lines;
  while (!datagram.empty()) {
    const std::size_t end = datagram.find('\n');
    DatagramLine line{datagram.substr(0, end), end != std::string_view::npos};
    if (line.text.ends_with('\r')) {
      line.text.remove_suffix(1);
    }
    lines.push_back(line);
    datagram.remove_prefix(end == std::string_view::npos ? datagram.size() : end + 1);
  }
  return lines;
}

bool PrintableAscii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f; });
}

// What a log's reader trims from each line, as QByteArray::trimmed did.
constexpr std::string_view Blanks = " \t\n\v\f\r";

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(Blanks);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

std::string DamagedLines(std::size_t count) {
  return count == 1 ? "1 damaged line" : std::to_string(count) + " damaged lines";
}

}  // namespace

std::variant<NmeaFields, NmeaDamage> ReadNmeaFields(std::string_view line, NmeaChecksum checksum) {
  // '$' starts a sentence, '!' an encapsulated one (AIS).
  if (line.empty() || (line.front() != '$' && line.front() != '!')) {
    return NmeaDamage{"not an NMEA sentence: it does not start with $ or !"};
  }
  NmeaFields sentence;
  std::string_view body = line.substr(1);
  const std::size_t star = line.rfind('*');
  if (star != std::string_view::npos || checksum == NmeaChecksum::Required) {
    if (star == std::string_view::npos || star != line.size() - 3) {
      return NmeaDamage{"no checksum: the sentence does not end with *hh"};
    }
    const int high = HexDigit(line[star + 1]);
    const int low = HexDigit(line[star + 2]);
    if (high < 0 || low < 0) {
      return NmeaDamage{"checksum \"" + Shown(line.substr(star + 1)) + "\" is not two hex digits"};
    }
    body = line.substr(1, star - 1);
    int computed = 0;
    for (const char c : body) {
      computed ^= static_cast<unsigned char>(c);
    }
    if (computed != high * 16 + low) {
      return NmeaDamage{"wrong checksum: the sentence says " + Upper(line.substr(star + 1)) +
                        ", its content gives " + UpperHex(computed)};
    }
    sentence.checksummed = true;
  }
  sentence.fields = Split(body, ',');
  const std::string_view address = sentence.fields.front();
  // A talker's sentence: two letters for the talker, three for the type. A
  // proprietary one starts with P and is the maker's own.
  if (address.size() == 5 && IsUpperLetter(address[0]) && IsUpperLetter(address[1]) &&
      address[0] != 'P') {
    sentence.talker = address.substr(0, 2);
    sentence.type = address.substr(2);
  }
  return sentence;
}

std::variant<NmeaPositionReport, NmeaDamage> ReadNmeaPosition(const NmeaFields& sentence) {
  const auto layout = std::ranges::find(PositionSentences, sentence.type, &Layout::type);
  if (sentence.type.empty() || layout == PositionSentences.end()) {
    return NmeaPositionReport{};
  }
  const std::vector<std::string_view>& fields = sentence.fields;
  if (fields.size() < 7) {
    return NmeaDamage{std::string(sentence.type) + " sentence has " +
                      std::to_string(fields.size()) + " fields, at least 7 are needed"};
  }
  NmeaPositionReport report;
  report.time = fields[layout->time];
  const std::string_view mode =
      layout->mode != 0 && layout->mode < fields.size() ? fields[layout->mode] : std::string_view();
  report.fix = FixState(sentence.type, fields[layout->state], mode);
  if (report.fix != NmeaFix::Position) {
    return report;
  }
  const std::size_t at = layout->position;
  if (std::all_of(fields.begin() + static_cast<std::ptrdiff_t>(at),
                  fields.begin() + static_cast<std::ptrdiff_t>(at + 4),
                  [](std::string_view field) { return field.empty(); })) {
    report.fix = NmeaFix::NoFix;  // a receiver that has no position yet
    return report;
  }
  auto latitude = ReadAngle(fields[at], fields[at + 1], true);
  if (auto* damage = std::get_if<NmeaDamage>(&latitude)) {
    return std::move(*damage);
  }
  auto longitude = ReadAngle(fields[at + 2], fields[at + 3], false);
  if (auto* damage = std::get_if<NmeaDamage>(&longitude)) {
    return std::move(*damage);
  }
  report.position = {std::get<double>(latitude), std::get<double>(longitude)};
  // Apps and receivers without a fix write zeros where the position goes,
  // some with a status that says it is valid. Latitude 0, longitude 0 lies
  // in the open sea off Africa, where no tablet is.
  if (report.position.latitude == 0 && report.position.longitude == 0) {
    report.fix = NmeaFix::NoFix;
  }
  return report;
}

std::vector<NmeaPositionReport> ReadNmeaDatagram(std::string_view datagram) {
  std::vector<NmeaPositionReport> reports;
  for (const DatagramLine& line : DatagramLines(datagram)) {
    // The standard's limit counts the CR LF, whichever line end was sent.
    if (line.text.size() + 2 > MaxNmeaSentence || !PrintableAscii(line.text)) {
      continue;
    }
    const auto fields = ReadNmeaFields(line.text, NmeaChecksum::Optional);
    const auto* sentence = std::get_if<NmeaFields>(&fields);
    // Without a checksum only the line end says that the sentence is whole.
    if (sentence == nullptr || (!sentence->checksummed && !line.ended)) {
      continue;
    }
    const auto position = ReadNmeaPosition(*sentence);
    const auto* report = std::get_if<NmeaPositionReport>(&position);
    if (report != nullptr && report->fix != NmeaFix::None) {
      reports.push_back(*report);
    }
  }
  return reports;
}

namespace {

// A log with a few damaged lines is worth replaying; a file whose lines are
// mostly no sentences at all is something else, given by mistake.
std::optional<NmeaLogError> ForeignLines(const std::vector<std::string_view>& lines) {
  std::size_t used = 0;
  std::size_t foreign = 0;
  int firstForeign = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      continue;
    }
    ++used;
    if (lines[i].front() != '$' && lines[i].front() != '!') {
      ++foreign;
      if (firstForeign == 0) {
        firstForeign = static_cast<int>(i + 1);
      }
    }
  }
  if (2 * foreign > used) {
    return NmeaLogError{firstForeign, "not an NMEA log: " + std::to_string(foreign) + " of " +
                                          std::to_string(used) + " lines do not start with $ or !"};
  }
  return std::nullopt;
}

// The fixes of the log's RMC and GGA sentences, each moment once, and the
// damaged lines skipped on the way.
NmeaLog ReadFixes(const std::vector<std::string_view>& lines) {
  NmeaLog log;
  std::string lastTime;
  int lineNumber = 0;
  for (const std::string_view line : lines) {
    ++lineNumber;
    if (line.empty()) {
      continue;
    }
    const auto fields = ReadNmeaFields(line, NmeaChecksum::Required);
    if (const auto* damage = std::get_if<NmeaDamage>(&fields)) {
      log.skipped.push_back({lineNumber, damage->why});
      continue;
    }
    const NmeaFields& sentence = std::get<NmeaFields>(fields);
    if (sentence.type != "RMC" && sentence.type != "GGA") {
      continue;  // other sentences carry no position we replay
    }
    const auto position = ReadNmeaPosition(sentence);
    if (const auto* damage = std::get_if<NmeaDamage>(&position)) {
      log.skipped.push_back({lineNumber, damage->why});
      continue;
    }
    const NmeaPositionReport& report = std::get<NmeaPositionReport>(position);
    if (report.fix != NmeaFix::Position) {
      continue;  // the receiver had no fix
    }
    // Receivers often send RMC and GGA for the same moment: replay it once.
    if (!report.time.empty() && report.time == lastTime) {
      continue;
    }
    lastTime = report.time;
    log.fixes.push_back(report.position);
  }
  return log;
}

}  // namespace

std::variant<NmeaLog, NmeaLogError> ReadNmeaLog(std::string_view content) {
  if (Trimmed(content).empty()) {
    return NmeaLogError{1, "the file is empty"};
  }
  std::vector<std::string_view> lines = Split(content, '\n');
  for (std::string_view& line : lines) {
    line = Trimmed(line);
  }
  if (auto error = ForeignLines(lines)) {
    return std::move(*error);
  }
  NmeaLog log = ReadFixes(lines);
  if (log.fixes.empty()) {
    std::string what = "no position fixes (a valid fix in $--RMC or $--GGA)";
    if (log.skipped.empty()) {
      return NmeaLogError{static_cast<int>(lines.size()), std::move(what)};
    }
    // The first damaged line is the likeliest clue to why nothing is left.
    const NmeaSkippedLine& first = log.skipped.front();
    return NmeaLogError{0, what + "; " + DamagedLines(log.skipped.size()) + " skipped, " +
                               (log.skipped.size() == 1 ? "at" : "the first at") + " line " +
                               std::to_string(first.line) + ": " + first.why};
  }
  return log;
}

}  // namespace tabletmap
