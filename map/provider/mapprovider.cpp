// Serves the map script, Leaflet's stylesheet and its images under
// tabletmap://maps from the program's embedded resources, and the map's
// tiles through the program's own fetcher.
#include "map/provider/mapprovider.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include <tabletmap/providerconfig.h>

#include "map/provider/tilefetcher.h"

namespace tabletmap {
namespace {

constexpr char kSchemeName[] = "tabletmap";
constexpr char kHost[] = "maps";
constexpr char kScriptPath[] = "/maps";

// Leaflet's stylesheet and images, as embedded when the program was built
// (the list of files lives only in the build): "/leaflet/<file>" is served
// from the resource of the same name, the stylesheet and the images only.
constexpr char kLeafletPath[] = "/leaflet/";
constexpr char kLeafletResources[] = ":/tabletmap/provider/leaflet/";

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

// One tile source for the script, or null when there is none: the page asks
// the provider for its tiles.
QJsonValue ScriptSource(const TileSource& source, const char* name) {
  if (source.urlTemplate.isEmpty()) {
    return QJsonValue::Null;
  }
  return QJsonObject{
      {QStringLiteral("url"),
       QStringLiteral("%1/tiles/%2/{z}/{x}/{y}").arg(Text(MapProviderBase), QLatin1String(name))},
      {QStringLiteral("attribution"), source.attribution},
      {QStringLiteral("maxNativeZoom"), source.maxZoom}};
}

// Leaflet's licence, Leaflet, the global that configures our compatibility
// layer, then the layer: one script, so the page's own script, which follows
// it in the head, finds every name defined.
QByteArray BuildScript(const MapProviderSettings& settings) {
  QByteArray leaflet = ReadResource(QStringLiteral(":/tabletmap/provider/leaflet/leaflet.min.js"));
  // The source map is not embedded; asking for it would only fail.
  const qsizetype sourceMap = leaflet.lastIndexOf("//# sourceMappingURL=");
  if (sourceMap >= 0) {
    leaflet.truncate(sourceMap);
  }
  const QJsonObject config{
      {QStringLiteral("base"), Text(MapProviderBase)},
      {QStringLiteral("street"), ScriptSource(settings.street, "street")},
      {QStringLiteral("imagery"), ScriptSource(settings.imagery, "imagery")},
      {QStringLiteral("labels"), ScriptSource(settings.labels, "labels")},
  };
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

// The script, the tile fetcher with its cache and network access are made
// when a page first asks for them, not with the profile: the window shows
// sooner, and a program that draws no map never builds them.
class MapProviderHandler final : public QWebEngineUrlSchemeHandler {
 public:
  MapProviderHandler(const MapProviderSettings& settings, QByteArray userAgent, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), settings_(settings), userAgent_(std::move(userAgent)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestMethod() != "GET") {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kHost)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The page's address carries the script's query (file, v, key); any
    // query gets the one script.
    const QString path = url.path(QUrl::FullyEncoded);
    if (path == QLatin1String(kScriptPath)) {
      if (script_.isEmpty()) {
        script_ = BuildScript(settings_);
      }
      Reply(job, script_, "text/javascript;charset=utf-8");
      return;
    }
    if (const QRegularExpressionMatch tile = TilePath().match(path); tile.hasMatch()) {
      FetchTile(job, tile);
      return;
    }
    if (path.startsWith(QLatin1String(kLeafletPath))) {
      const QString file = path.mid(static_cast<qsizetype>(std::strlen(kLeafletPath)));
      const char* mimeType = LeafletMimeType(file);
      const QString resource = QLatin1String(kLeafletResources) + file;
      if (mimeType != nullptr && QFile::exists(resource)) {
        Reply(job, ReadResource(resource), mimeType);
        return;
      }
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
  }

 private:
  static void Reply(QWebEngineUrlRequestJob* job, const QByteArray& body, const char* mimeType) {
    // The job reads the device after this returns; the job owns it.
    auto* device = new QBuffer(job);
    device->setData(body);
    device->open(QIODevice::ReadOnly);
    job->reply(QByteArray(mimeType), device);
  }

  void FetchTile(QWebEngineUrlRequestJob* job, const QRegularExpressionMatch& tile) {
    const QString name = tile.captured(1);
    const TileSource& source = name == QLatin1String("street")    ? settings_.street
                               : name == QLatin1String("imagery") ? settings_.imagery
                                                                  : settings_.labels;
    const QUrl upstream = UpstreamTile(source, tile.captured(2).toInt(), tile.captured(3).toInt(),
                                       tile.captured(4).toInt());
    if (!upstream.isValid() || upstream.isEmpty()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    if (tiles_ == nullptr) {
      tiles_ = new TileFetcher(userAgent_, settings_.tileCacheBytes, this);
    }
    tiles_->Fetch(job, upstream.toString(), upstream);
  }

  MapProviderSettings settings_;
  QByteArray userAgent_;
  QByteArray script_;             // built at the first request for it
  TileFetcher* tiles_ = nullptr;  // a child of this handler, made at the first tile asked for
};

}  // namespace

void RegisterMapProviderScheme() {
  if (!QWebEngineUrlScheme::schemeByName(kSchemeName).name().isEmpty()) {
    return;
  }
  QWebEngineUrlScheme scheme(kSchemeName);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // Secure, so pages from https or from memory may load from it without
  // mixed-content blocking; not local, so any page may.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

MapProviderSettings ConfiguredMapProvider() {
  namespace cfg = providerconfig;
  return MapProviderSettings{
      TileSource{Text(cfg::StreetTiles), Text(cfg::StreetAttribution), cfg::StreetMaxZoom},
      TileSource{Text(cfg::ImageryTiles), Text(cfg::ImageryAttribution), cfg::ImageryMaxZoom},
      TileSource{Text(cfg::LabelsTiles), Text(cfg::LabelsAttribution), cfg::LabelsMaxZoom},
      cfg::TileCacheBytes};
}

void InstallMapProvider(QWebEngineProfile& profile) {
  InstallMapProvider(profile, ConfiguredMapProvider());
}

void InstallMapProvider(QWebEngineProfile& profile, const MapProviderSettings& settings) {
  if (profile.urlSchemeHandler(kSchemeName) != nullptr) {
    return;
  }
  const QString product = QStringLiteral("tabletmap/") + Text(providerconfig::Version);
  if (!profile.httpUserAgent().contains(product)) {
    profile.setHttpUserAgent(profile.httpUserAgent() + QLatin1Char(' ') + product);
  }
  profile.installUrlSchemeHandler(
      kSchemeName, new MapProviderHandler(settings, profile.httpUserAgent().toUtf8(), &profile));
}

}  // namespace tabletmap
