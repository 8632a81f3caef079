// The built-in map provider of a profile, with its street map's tiles
// fetched by a TileFetcher of the test's own into a TileCache the test holds,
// so that the test can see what the memory cache keeps. Everything else the
// pages ask of the provider (its script, Leaflet, the other layers) the
// provider answers as before.
#pragma once

#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include "map/provider/tilecache.h"
#include "map/provider/tilefetcher.h"

class QWebEngineProfile;
class QWebEngineUrlRequestJob;

namespace tabletmap::test {

class StreetFetcher final : public QWebEngineUrlSchemeHandler {
 public:
  // Takes the provider's scheme over in `profile`, which has the provider
  // installed, and returns the handler, a child of the profile; nullptr when
  // the profile has no provider. The street tiles come from `urlTemplate`
  // ({z}, {x}, {y}) as the provider's settings name them, with the
  // profile's User-Agent; `cache` outlives the profile.
  static StreetFetcher* Install(QWebEngineProfile& profile, QString urlTemplate, TileCache& cache,
                                int deadlineMs, int idleMs);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

  [[nodiscard]] const TileFetcher& Fetcher() const { return fetcher_; }

 private:
  StreetFetcher(QWebEngineProfile& profile, QWebEngineUrlSchemeHandler& provider,
                QString urlTemplate, TileCache& cache, int deadlineMs, int idleMs);

  QWebEngineUrlSchemeHandler& provider_;
  QString urlTemplate_;
  TileFetcher fetcher_;
};

}  // namespace tabletmap::test
