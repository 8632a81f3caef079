// The map view: the window's embedded browser on Qt WebEngine, with its own
// off-the-record profile and the built-in map provider, showing the pages the
// client core builds. It brings the map back when the browser's renderer
// process dies.
#pragma once

#include <QString>
#include <QWebEngineView>

#include <memory>
#include <string>
#include <string_view>

#include "core/pageloader.h"

class QWebEngineProfile;

namespace tabletmap {

class WebEngineBrowser;

// What the program prepares before the QApplication exists: Qt WebEngine's
// shared OpenGL contexts and the built-in map provider's URL scheme.
void PrepareMapView();

class MapView : public QWebEngineView {
  Q_OBJECT

 public:
  explicit MapView(QWidget* parent = nullptr);
  ~MapView() override;
  MapView(const MapView&) = delete;
  MapView& operator=(const MapView&) = delete;

  // Shows a map page (Windows-1251 bytes). Returns at once; the page reaches
  // the browser when its blank document is ready, and a newer page replaces
  // one that still waits. Throws BrowserError when the load cannot start.
  void ShowPage(std::string_view page);

 signals:
  // A load failed after it started, or the map could not be brought back.
  void errorOccurred(const QString& message);

 private:
  void RendererGone();

  QWebEngineProfile* profile_ = nullptr;  // owned by this view, outlives its page
  std::unique_ptr<WebEngineBrowser> browser_;
  std::unique_ptr<PageLoader> loader_;
  std::string lastPage_;
  // The last page was loaded again once after its renderer died; should the
  // renderer die again before the next page, the user is told once.
  bool restored_ = false;
  bool failureShown_ = false;
};

}  // namespace tabletmap
