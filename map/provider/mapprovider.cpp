// Serves the map script, Leaflet's stylesheet and its images under
// tabletmap://maps from the program's embedded resources.
#include "map/provider/mapprovider.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <array>
#include <string_view>

#include <tabletmap/providerconfig.h>

namespace tabletmap {
namespace {

constexpr char kSchemeName[] = "tabletmap";
constexpr char kHost[] = "maps";
constexpr char kScriptPath[] = "/maps";

// The files of the provider besides the script, by the path the pages ask for.
struct ServedFile {
  std::string_view path;
  const char* resource;
  const char* mimeType;
};
constexpr std::array kFiles{
    ServedFile{"/leaflet/leaflet.css", ":/tabletmap/provider/leaflet/leaflet.css", "text/css"},
    ServedFile{"/leaflet/images/layers.png", ":/tabletmap/provider/leaflet/images/layers.png",
               "image/png"},
    ServedFile{"/leaflet/images/layers-2x.png", ":/tabletmap/provider/leaflet/images/layers-2x.png",
               "image/png"},
    ServedFile{"/leaflet/images/marker-icon.png",
               ":/tabletmap/provider/leaflet/images/marker-icon.png", "image/png"},
    ServedFile{"/leaflet/images/marker-icon-2x.png",
               ":/tabletmap/provider/leaflet/images/marker-icon-2x.png", "image/png"},
    ServedFile{"/leaflet/images/marker-shadow.png",
               ":/tabletmap/provider/leaflet/images/marker-shadow.png", "image/png"},
};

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

// One tile source for the script, or null when its template is empty.
QJsonValue TileSource(std::string_view url, std::string_view attribution, int maxNativeZoom) {
  if (url.empty()) {
    return QJsonValue::Null;
  }
  return QJsonObject{{QStringLiteral("url"), Text(url)},
                     {QStringLiteral("attribution"), Text(attribution)},
                     {QStringLiteral("maxNativeZoom"), maxNativeZoom}};
}

// Leaflet's licence, Leaflet, the global that configures our compatibility
// layer, then the layer: one script, so the page's own script, which follows
// it in the head, finds every name defined.
QByteArray BuildScript() {
  QByteArray leaflet = ReadResource(QStringLiteral(":/tabletmap/provider/leaflet/leaflet.min.js"));
  // The source map is not embedded; asking for it would only fail.
  const qsizetype sourceMap = leaflet.lastIndexOf("//# sourceMappingURL=");
  if (sourceMap >= 0) {
    leaflet.truncate(sourceMap);
  }
  namespace cfg = providerconfig;
  const QJsonObject config{
      {QStringLiteral("base"), Text(MapProviderBase)},
      {QStringLiteral("street"),
       TileSource(cfg::StreetTiles, cfg::StreetAttribution, cfg::StreetMaxZoom)},
      {QStringLiteral("imagery"),
       TileSource(cfg::ImageryTiles, cfg::ImageryAttribution, cfg::ImageryMaxZoom)},
      {QStringLiteral("labels"),
       TileSource(cfg::LabelsTiles, cfg::LabelsAttribution, cfg::LabelsMaxZoom)},
  };
  // Leaflet's licence notice first, as its BSD licence asks; nothing in it
  // can end the comment early.
  QByteArray script =
      "/*! Leaflet " +
      QByteArray(cfg::LeafletVersion.data(), static_cast<qsizetype>(cfg::LeafletVersion.size())) +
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

class MapProviderHandler final : public QWebEngineUrlSchemeHandler {
 public:
  explicit MapProviderHandler(QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), script_(BuildScript()) {}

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
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path == kScriptPath) {
      Reply(job, script_, "text/javascript;charset=utf-8");
      return;
    }
    for (const ServedFile& file : kFiles) {
      if (path == QByteArray(file.path.data(), static_cast<qsizetype>(file.path.size()))) {
        Reply(job, ReadResource(QString::fromLatin1(file.resource)), file.mimeType);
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

  QByteArray script_;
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

void InstallMapProvider(QWebEngineProfile& profile) {
  if (profile.urlSchemeHandler(kSchemeName) != nullptr) {
    return;
  }
  profile.installUrlSchemeHandler(kSchemeName, new MapProviderHandler(&profile));
  const QString product = QStringLiteral("tabletmap/") + Text(providerconfig::Version);
  if (!profile.httpUserAgent().contains(product)) {
    profile.setHttpUserAgent(profile.httpUserAgent() + QLatin1Char(' ') + product);
  }
}

}  // namespace tabletmap
