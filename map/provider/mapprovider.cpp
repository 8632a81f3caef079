// Serves the map script, the stylesheets and Leaflet's images under
// tabletmap://maps from the program's embedded resources, and the map's
// tiles through the program's own fetcher.
#include "map/provider/mapprovider.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <tabletmap/providerconfig.h>

#include "map/provider/mappackage.h"
#include "map/provider/packageorigin.h"
#include "map/provider/reply.h"
#include "map/provider/tilecache.h"
#include "map/provider/tilefetcher.h"
#include "map/provider/tileorigin.h"

namespace tabletmap {
namespace {

constexpr char ScriptPath[] = "/maps";
constexpr char ScriptType[] = "text/javascript;charset=utf-8";

// Leaflet's stylesheet and images, as embedded when the program was built
// (the list of files lives only in the build): "/leaflet/<file>" is served
// from the resource of the same name, the stylesheet and the images only.
constexpr char LeafletPath[] = "/leaflet/";
constexpr char LeafletResources[] = ":/tabletmap/provider/leaflet/";
// The layer's own stylesheet.
constexpr char LayerStyleSheetPath[] = "/layer/tabletmap.css";
constexpr char LayerStyleSheetResource[] = ":/tabletmap/provider/tabletmap.css";

// The MIME type of a file of Leaflet's that pages may load, or nullptr.
const char* LeafletMimeType(const QString& file) {
  static const QRegularExpression name(
      QStringLiteral("^[A-Za-z0-9_-]+(/[A-Za-z0-9_-]+)*\\.(css|png)$"));
  const QRegularExpressionMatch match = name.match(file);
  if (!match.hasMatch()) {
    return nullptr;
  }
  return match.captured(2) == QLatin1String("css") ? "text/css" : "image/png";
}

QByteArray ReadResource(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  return file.readAll();
}

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The provider's scheme, as Qt WebEngine names schemes.
QByteArray SchemeName() {
  return {MapProviderScheme.data(), static_cast<qsizetype>(MapProviderScheme.size())};
}

// The packages of a layer that opened, in order.
using Packages = std::vector<MapPackageInfo>;

QString Text(TileLayer layer) { return Text(TileLayerName(layer)); }

// One map type for the script, or null when it has neither a network source
// nor a package: the page asks the provider for its tiles. maxNativeZoom is
// the network source's highest level (null without one); each package says
// where it serves (bounds west, south, east, north) and its levels, and
// brings its attribution as plain text.
QJsonValue ScriptSource(const TileSource& source, const Packages& packages, TileLayer layer) {
  if (source.urlTemplate.isEmpty() && packages.empty()) {
    return QJsonValue::Null;
  }
  QJsonArray served;
  for (const MapPackageInfo& info : packages) {
    served.append(QJsonObject{
        {QStringLiteral("attribution"), info.attribution},
        {QStringLiteral("bounds"), QJsonArray{info.west, info.south, info.east, info.north}},
        {QStringLiteral("minZoom"), info.minZoom},
        {QStringLiteral("maxZoom"), info.maxZoom}});
  }
  const bool network = !source.urlTemplate.isEmpty();
  return QJsonObject{
      {QStringLiteral("url"),
       QStringLiteral("%1/tiles/%2/{z}/{x}/{y}").arg(Text(MapProviderBase), Text(layer))},
      {QStringLiteral("attribution"), network ? source.attribution : QString()},
      {QStringLiteral("maxNativeZoom"), network ? QJsonValue(source.maxZoom) : QJsonValue()},
      {QStringLiteral("packages"), served}};
}

// Leaflet's licence, Leaflet, the global that configures our compatibility
// layer, then the layer: one script, so the page's own script, which follows
// it in the head, finds every name defined.
QByteArray BuildScript(const MapProviderSettings& settings, const PerLayer<Packages>& packages) {
  QByteArray leaflet = ReadResource(QStringLiteral(":/tabletmap/provider/leaflet/leaflet.min.js"));
  // The source map is not embedded; asking for it would only fail.
  const qsizetype sourceMap = leaflet.lastIndexOf("//# sourceMappingURL=");
  if (sourceMap >= 0) {
    leaflet.truncate(sourceMap);
  }
  QJsonObject config{{QStringLiteral("base"), Text(MapProviderBase)}};
  for (const TileLayer layer : TileLayers) {
    config.insert(Text(layer), ScriptSource(settings.sources[layer], packages[layer], layer));
  }
  // Leaflet's licence notice first, as its BSD licence asks; nothing in it
  // can end the comment early.
  const std::string_view version = providerconfig::LeafletVersion;
  QByteArray script = "/*! Leaflet " +
                      QByteArray(version.data(), static_cast<qsizetype>(version.size())) +
                      ", embedded below.\n\n";
  script +=
      ReadResource(QStringLiteral(":/tabletmap/provider/LEAFLET-LICENSE")).replace("*/", "* /");
  script += "*/\n";
  script += leaflet;
  script += "\nwindow.tabletmapMapConfig = ";
  script += QJsonDocument(config).toJson(QJsonDocument::Compact);
  script += ";\n";
  script += ReadResource(QStringLiteral(":/tabletmap/provider/gmap2compat.js"));
  return script;
}

// The source a tile path names: /tiles/<source>/<z>/<x>/<y>.
const QRegularExpression& TilePath() {
  static const QRegularExpression path(
      QStringLiteral("^/tiles/(street|imagery|labels)/([0-9]{1,2})/([0-9]{1,7})/([0-9]{1,7})$"));
  return path;
}

// The address of a tile of a source, or an empty one when the source has
// no such tile: a level above its highest, or a column or row off the map.
QUrl UpstreamTile(const TileSource& source, int z, int x, int y) {
  const qint64 side = qint64{1} << std::min(z, 30);
  if (source.urlTemplate.isEmpty() || z > source.maxZoom || x >= side || y >= side) {
    return {};
  }
  QString url = source.urlTemplate;
  url.replace(QLatin1String("{z}"), QString::number(z))
      .replace(QLatin1String("{x}"), QString::number(x))
      .replace(QLatin1String("{y}"), QString::number(y))
      // The same subdomain for a tile each time, so caches along the way keep it.
      .replace(QLatin1String("{s}"), QString(QChar(u'a' + (x + y) % 3)));
  return QUrl(url);
}

// The network source of a map type: the tiles its template names, through
// the fetcher shared by all types, which `fetcher` makes at its first use.
class NetworkTiles final : public TileOrigin {
 public:
  NetworkTiles(TileSource source, std::function<TileFetcher&()> fetcher)
      : source_(std::move(source)), fetcher_(std::move(fetcher)) {}

  void Take(QWebEngineUrlRequestJob* job, const TileAddress& tile, Next next) override {
    const QUrl upstream = UpstreamTile(source_, tile.z, tile.x, tile.y);
    if (!upstream.isValid() || upstream.isEmpty()) {
      next();
      return;
    }
    fetcher_().Fetch(job, upstream);
  }

 private:
  TileSource source_;
  std::function<TileFetcher&()> fetcher_;
};

// The map packages start opening with the profile, each on a thread of its
// own (PackageOrigin), so that a bad one is named at start-up; the script,
// which tells the page what they hold, is served once every open has ended.
// The tile fetcher with its network access is made when a page first asks
// the network for a tile, so the window shows sooner. The memory cache it
// keeps the tiles in is the handler's, and the packages' decoded tiles share
// it.
class MapProviderHandler final : public QWebEngineUrlSchemeHandler {
 public:
  MapProviderHandler(const MapProviderSettings& settings, QByteArray userAgent, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent),
        settings_(settings),
        userAgent_(std::move(userAgent)),
        tileCache_(settings.tileCacheBytes),
        tileDeadlineMs_(settings.tileDeadlineMs),
        tileIdleMs_(settings.tileIdleMs) {
    // A tile of a layer comes from the first of its packages that has it,
    // else from its network source.
    for (const TileLayer layer : TileLayers) {
      for (const QString& file : MapPackagesToOpen(settings.packages[layer])) {
        auto package = std::make_unique<PackageOrigin>(file, tileCache_, settings.packageBudgets);
        QObject::connect(package.get(), &PackageOrigin::OpenSettled, this,
                         [this] { PackageSettled(); });
        packages_[layer].push_back(package.get());
        origins_[layer].push_back(std::move(package));
      }
      origins_[layer].push_back(std::make_unique<NetworkTiles>(
          settings.sources[layer], [this]() -> TileFetcher& { return Fetcher(); }));
    }
    PackageSettled();
  }

  MapProviderHandler(const MapProviderHandler&) = delete;
  MapProviderHandler& operator=(const MapProviderHandler&) = delete;
  MapProviderHandler(MapProviderHandler&&) = delete;
  MapProviderHandler& operator=(MapProviderHandler&&) = delete;

  ~MapProviderHandler() override {
    // Every worker's query stops at once; each thread is then waited for.
    for (const TileLayer layer : TileLayers) {
      for (PackageOrigin* package : packages_[layer]) {
        package->Stop();
      }
    }
  }

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestMethod() != "GET") {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const QUrl url = job->requestUrl();
    if (!IsMapProviderUrl(url)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The page's address carries the script's query (file, v, key); any
    // query gets the one script.
    const QString path = url.path(QUrl::FullyEncoded);
    if (path == QLatin1String(ScriptPath)) {
      if (script_.isEmpty()) {
        scriptJobs_.emplace_back(job);
      } else {
        Reply(job, script_, ScriptType);
      }
      return;
    }
    if (path == QLatin1String(LayerStyleSheetPath)) {
      Reply(job, ReadResource(QLatin1String(LayerStyleSheetResource)), "text/css");
      return;
    }
    if (const QRegularExpressionMatch tile = TilePath().match(path); tile.hasMatch()) {
      FetchTile(job, tile);
      return;
    }
    if (path.startsWith(QLatin1String(LeafletPath))) {
      const QString file = path.mid(static_cast<qsizetype>(std::strlen(LeafletPath)));
      const char* mimeType = LeafletMimeType(file);
      const QString resource = QLatin1String(LeafletResources) + file;
      if (mimeType != nullptr && QFile::exists(resource)) {
        Reply(job, ReadResource(resource), mimeType);
        return;
      }
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  }

 private:
  void FetchTile(QWebEngineUrlRequestJob* job, const QRegularExpressionMatch& tile) {
    const std::optional<TileLayer> layer = TileLayerNamed(tile.captured(1).toStdString());
    if (!layer) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    const TileAddress address{tile.captured(2).toInt(), tile.captured(3).toInt(),
                              tile.captured(4).toInt()};
    Ask(job, *layer, address, 0);
  }

  // Asks the layer's origins from the `index`th on, each handing the job on
  // to the next while the page still waits for it.
  void Ask(QWebEngineUrlRequestJob* job, TileLayer layer, const TileAddress& address,
           std::size_t index) {
    const std::vector<std::unique_ptr<TileOrigin>>& origins = origins_[layer];
    if (index == origins.size()) {
      // Neither a package nor the network has it: the tile stays empty.
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    origins[index]->Take(job, address, [this, job = QPointer(job), layer, address, index] {
      if (!job.isNull()) {
        Ask(job, layer, address, index + 1);
      }
    });
  }

  // Counts an open that has ended; after the last, the script is made and
  // the pages waiting for it get it.
  void PackageSettled() {
    PerLayer<Packages> opened;
    for (const TileLayer layer : TileLayers) {
      for (const PackageOrigin* package : packages_[layer]) {
        if (!package->Settled()) {
          return;
        }
        if (package->Info()) {
          opened[layer].push_back(*package->Info());
        }
      }
    }
    if (!script_.isEmpty()) {
      return;
    }
    script_ = BuildScript(settings_, opened);
    for (const QPointer<QWebEngineUrlRequestJob>& job : std::exchange(scriptJobs_, {})) {
      if (!job.isNull()) {
        Reply(job, script_, ScriptType);
      }
    }
  }

  TileFetcher& Fetcher() {
    if (tiles_ == nullptr) {
      tiles_ = std::make_unique<TileFetcher>(userAgent_, tileCache_, tileDeadlineMs_, tileIdleMs_,
                                             nullptr);
    }
    return *tiles_;
  }

  MapProviderSettings settings_;
  QByteArray userAgent_;
  TileCache tileCache_;
  int tileDeadlineMs_;
  int tileIdleMs_;
  // Made at the first tile the handler fetches; declared after the cache, so
  // that it is destroyed before the cache it keeps its tiles in.
  std::unique_ptr<TileFetcher> tiles_;
  QByteArray script_;  // empty until every package's open has ended
  std::vector<QPointer<QWebEngineUrlRequestJob>> scriptJobs_;  // waiting for it
  // Declared after the cache their decoded tiles go into.
  PerLayer<std::vector<std::unique_ptr<TileOrigin>>> origins_;
  PerLayer<std::vector<PackageOrigin*>> packages_;  // among the origins
};

}  // namespace

bool IsMapProviderUrl(const QUrl& url) {
  return url.scheme() == Text(MapProviderScheme) && url.host() == Text(MapProviderHost);
}

void RegisterMapProviderScheme() {
  if (!QWebEngineUrlScheme::schemeByName(SchemeName()).name().isEmpty()) {
    return;
  }
  QWebEngineUrlScheme scheme(SchemeName());
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // Secure, so pages from https or from memory may load from it without
  // mixed-content blocking; not local, so any page may.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {
std::atomic<bool> packageBudgetsLifted = false;
}  // namespace

void LiftMapPackageBudgetsForTesting() { packageBudgetsLifted = true; }

MapProviderSettings ConfiguredMapProvider() {
  namespace cfg = providerconfig;
  MapProviderSettings settings{
      PerLayer<TileSource>{{
          TileSource{Text(cfg::StreetTiles), Text(cfg::StreetAttribution), cfg::StreetMaxZoom},
          TileSource{Text(cfg::ImageryTiles), Text(cfg::ImageryAttribution), cfg::ImageryMaxZoom},
          TileSource{Text(cfg::LabelsTiles), Text(cfg::LabelsAttribution), cfg::LabelsMaxZoom},
      }},
      cfg::TileCacheBytes, cfg::TileDeadlineSeconds * 1000, FindMapPackageFiles()};
  settings.packageBudgets = !packageBudgetsLifted;
  return settings;
}

void InstallMapProvider(QWebEngineProfile& profile, const MapProviderSettings& settings) {
  if (profile.urlSchemeHandler(SchemeName()) != nullptr) {
    return;
  }
  const QString product = QStringLiteral("tabletmap/") + Text(providerconfig::Version);
  if (!profile.httpUserAgent().contains(product)) {
    profile.setHttpUserAgent(profile.httpUserAgent() + QLatin1Char(' ') + product);
  }
  profile.installUrlSchemeHandler(
      SchemeName(), new MapProviderHandler(settings, profile.httpUserAgent().toUtf8(), &profile));
}

}  // namespace tabletmap
