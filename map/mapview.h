// The map view: the window's embedded browser on Qt WebEngine, with its own
// off-the-record profile and the built-in map provider, showing the pages the
// client core builds. A new page replaces the map on screen only once it has
// drawn; the map type the user picks on the map carries over to the next
// pages, and a zoom the user sets on the map is reported. It brings the map
// back when the browser's renderer process dies.
#pragma once

#include <QString>
#include <QWebEngineView>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/livemap.h"
#include "core/pageloader.h"

class QWebEngineProfile;

namespace tabletmap {

class MapChannel;
class MapCover;
class WebEngineBrowser;
struct MapProviderSettings;

// What the program prepares before the QApplication exists: Qt WebEngine's
// shared OpenGL contexts and the built-in map provider's URL scheme.
void PrepareMapView();

class MapView : public QWebEngineView {
  Q_OBJECT

 public:
  explicit MapView(QWidget* parent = nullptr);
  // With the built-in provider's tile sources and cache given.
  MapView(QWidget* parent, const MapProviderSettings& provider);
  ~MapView() override;
  MapView(const MapView&) = delete;
  MapView& operator=(const MapView&) = delete;

  // Shows a map page (Windows-1251 bytes). Returns at once; the page reaches
  // the browser when its blank document is ready. Until the page's map has
  // drawn (or MapCover::Bound has passed since its load started) a picture of the
  // map shown before covers the view; a mouse press on it waits for the new
  // map and then reaches it at the same point. A
  // page given while another loads waits for that load to end, and a newer
  // one replaces it. A load that cannot start is reported through
  // ErrorOccurred.
  void ShowPage(std::string_view page);

  // A tick's news for the map's live position and trail: the track as it is
  // now, the newest position the tick took, and whether the position is
  // stale. The built-in layer of the page on screen learns it at once; a
  // page that loads learns it when its layer is ready, and each new page
  // starts with the whole trail. Give it before the tick's page.
  void ShowTablet(const Track& track, std::optional<GeoPoint> newest, bool stale);

 signals:
  // A load failed, or could not start.
  void ErrorOccurred(const QString& message);
  // The renderer died again after the map was brought back: the map cannot
  // be shown until the next page. Emitted once per page.
  void MapFailed(const QString& message);
  // A page's map replaced what the view showed before.
  void MapShown();
  // The user set this zoom level (0 to 19) on the map.
  void ZoomChosen(int level);
  // The user cleared the trail on the map: the program's track should
  // start again too.
  void TrailCleared();

 private:
  // How far the view went to bring the page's map back after its renderer died.
  enum class Recovery {
    None,      // the renderer has not died since the page was given
    Reloaded,  // the page was loaded again once
    Failed,    // it died again, and the user was told
  };

  // Loads the newest page: the one that waits, else the current load's page
  // again. With `keepPicture`, what the view shows now stays on screen until
  // that page has drawn.
  BrowserResult<> Start(bool keepPicture);
  // The load under way has drawn, or its bound has passed: its map shows,
  // and a page that waited starts, once the mouse events held meanwhile
  // have reached the map shown.
  void Finish();
  // Starts the page that waited, unless a load is under way.
  void StartWaiting();
  void RendererGone();
  // Hands the ready layer of the load on screen the news of the live
  // position and the trail, if there is any.
  void TellLayer();

  QWebEngineProfile* profile_ = nullptr;  // owned by this view, outlives its page
  std::unique_ptr<WebEngineBrowser> browser_;
  // Holds the load: its number, its page, and whether it is under way.
  std::unique_ptr<PageLoader> loader_;
  // The newest page given, until its load starts.
  std::optional<std::string> waiting_;
  // The picture of the last map, over the view while the next page loads,
  // and the time that load may take.
  MapCover* cover_ = nullptr;  // a child of this view
  // What the page's map layer tells the view, and what the view hands it.
  MapChannel* channel_ = nullptr;  // a child of this view
  Recovery recovery_ = Recovery::None;
  // The live position and the trail, and what the layer has yet to learn.
  LiveMap live_;
  // The load whose layer has said it is ready; 0 until it has.
  LoadId readyLoad_ = 0;
};

}  // namespace tabletmap
