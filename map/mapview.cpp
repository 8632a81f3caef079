// The window's map browser: profile, provider, the page loader and the load
// it holds, the picture kept over the view while a new page draws, the
// channel to the map layer, and renderer recovery.
#include "map/mapview.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <utility>

#include "map/externallinkpage.h"
#include "map/mapchannel.h"
#include "map/mapcover.h"
#include "map/provider/mapprovider.h"
#include "map/webenginebrowser.h"

namespace tabletmap {
namespace {

// The view's page: links open in the system's browser, and what the page's
// scripts write to the console reaches the channel to the map layer.
class MapPage final : public ExternalLinkPage {
 public:
  MapPage(QWebEngineProfile* profile, QObject* parent, MapChannel& channel)
      : ExternalLinkPage(profile, parent), channel_(channel) {}

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel /*level*/, const QString& message,
                                int /*lineNumber*/, const QString& sourceID) override {
    channel_.Hear(message, QUrl(sourceID));
  }

 private:
  MapChannel& channel_;
};

}  // namespace

void PrepareMapView() {
  // Qt WebEngine shares OpenGL contexts with the widgets.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The built-in map provider's URL scheme, known before any profile exists.
  RegisterMapProviderScheme();
}

MapView::MapView(QWidget* parent) : MapView(parent, ConfiguredMapProvider()) {}

MapView::MapView(QWidget* parent, const MapProviderSettings& provider)
    : QWebEngineView(parent),
      // No storage name: the profile keeps nothing on disk.
      profile_(new QWebEngineProfile(this)),
      cover_(new MapCover(*this)),
      channel_(new MapChannel(this)) {
  // The built-in provider of the version 2 map script.
  InstallMapProvider(*profile_, provider);
  // Links the user clicks in the map open in the system's browser; the view
  // itself goes only where the page loader takes it.
  auto* page = new MapPage(profile_, this, *channel_);
  setPage(page);
  browser_ = std::make_unique<WebEngineBrowser>(*this);
  loader_ = std::make_unique<PageLoader>(*browser_, [this](const std::string& message) {
    emit ErrorOccurred(QString::fromStdString(message));
  });
  connect(page, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status) {
            if (status != QWebEnginePage::NormalTerminationStatus) {
              RendererGone();
            }
          });
  connect(cover_, &MapCover::Ended, this, [this] { Finish(); });
  connect(cover_, &MapCover::Replayed, this,
          [this] { QTimer::singleShot(MapCover::ReplayMargin, this, [this] { StartWaiting(); }); });
  // A report belongs to one load: an older page's cannot end a newer load.
  connect(channel_, &MapChannel::Drawn, this, [this](quint64 load) {
    if (load == loader_->CurrentLoad() && loader_->LoadUnderWay()) {
      cover_->Drawn();
    }
  });
  connect(channel_, &MapChannel::ZoomChosen, this, &MapView::ZoomChosen);
  connect(channel_, &MapChannel::Ready, this, [this](quint64 load) {
    if (load == loader_->CurrentLoad()) {
      readyLoad_ = load;
      TellLayer();
    }
  });
  connect(channel_, &MapChannel::TrailCleared, this, [this] {
    live_.ClearTrail();
    TellLayer();
    emit TrailCleared();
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
  waiting_ = std::string(page);
  recovery_ = Recovery::None;
  if (loader_->LoadUnderWay()) {
    // Restarting the load would restart its bound too: under a stream of
    // pages faster than the bound, the old picture would never go. The page
    // waits instead, and the newest one that came meanwhile starts when the
    // load under way ends.
    return;
  }
  if (const BrowserResult<> started = Start(true); !started) {
    emit ErrorOccurred(QString::fromStdString(started.Error().message));
  }
}

void MapView::ShowTablet(const Track& track, std::optional<GeoPoint> newest, bool stale) {
  live_.Take(track, newest, stale);
  TellLayer();
}

void MapView::TellLayer() {
  if (readyLoad_ == 0 || readyLoad_ != loader_->CurrentLoad()) {
    return;
  }
  if (const std::optional<LivePicture> news = live_.News()) {
    page()->runJavaScript(channel_->CallScript(readyLoad_, *news));
  }
}

BrowserResult<> MapView::Start(bool keepPicture) {
  // The loader first sends the browser to its blank document: the picture of
  // the map on screen covers the view until the new map has drawn.
  if (keepPicture) {
    cover_->Cover();
  }
  // What the next document learns before the page runs: the number of this
  // load, and the live position and the whole trail as they are now; what
  // comes after waits until its layer is ready.
  channel_->PrepareDocuments(*page(), loader_->NextLoad(), live_.StartPage());
  const std::string& page = waiting_ ? *waiting_ : loader_->CurrentPage();
  if (const BrowserResult<LoadId> started = loader_->LoadPageIntoBrowser(page); !started) {
    // The page stays the newest: should the renderer die, it is the one
    // loaded again.
    if (!loader_->LoadUnderWay()) {
      cover_->Lift();
    }
    return started.Error();
  }
  waiting_.reset();
  readyLoad_ = 0;
  cover_->Start();
  return {};
}

void MapView::Finish() {
  if (!loader_->EndLoad(loader_->CurrentLoad())) {
    return;
  }
  const bool replaying = cover_->Lift();
  emit MapShown();
  // The user's clicks, held while the map drew, go to it now: its renderer
  // takes them before the next load leaves the page (Replayed).
  if (!replaying) {
    StartWaiting();
  }
}

void MapView::StartWaiting() {
  // The map just shown stays up, as a picture, while the page that waited
  // loads under it. A page given meanwhile may have started already.
  if (!waiting_ || loader_->LoadUnderWay()) {
    return;
  }
  if (const BrowserResult<> started = Start(true); !started) {
    emit ErrorOccurred(QString::fromStdString(started.Error().message));
  }
}

void MapView::RendererGone() {
  if (!waiting_ && loader_->CurrentLoad() == 0) {
    return;
  }
  if (recovery_ == Recovery::None) {
    // A new renderer starts with the next navigation: show the map again at
    // once rather than a blank view until the next refresh. A picture that
    // covers the view stays until then; a dead view is not photographed. A
    // load that cannot start is told below, like a second failure.
    recovery_ = Recovery::Reloaded;
    if (Start(false)) {
      return;
    }
  }
  loader_->EndLoad(loader_->CurrentLoad());
  waiting_.reset();
  cover_->Lift();
  if (std::exchange(recovery_, Recovery::Failed) != Recovery::Failed) {
    emit MapFailed(
        tr("The map view stopped working and could not be restored. The map is drawn again "
           "at the next map refresh, within about 5.5 s."));
  }
}

}  // namespace tabletmap

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_mapview.cpp"  // NOLINT(bugprone-suspicious-include)
