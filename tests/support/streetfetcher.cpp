// The provider's street tiles through a fetcher and cache of the test's own.
#include "streetfetcher.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>

#include <string_view>
#include <utility>

#include "map/provider/mapprovider.h"

namespace tabletmap::test {
namespace {

QByteArray SchemeName() {
  return QByteArray(MapProviderScheme.data(), static_cast<qsizetype>(MapProviderScheme.size()));
}

}  // namespace

StreetFetcher* StreetFetcher::Install(QWebEngineProfile& profile, QString urlTemplate,
                                      TileCache& cache, int deadlineMs, int idleMs) {
  // The profile hands its handlers out as const only; the provider is no
  // const object, and this one asks it to answer requests.
  auto* provider = const_cast<QWebEngineUrlSchemeHandler*>(profile.urlSchemeHandler(SchemeName()));
  if (provider == nullptr) {
    return nullptr;
  }
  // The profile keeps the provider, its child, which goes on serving through this.
  profile.removeUrlSchemeHandler(provider);
  auto* street =
      new StreetFetcher(profile, *provider, std::move(urlTemplate), cache, deadlineMs, idleMs);
  profile.installUrlSchemeHandler(SchemeName(), street);
  return street;
}

StreetFetcher::StreetFetcher(QWebEngineProfile& profile, QWebEngineUrlSchemeHandler& provider,
                             QString urlTemplate, TileCache& cache, int deadlineMs, int idleMs)
    : QWebEngineUrlSchemeHandler(&profile),
      provider_(provider),
      urlTemplate_(std::move(urlTemplate)),
      fetcher_(profile.httpUserAgent().toUtf8(), cache, deadlineMs, idleMs, nullptr) {}

void StreetFetcher::requestStarted(QWebEngineUrlRequestJob* job) {
  static const QRegularExpression streetTile(
      QStringLiteral("^/tiles/street/([0-9]{1,2})/([0-9]{1,7})/([0-9]{1,7})$"));
  const QUrl url = job->requestUrl();
  const QRegularExpressionMatch tile = streetTile.match(url.path(QUrl::FullyEncoded));
  if (job->requestMethod() != "GET" || !IsMapProviderUrl(url) || !tile.hasMatch()) {
    provider_.requestStarted(job);
    return;
  }
  QString upstream = urlTemplate_;
  upstream.replace(QLatin1String("{z}"), tile.captured(1))
      .replace(QLatin1String("{x}"), tile.captured(2))
      .replace(QLatin1String("{y}"), tile.captured(3));
  fetcher_.Fetch(job, QUrl(upstream));
}

}  // namespace tabletmap::test
