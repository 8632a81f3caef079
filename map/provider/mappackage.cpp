// Map packages: MBTiles 1.3 files of raster tiles, opened read-only and
// immutable through Qt SQL's SQLite driver, so nothing is ever written
// beside them, not even a journal.
#include "map/provider/mappackage.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QSet>
#include <QSize>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string_view>
#include <utility>

#include "map/provider/imagebounds.h"
#include "map/provider/tile.h"

namespace tabletmap {
namespace {

// The deepest level the web map's tile grid has room for here.
constexpr int DeepestLevel = 30;
// The web map's latitude limits.
constexpr double MaxLatitude = 85.0511287798;
// SQLite's page cache per package, in KiB: a tile is read once per page
// load, so a small cache costs little, and ten packages of any size stay
// within a few megabytes.
constexpr int CacheKiB = 128;
// Qt's PNG quality for enlarged tiles: 100 is no compression.
constexpr int EnlargedQuality = 100;
// How often SQLite's progress handler counts a query's steps.
constexpr int StepsPerCheck = 100;
// All that SQLite may allocate in this program, whose only use of it is the
// packages: a schema that expands without end (views or WITH clauses that
// name each other twice over) costs memory and time while a statement is
// prepared, where no step is counted yet.
constexpr sqlite3_int64 SqliteHeapBytes = sqlite3_int64{32} * 1024 * 1024;
// The metadata a package is read for; other names' values are not read.
constexpr char MetadataNames[] = "'name', 'format', 'minzoom', 'maxzoom', 'bounds', 'attribution'";

QString DriverText(const QSqlError& error) {
  const QString text = error.databaseText();
  return text.isEmpty() ? error.text() : text;
}

// One of the type table's texts, as Qt takes it.
QByteArray Bytes(std::string_view text) {
  return {text.data(), static_cast<qsizetype>(text.size())};
}

// The picture type of a package's tile, by its first bytes.
const ImageType* TypeOf(const QByteArray& data) { return ImageTypeOf(data, TileFrom::Package); }

// The size a WebP image's header declares: lossy (VP8), lossless (VP8L) or
// extended (VP8X); an invalid size when it declares none.
QSize WebpSize(const QByteArray& data) {
  const auto byte = [&data](qsizetype at) -> int {
    return at < data.size() ? static_cast<unsigned char>(data.at(at)) : 0;
  };
  const QByteArray chunk = data.mid(12, 4);
  if (chunk == "VP8 " && data.size() >= 30) {
    // A key frame's start code, then 14 bits of width and of height.
    if (byte(23) != 0x9d || byte(24) != 0x01 || byte(25) != 0x2a) {
      return {};
    }
    return {(byte(26) | byte(27) << 8) & 0x3fff, (byte(28) | byte(29) << 8) & 0x3fff};
  }
  if (chunk == "VP8L" && data.size() >= 25) {
    // A signature byte, then 14 bits each of width - 1 and height - 1.
    if (byte(20) != 0x2f) {
      return {};
    }
    const auto bits = static_cast<quint32>(byte(21) | byte(22) << 8 | byte(23) << 16) |
                      static_cast<quint32>(byte(24)) << 24;
    return {static_cast<int>(bits & 0x3fffU) + 1, static_cast<int>((bits >> 14) & 0x3fffU) + 1};
  }
  if (chunk == "VP8X" && data.size() >= 30) {
    // Flags and reserved bytes, then 24 bits each of width - 1 and height - 1.
    return {(byte(24) | byte(25) << 8 | byte(26) << 16) + 1,
            (byte(27) | byte(28) << 8 | byte(29) << 16) + 1};
  }
  return {};
}

// A tile's picture is at most MaxTileSide pixels a side: the header's word is
// taken before anything is decoded, since a few kilobytes of PNG can declare
// a picture of gigabytes.
bool AcceptableSize(const QSize& size) {
  return size.isValid() && !size.isEmpty() && size.width() <= MaxTileSide &&
         size.height() <= MaxTileSide;
}

// Whether a tile's bytes make a picture: one of the three formats, of an
// acceptable size, and, where Qt reads that format, one that decodes. Qt here
// reads PNG and JPEG, once their chunks or scans are within bounds; WebP is
// left to the browser, its size read here.
bool Decodes(const QByteArray& data, const ImageType& type) {
  if (!DecodingBounded(data, type)) {
    return false;
  }
  if (type.qtFormat == "webp") {
    return AcceptableSize(WebpSize(data));
  }
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, Bytes(type.qtFormat));
  if (!AcceptableSize(reader.size())) {
    return false;
  }
  QImage image;
  return reader.read(&image);
}

// `text` as a terminal shows it, on one line: control and format characters
// (escape sequences, line breaks, direction overrides) written as \xHH or
// \uHHHH, and at most `limit` characters of it. A package's texts and
// SQLite's messages about it reach standard error this way.
QString Printable(const QString& text, qsizetype limit) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (i >= limit && !c.isLowSurrogate()) {
      out += QLatin1String("...");
      break;
    }
    const QChar::Category category = c.category();
    if (category == QChar::Other_Control || category == QChar::Other_Format ||
        category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
      const bool small = c.unicode() < 0x100;
      out += (small ? QLatin1String("\\x") : QLatin1String("\\u")) +
             QStringLiteral("%1").arg(c.unicode(), small ? 2 : 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

// The provider's one logging category. Qt's default message pattern puts
// the category's name before each line: "tabletmap: map package ...".
Q_LOGGING_CATEGORY(ProviderLog, "tabletmap", QtWarningMsg)

// Names a package that is not read, or no longer, and why, in one line.
void Report(const QString& path, const QString& reason) {
  constexpr qsizetype MaxPath = 4096;
  constexpr qsizetype MaxReason = 300;
  qCWarning(ProviderLog, "map package %s skipped: %s",
            qUtf8Printable(Printable(QDir::toNativeSeparators(path), MaxPath)),
            qUtf8Printable(Printable(reason, MaxReason)));
}

// A metadata text as the page gets it: trimmed, MaxMetadataText characters
// at most (the page's script carries it, and every page parses the script).
QString Capped(QString text) {
  text = text.trimmed();
  if (text.size() > MaxMetadataText) {
    text.truncate(text.at(MaxMetadataText - 1).isHighSurrogate() ? MaxMetadataText - 1
                                                                 : MaxMetadataText);
  }
  return text;
}

// Whether a character belongs to a name as SQLite reads names: ASCII
// letters and digits, '_', '$', and every byte from 0x80 (so any character
// beyond ASCII, whether a letter or not).
bool IsNameChar(QChar c) {
  const char16_t u = c.unicode();
  return u >= 0x80 || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
         (u >= u'0' && u <= u'9') || u == u'_' || u == u'$';
}

// The words and quoted names of an SQL statement, in order, as SQLite's
// tokenizer splits them: comments and strings are left out, a name in
// quotes ("", ``, []) is one word, marked quoted. `each` is called with each
// word and whether it was quoted, and stops the reading by returning true;
// the result says whether it did.
template <typename Each>
bool ReadWords(const QString& sql, Each each) {
  const qsizetype n = sql.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = sql.at(i);
    if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
      const qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
      i = end < 0 ? n : end + 1;
    } else if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
      const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
      i = end < 0 ? n : end + 2;
    } else if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
      // A doubled quote inside ends one quoted run and starts the next,
      // which reads the same for what is looked for here.
      const QChar close = c == u'[' ? QChar(u']') : c;
      qsizetype end = sql.indexOf(close, i + 1);
      end = end < 0 ? n : end;
      if (c != u'\'' && each(sql.mid(i + 1, end - i - 1), true)) {
        return true;
      }
      i = end + 1;
    } else if (IsNameChar(c)) {
      qsizetype end = i;
      while (end < n && IsNameChar(sql.at(end))) {
        ++end;
      }
      if (each(sql.mid(i, end - i), false)) {
        return true;
      }
      i = end;
    } else {
      ++i;
    }
  }
  return false;
}

// What a row of the schema makes, as SQLite reads it: the words its CREATE
// statement begins with, whatever the row's type column says (a file may
// write anything there), else that column, in any case.
enum class SchemaKind { Table, View, VirtualTable, Trigger, Other };

SchemaKind KindOf(const QString& type, const QString& sql) {
  QStringList words;
  ReadWords(sql, [&words](const QString& word, bool quoted) {
    words << (quoted ? QString() : word.toLower());
    return words.size() == 3;
  });
  if (words.value(0) == QLatin1String("create")) {
    // CREATE [TEMP | TEMPORARY] [UNIQUE | VIRTUAL] TABLE, VIEW, INDEX, TRIGGER
    qsizetype at = 1;
    if (words.value(at) == QLatin1String("temp") || words.value(at) == QLatin1String("temporary")) {
      ++at;
    }
    const QString what = words.value(at);
    if (what == QLatin1String("view")) {
      return SchemaKind::View;
    }
    if (what == QLatin1String("virtual")) {
      return SchemaKind::VirtualTable;
    }
    if (what == QLatin1String("trigger")) {
      return SchemaKind::Trigger;
    }
    if (what == QLatin1String("table")) {
      return SchemaKind::Table;
    }
  }
  const QString named = type.toLower();
  if (named == QLatin1String("view")) {
    return SchemaKind::View;
  }
  if (named == QLatin1String("trigger")) {
    return SchemaKind::Trigger;
  }
  return named == QLatin1String("table") ? SchemaKind::Table : SchemaKind::Other;
}

// Whether a view of the schema names another view or has a WITH clause.
// SQLite copies a view's or a common table's definition into a statement at
// each place that names it, before a step runs, so definitions that name each
// other twice over grow without end; a map package's one view (the tiles of
// the deduplicated layout) reads tables only. `sql` is the view's CREATE
// statement; its strings and comments are left out, names in quotes are read.
bool ExpandsViews(const QString& sql, const QString& own, const QSet<QString>& views) {
  return ReadWords(sql, [&](const QString& word, bool quoted) {
    const QString name = word.toLower();
    return (!quoted && name == QLatin1String("with")) || (name != own && views.contains(name));
  });
}

// SQLite asks this before a statement is prepared, for each thing it does.
// A view may read its tables and nothing more: a function called from one
// (or from a view it reads) is refused, so the statement that reads it
// fails. One call of instr(), replace() or ltrim() over texts a view makes
// runs for seconds within a single step, where no progress handler can stop
// it. The program's own statements call their functions themselves.
int Authorize(void* /*unused*/, int action, const char* /*first*/, const char* /*second*/,
              const char* /*database*/, const char* view) {
  return action == SQLITE_FUNCTION && view != nullptr ? SQLITE_DENY : SQLITE_OK;
}

// Bounds what SQLite does for one package's connection, before it reads the
// file's schema. A package is data: its views may call no function with side
// effects (SQLite's untrusted schema), nothing may change the file, and each
// limit below is far above what an MBTiles file needs.
void BoundConnection(sqlite3* db, int (*progress)(void*), void* budget) {
  static const bool heapBounded = [] {
    if (sqlite3_hard_heap_limit64(-1) == 0) {
      sqlite3_hard_heap_limit64(SqliteHeapBytes);
    }
    return true;
  }();
  static_cast<void>(heapBounded);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  constexpr std::array<std::pair<int, int>, 11> Limits{{
      {SQLITE_LIMIT_LENGTH, MaxTileBytes},   // any text or blob, a stored tile too
      {SQLITE_LIMIT_SQL_LENGTH, 64 * 1024},  // a statement of the schema
      {SQLITE_LIMIT_COLUMN, 100},
      {SQLITE_LIMIT_EXPR_DEPTH, 100},
      {SQLITE_LIMIT_COMPOUND_SELECT, 8},
      {SQLITE_LIMIT_VDBE_OP, 25000},  // the program of a statement
      {SQLITE_LIMIT_FUNCTION_ARG, 8},
      {SQLITE_LIMIT_ATTACHED, 0},
      {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 100},
      {SQLITE_LIMIT_VARIABLE_NUMBER, 8},
      {SQLITE_LIMIT_TRIGGER_DEPTH, 1},
  }};
  for (const auto& [limit, value] : Limits) {
    sqlite3_limit(db, limit, value);
  }
  sqlite3_progress_handler(db, StepsPerCheck, progress, budget);
  sqlite3_set_authorizer(db, &Authorize, nullptr);
}

// The package's format as the metadata names it: png, jpg or webp, or empty.
QByteArray NormalFormat(QString format) {
  format = format.trimmed().toLower();
  if (format == QLatin1String("png") || format == QLatin1String("webp")) {
    return format.toLatin1();
  }
  if (format == QLatin1String("jpg") || format == QLatin1String("jpeg")) {
    return "jpg";
  }
  return {};
}

std::optional<int> Level(const QString& text) {
  bool ok = false;
  const int level = text.trimmed().toInt(&ok);
  return ok && level >= 0 && level <= DeepestLevel ? std::optional<int>(level) : std::nullopt;
}

// Longitude of a tile column's west edge and latitude of a row's north edge.
double Longitude(qint64 column, int z) {
  return static_cast<double>(column) / static_cast<double>(qint64{1} << z) * 360.0 - 180.0;
}
double Latitude(qint64 row, int z) {
  const double n = std::numbers::pi *
                   (1.0 - 2.0 * static_cast<double>(row) / static_cast<double>(qint64{1} << z));
  return std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
}

// A package's query while it opens, under the opening's budget.
struct Reading {
  QSqlQuery& query;
  std::function<bool()> over;  // whether the budget has run out

  // Why the last query failed: the budget, or what SQLite says.
  [[nodiscard]] QString Failure() const {
    return over() ? QStringLiteral("takes too long to read: a query ran past %1 steps or %2 ms")
                        .arg(MapPackageStepBudget)
                        .arg(MapPackageQueryMs)
                  : DriverText(query.lastError());
  }
  // Whether the last query ran to its end within the budget.
  [[nodiscard]] bool Finished() const { return !over() && !query.lastError().isValid(); }
};

// The schema's names (lower case) and their kinds. Reading it tells an
// SQLite file from anything else, and finds a file cut short (its header
// names more pages than it has). A package has a tiles table or view; none
// of its views expands, and it has no virtual table (FTS, R-Tree: modules
// with code of their own behind a table's name), no trigger and no
// generated column (an expression computed at each read, as a view's are,
// but where the authorizer does not see its function calls).
std::optional<QHash<QString, SchemaKind>> ReadSchema(const Reading& reading, QString& error) {
  QSqlQuery& query = reading.query;
  QHash<QString, SchemaKind> schema;
  QHash<QString, QString> views;  // name: CREATE statement
  if (!query.exec(QStringLiteral("SELECT name, type, sql FROM sqlite_master"))) {
    error = reading.Failure();
    return std::nullopt;
  }
  while (query.next()) {
    const QString name = query.value(0).toString().toLower();
    const QString sql = query.value(2).toString();
    const SchemaKind kind = KindOf(query.value(1).toString(), sql);
    schema.insert(name, kind);
    if (kind == SchemaKind::View) {
      views.insert(name, sql);
    }
  }
  if (!reading.Finished()) {
    error = reading.Failure();
    return std::nullopt;
  }
  if (!schema.contains(QStringLiteral("tiles"))) {
    error = QStringLiteral("has no tiles table");
    return std::nullopt;
  }
  for (auto entry = schema.cbegin(); entry != schema.cend(); ++entry) {
    if (entry.value() == SchemaKind::VirtualTable || entry.value() == SchemaKind::Trigger) {
      error = QStringLiteral("has a virtual table or a trigger");
      return std::nullopt;
    }
  }
  const QSet<QString> viewNames(views.keyBegin(), views.keyEnd());
  for (auto view = views.cbegin(); view != views.cend(); ++view) {
    if (ExpandsViews(view.value(), view.key(), viewNames)) {
      error = QStringLiteral("has a view that reads another view or has a WITH clause");
      return std::nullopt;
    }
  }
  // Hidden 2 is a generated column computed at each read, 3 one stored.
  if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master AS m, "
                                 "pragma_table_xinfo(m.name) AS x WHERE x.hidden IN (2, 3)")) ||
      !query.next()) {
    error = reading.Failure();
    return std::nullopt;
  }
  const bool generated = query.value(0).toInt() > 0;
  query.finish();
  if (generated) {
    error = QStringLiteral("has a generated column");
    return std::nullopt;
  }
  return schema;
}

// The metadata names this program reads (lower case), with their capped
// values, of MaxMetadataRows rows at most; none without a metadata table.
std::optional<QHash<QString, QString>> ReadMetadata(const Reading& reading, bool hasTable,
                                                    QString& error) {
  QHash<QString, QString> metadata;
  if (!hasTable) {
    return metadata;
  }
  QSqlQuery& query = reading.query;
  if (!query.exec(QStringLiteral("SELECT name, CASE WHEN lower(trim(name, char(32, 9, 10, 11, "
                                 "12, 13))) IN (%1) THEN value END FROM metadata LIMIT %2")
                      .arg(QLatin1String(MetadataNames))
                      .arg(MaxMetadataRows + 1))) {
    error = reading.Failure();
    return std::nullopt;
  }
  int rows = 0;
  while (query.next()) {
    if (++rows > MaxMetadataRows) {
      error = QStringLiteral("has more than %1 metadata rows").arg(MaxMetadataRows);
      return std::nullopt;
    }
    if (!query.value(1).isNull()) {
      metadata.insert(query.value(0).toString().trimmed().toLower(),
                      Capped(query.value(1).toString()));
    }
  }
  if (!reading.Finished()) {
    error = reading.Failure();
    return std::nullopt;
  }
  return metadata;
}

// The first tile's bytes: one tile must be there and readable, through the
// table or the view.
std::optional<QByteArray> ReadSample(const Reading& reading, QString& error) {
  QSqlQuery& query = reading.query;
  if (!query.exec(QStringLiteral("SELECT tile_data FROM tiles LIMIT 1"))) {
    error = reading.Failure();
    return std::nullopt;
  }
  if (!query.next()) {
    error = reading.Finished() ? QStringLiteral("holds no tiles") : reading.Failure();
    return std::nullopt;
  }
  QByteArray sample = query.value(0).toByteArray();
  query.finish();
  return sample;
}

// The tiles' format, as the metadata names it, else as the first tile is.
bool ReadFormat(const QHash<QString, QString>& metadata, const QByteArray& sample,
                MapPackageInfo& info, QString& error) {
  if (metadata.contains(QStringLiteral("format"))) {
    info.format = NormalFormat(metadata.value(QStringLiteral("format")));
    if (info.format.isEmpty()) {
      error = QStringLiteral("holds %1 tiles, not PNG, JPEG or WebP")
                  .arg(metadata.value(QStringLiteral("format")));
      return false;
    }
    return true;
  }
  // Packages older than the format's field: the first tile tells.
  const ImageType* type = TypeOf(sample);
  if (type == nullptr) {
    error = QStringLiteral("names no format, and its tiles are not PNG, JPEG or WebP");
    return false;
  }
  info.format = Bytes(type->qtFormat);
  return true;
}

// The package's levels, as the metadata names them, else as its tiles are.
bool ReadLevels(const Reading& reading, const QHash<QString, QString>& metadata,
                MapPackageInfo& info, QString& error) {
  const std::optional<int> minZoom = Level(metadata.value(QStringLiteral("minzoom")));
  const std::optional<int> maxZoom = Level(metadata.value(QStringLiteral("maxzoom")));
  if (minZoom && maxZoom && *minZoom <= *maxZoom) {
    info.minZoom = *minZoom;
    info.maxZoom = *maxZoom;
    return true;
  }
  // Two queries: SQLite reads the lowest or the highest level alone from
  // the index, where both at once would read every row.
  QSqlQuery& query = reading.query;
  const auto level = [&](const char* statement) -> std::optional<int> {
    if (!query.exec(QLatin1String(statement)) || !query.next()) {
      return std::nullopt;
    }
    const std::optional<int> found = Level(query.value(0).toString());
    query.finish();
    return found;
  };
  const std::optional<int> lowest = level("SELECT MIN(zoom_level) FROM tiles");
  const std::optional<int> highest =
      lowest ? level("SELECT MAX(zoom_level) FROM tiles") : std::nullopt;
  if (!reading.Finished()) {
    error = reading.Failure();
    return false;
  }
  if (!lowest || !highest) {
    error = QStringLiteral("has tiles of no level between 0 and %1").arg(DeepestLevel);
    return false;
  }
  info.minZoom = *lowest;
  info.maxZoom = *highest;
  return true;
}

// The area the metadata's bounds name: west, south, east, north; anything
// else leaves the whole world.
void ReadBounds(const QString& text, MapPackageInfo& info) {
  const QStringList bounds = text.split(QLatin1Char(','));
  if (bounds.size() != 4) {
    return;
  }
  std::array<double, 4> edges{};
  bool valid = true;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    bool ok = false;
    edges.at(i) = bounds.at(static_cast<qsizetype>(i)).trimmed().toDouble(&ok);
    valid = valid && ok && std::isfinite(edges.at(i));
  }
  if (valid && edges[0] < edges[2] && edges[1] < edges[3]) {
    info.west = std::max(edges[0], -180.0);
    info.south = std::max(edges[1], -MaxLatitude);
    info.east = std::min(edges[2], 180.0);
    info.north = std::min(edges[3], MaxLatitude);
  }
}

}  // namespace

void PackageStop::Stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  if (db_ != nullptr) {
    sqlite3_interrupt(db_);
  }
}

void PackageStop::Attach(sqlite3* db) {
  const std::lock_guard lock(mutex_);
  db_ = db;
  if (stopped_) {
    sqlite3_interrupt(db_);
  }
}

void PackageStop::Detach() {
  const std::lock_guard lock(mutex_);
  db_ = nullptr;
}

MapPackage::MapPackage(QString path, QString connection, MapPackageOptions options)
    : path_(std::move(path)), connection_(std::move(connection)), budget_(std::move(options)) {}

MapPackage::~MapPackage() {
  if (budget_.Stop() != nullptr) {
    budget_.Stop()->Detach();
  }
  query_.reset();
  {
    QSqlDatabase database = QSqlDatabase::database(connection_, false);
    database.close();
  }
  QSqlDatabase::removeDatabase(connection_);
}

void MapPackage::Budget::Start() {
  steps_ = 0;
  over_ = false;
  deadline_ = QDeadlineTimer(options_.queryMs);
}

int MapPackage::Budget::Check(void* budget) {
  auto* self = static_cast<Budget*>(budget);
  if (self->options_.stop != nullptr && self->options_.stop->Stopped()) {
    return 1;
  }
  if (!self->options_.budgeted) {
    return 0;
  }
  self->steps_ += StepsPerCheck;
  // One step can read a whole value from the file, so the time counts too.
  if (self->steps_ > MapPackageStepBudget || self->deadline_.hasExpired()) {
    self->over_ = true;
  }
  return self->over_ ? 1 : 0;
}

std::unique_ptr<MapPackage> MapPackage::Open(const QString& path, QString& error,
                                             MapPackageOptions options) {
  const QFileInfo file(path);
  // Not a plain file (a folder, a pipe, a link to nothing) is no package;
  // SQLite would wait forever on a pipe.
  if (!file.isFile() || !file.isReadable()) {
    error = QStringLiteral("cannot be read");
    return nullptr;
  }
  if (file.size() == 0) {
    error = QStringLiteral("is empty");
    return nullptr;
  }
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
    error = QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed");
    return nullptr;
  }
  static std::atomic<int> opened = 0;
  std::unique_ptr<MapPackage> package(
      new MapPackage(file.absoluteFilePath(),
                     QStringLiteral("tabletmap-map-package-%1").arg(++opened), std::move(options)));
  if (!package->Connect(error) || !package->Read(file.fileName(), error)) {
    return nullptr;
  }
  return package;
}

bool MapPackage::Connect(QString& error) {
  QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
  // Read-only and immutable: SQLite neither locks the file nor makes a
  // journal, -wal or -shm file beside it, even in a folder it may write to.
  QUrl uri = QUrl::fromLocalFile(path_);
  uri.setQuery(QStringLiteral("immutable=1"));
  database.setDatabaseName(uri.toString(QUrl::FullyEncoded));
  database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
  if (!database.open()) {
    error = DriverText(database.lastError());
    return false;
  }
  // Qt's driver hands out its SQLite connection; a package is read only
  // within the bounds set on it.
  const QVariant handle = database.driver()->handle();
  if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0 ||
      *static_cast<sqlite3* const*>(handle.constData()) == nullptr) {
    error = QStringLiteral("Qt's SQLite driver gives no SQLite connection to bound");
    return false;
  }
  sqlite3* const db = *static_cast<sqlite3* const*>(handle.constData());
  BoundConnection(db, &Budget::Check, &budget_);
  if (budget_.Stop() != nullptr) {
    budget_.Stop()->Attach(db);
  }
  return true;
}

bool MapPackage::Read(const QString& fileName, QString& error) {
  const QSqlDatabase database = QSqlDatabase::database(connection_, false);
  // Opening is one budget: the window's thread runs at most one query over
  // it for a package, and then skips the package.
  budget_.Start();
  QSqlQuery query(database);
  query.setForwardOnly(true);
  const Reading reading{query, [this] {
                          return budget_.Over();
                        }};
  // A bounded page cache, and no memory mapping: a file cut short while open
  // then gives read errors, where a mapping would bring the program down.
  // What a query sorts stays in memory, within SQLite's bound, rather than
  // in files of its own.
  query.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(CacheKiB));
  query.exec(QStringLiteral("PRAGMA mmap_size = 0"));
  query.exec(QStringLiteral("PRAGMA temp_store = MEMORY"));

  const std::optional<QHash<QString, SchemaKind>> schema = ReadSchema(reading, error);
  if (!schema) {
    return false;
  }
  const std::optional<QHash<QString, QString>> metadata =
      ReadMetadata(reading, schema->contains(QStringLiteral("metadata")), error);
  if (!metadata) {
    return false;
  }
  const std::optional<QByteArray> sample = ReadSample(reading, error);
  if (!sample || !ReadFormat(*metadata, *sample, info_, error) ||
      !ReadLevels(reading, *metadata, info_, error)) {
    return false;
  }
  // A package whose first tile would be refused (a picture too large, or
  // none at all) is taken for one that serves nothing: it is skipped, so
  // the map neither asks it nor credits it.
  if (const ImageType* type = TypeOf(*sample); type == nullptr || !Decodes(*sample, *type)) {
    error =
        QStringLiteral("its first tile is no picture of at most %1 pixels a side").arg(MaxTileSide);
    return false;
  }
  info_.name = metadata->value(QStringLiteral("name"));
  ReadBounds(metadata->value(QStringLiteral("bounds")), info_);
  // Shown on the map as text; without one, the package's name or file name
  // still tells the user which package draws.
  info_.attribution = metadata->value(QStringLiteral("attribution"));
  if (info_.attribution.isEmpty()) {
    info_.attribution = info_.name.isEmpty() ? Capped(fileName) : info_.name;
  }

  query_ = std::make_unique<QSqlQuery>(database);
  query_->setForwardOnly(true);
  if (!query_->prepare(
          QStringLiteral("SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? "
                         "AND tile_row = ?"))) {
    error = Reading{*query_, reading.over}.Failure();
    return false;
  }
  return true;
}

std::optional<TileAddress> CoveringTile(const MapPackageInfo& info, const TileAddress& tile) {
  if (tile.z <= info.maxZoom || tile.z > DeepestLevel) {
    return std::nullopt;
  }
  const int levels = tile.z - info.maxZoom;
  return TileAddress{info.maxZoom, tile.x >> levels, tile.y >> levels};
}

std::optional<TileAddress> MapPackage::CoverOf(const TileAddress& tile) const {
  return CoveringTile(info_, tile);
}

PackageAnswer MapPackage::Look(const PackageLookup& lookup) {
  const TileAddress& tile = lookup.tile;
  if (tile.z < info_.minZoom || tile.z > DeepestLevel || tile.x < 0 || tile.y < 0) {
    return {};
  }
  const qint64 side = qint64{1} << tile.z;
  if (tile.x >= side || tile.y >= side) {
    return {};
  }
  if (tile.z > info_.maxZoom) {
    return Covers(tile) ? Enlarged(tile, lookup.cover) : PackageAnswer{};
  }
  std::optional<QByteArray> data = Stored(tile);
  if (!data) {
    return {};
  }
  const ImageType* type = TypeOf(*data);
  if (type == nullptr || !Decodes(*data, *type)) {
    return {};
  }
  return {Tile{std::move(*data), Bytes(type->mimeType)}, {}};
}

std::optional<Tile> MapPackage::Find(const TileAddress& tile) { return Look({tile, {}}).tile; }

std::optional<QByteArray> MapPackage::Stored(const TileAddress& tile) {
  if (!query_) {
    return std::nullopt;
  }
  // The file counts rows from the south.
  const qint64 row = (qint64{1} << tile.z) - 1 - tile.y;
  query_->addBindValue(tile.z);
  query_->addBindValue(tile.x);
  query_->addBindValue(row);
  budget_.Start();
  const bool found = query_->exec() && query_->next();
  // SQLite refuses a value over MaxTileBytes before reading it: the tile is
  // missing then.
  QByteArray data = found ? query_->value(0).toByteArray() : QByteArray();
  query_->finish();
  if (budget_.Over()) {
    Close(QStringLiteral("took too long to look a tile up: past %1 steps or %2 ms")
              .arg(MapPackageStepBudget)
              .arg(MapPackageQueryMs));
    return std::nullopt;
  }
  if (!found || data.size() > MaxTileBytes) {
    return std::nullopt;
  }
  return data;
}

QImage MapPackage::DecodedCover(const TileAddress& cover) {
  const std::optional<QByteArray> data = Stored(cover);
  if (!data) {
    return {};
  }
  const ImageType* type = TypeOf(*data);
  if (type == nullptr || !DecodingBounded(*data, *type)) {
    return {};
  }
  QBuffer buffer;
  buffer.setData(*data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, Bytes(type->qtFormat));
  if (!AcceptableSize(reader.size())) {
    return {};
  }
  QImage image;
  if (!reader.read(&image) || !AcceptableSize(image.size())) {
    return {};
  }
  // Kept decoded and counted at 4 bytes a pixel: no more than that.
  if (image.depth() > 32) {
    image.convertTo(QImage::Format_ARGB32);
  }
  return image;
}

PackageAnswer MapPackage::Enlarged(const TileAddress& tile, QImage cover) {
  const std::optional<TileAddress> covering = CoverOf(tile);
  if (!covering) {
    return {};
  }
  const TileAddress at = *covering;
  PackageAnswer answer;
  if (cover.isNull()) {
    cover = DecodedCover(at);
    if (cover.isNull()) {
      return {};
    }
    answer.cover = cover;
  }
  // The part of the covering tile under the asked one: 1/2^levels of its
  // side, at least one pixel.
  const int levels = tile.z - at.z;
  const QSize size = cover.size();
  const qint64 parts = qint64{1} << levels;
  const qint64 left = (tile.x - (qint64{at.x} << levels)) * size.width() / parts;
  const qint64 top = (tile.y - (qint64{at.y} << levels)) * size.height() / parts;
  const QImage part = cover.copy(static_cast<int>(left), static_cast<int>(top),
                                 static_cast<int>(std::max<qint64>(1, size.width() / parts)),
                                 static_cast<int>(std::max<qint64>(1, size.height() / parts)));
  // A whole tile of the size the page shows: 256 pixels, or 512 from tiles
  // made for screens of twice the density.
  constexpr int Side = 256;
  const int side = std::max(size.width(), size.height()) >= 2 * Side ? 2 * Side : Side;
  Tile enlarged{{}, "image/png"};
  QBuffer out(&enlarged.body);
  out.open(QIODevice::WriteOnly);
  // Light compression: the tile goes no further than the page, and the
  // default compression takes several times longer than the cut.
  if (!part.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
           .save(&out, "PNG", EnlargedQuality)) {
    return {};
  }
  answer.tile = std::move(enlarged);
  return answer;
}

void MapPackage::Close(const QString& reason) {
  if (budget_.Stop() != nullptr) {
    budget_.Stop()->Detach();
  }
  query_.reset();
  {
    QSqlDatabase database = QSqlDatabase::database(connection_, false);
    database.close();
  }
  Report(path_, reason);
}

bool MapPackage::Covers(const TileAddress& tile) const {
  return Longitude(tile.x, tile.z) < info_.east && Longitude(tile.x + 1, tile.z) > info_.west &&
         Latitude(tile.y + 1, tile.z) < info_.north && Latitude(tile.y, tile.z) > info_.south;
}

MapPackageFiles FindMapPackageFiles() {
  MapPackageFiles found;
  for (const TileLayer layer : TileLayers) {
    const std::string_view name = TileLayerName(layer);
    // The user's data folder first, then the system's, as XDG orders them;
    // in each, by file name.
    for (const QString& folder : QStandardPaths::locateAll(
             QStandardPaths::GenericDataLocation,
             QStringLiteral("tabletmap/maps/") +
                 QLatin1String(name.data(), static_cast<qsizetype>(name.size())),
             QStandardPaths::LocateDirectory)) {
      for (const QFileInfo& entry :
           QDir(folder).entryInfoList({QStringLiteral("*.mbtiles")},
                                      QDir::Files | QDir::System | QDir::Hidden, QDir::Name)) {
        found[layer] << entry.filePath();
      }
    }
  }
  return found;
}

std::optional<MapPackageInfo> PackageWorker::Open(const QString& path, QString& error) {
  package_ = MapPackage::Open(path, error, options_);
  return package_ ? std::optional<MapPackageInfo>(package_->Info()) : std::nullopt;
}

PackageAnswer PackageWorker::Look(const PackageLookup& lookup) {
  return package_ ? package_->Look(lookup) : PackageAnswer{};
}

QStringList MapPackagesToOpen(const QStringList& files) {
  // Each package costs a file descriptor, a thread and its opening, bad ones
  // too: so many files found in the data folders cannot slow the start or
  // take the descriptors the program's socket needs.
  for (qsizetype i = MaxMapPackagesPerType; i < files.size(); ++i) {
    Report(files.at(i), QStringLiteral("only the first %1 map packages of a type are read")
                            .arg(MaxMapPackagesPerType));
  }
  return files.mid(0, MaxMapPackagesPerType);
}

std::vector<std::unique_ptr<MapPackage>> OpenMapPackages(const QStringList& files) {
  std::vector<std::unique_ptr<MapPackage>> packages;
  for (const QString& file : MapPackagesToOpen(files)) {
    QString error;
    if (std::unique_ptr<MapPackage> package = MapPackage::Open(file, error)) {
      packages.push_back(std::move(package));
    } else {
      Report(file, error);
    }
  }
  return packages;
}

void ReportSkippedPackage(const QString& path, const QString& reason) { Report(path, reason); }

}  // namespace tabletmap
