// The window's map browser: profile, provider, page loader and renderer recovery.
#include "map/mapview.h"

#include <QCoreApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <exception>
#include <utility>

#include "map/externallinkpage.h"
#include "map/provider/mapprovider.h"
#include "map/webenginebrowser.h"

namespace tabletmap {

void PrepareMapView() {
  // Qt WebEngine shares OpenGL contexts with the widgets.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The built-in map provider's URL scheme, known before any profile exists.
  RegisterMapProviderScheme();
}

MapView::MapView(QWidget* parent)
    : QWebEngineView(parent),
      // No storage name: the profile keeps nothing on disk.
      profile_(new QWebEngineProfile(this)) {
  // The built-in provider of the version 2 map script answers tabletmap://maps.
  InstallMapProvider(*profile_);
  // Links the user clicks in the map open in the system's browser; the view
  // itself goes only where the page loader takes it.
  auto* page = new ExternalLinkPage(profile_, this);
  setPage(page);
  setUrl(QUrl(QStringLiteral("about:blank")));
  browser_ = std::make_unique<WebEngineBrowser>(*this);
  loader_ = std::make_unique<PageLoader>(*browser_, [this](const std::string& message) {
    emit errorOccurred(QString::fromStdString(message));
  });
  connect(page, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status) {
            if (status != QWebEnginePage::NormalTerminationStatus) {
              RendererGone();
            }
          });
}

MapView::~MapView() {
  // The loader and the adapter go before the page, and the page before the
  // profile it was made from.
  loader_.reset();
  browser_.reset();
  delete page();
}

void MapView::ShowPage(std::string_view page) {
  lastPage_ = std::string(page);
  restored_ = false;
  failureShown_ = false;
  loader_->LoadPageIntoBrowser(lastPage_);
}

void MapView::RendererGone() {
  if (lastPage_.empty()) {
    return;
  }
  if (!restored_) {
    // A new renderer starts with the next navigation: show the map again at
    // once rather than a blank view until the next refresh.
    restored_ = true;
    try {
      loader_->LoadPageIntoBrowser(lastPage_);
      return;
    } catch (const std::exception&) {
      // Told below, like a second failure.
    }
  }
  if (!std::exchange(failureShown_, true)) {
    emit errorOccurred(
        tr("The map view stopped working and could not be restored. The map is drawn again "
           "with the next position from the tablet."));
  }
}

}  // namespace tabletmap
