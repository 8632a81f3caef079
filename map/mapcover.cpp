// The picture of the old map over the view while the next page loads.
#include "map/mapcover.h"

#include <QEvent>
#include <QTimer>
#include <QWebEngineView>

namespace tabletmap {

MapCover::MapCover(QWebEngineView& view)
    : QLabel(&view), view_(view), bound_(new QTimer(this)), margin_(new QTimer(this)) {
  setObjectName(QStringLiteral("wbCover"));
  // The mouse reaches the map under the picture: a press there takes the
  // picture away (eventFilter), so the map never swallows a click.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
  bound_->setInterval(Bound);
  margin_->setInterval(PaintMargin);
  for (QTimer* timer : {bound_, margin_}) {
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] {
      mapShown_ = true;
      emit Ended();
    });
  }
  // The picture follows the view's size.
  view_.installEventFilter(this);
}

void MapCover::Cover() {
  if (!mapShown_ || isVisible()) {
    return;
  }
  setPixmap(view_.grab());
  setGeometry(view_.rect());
  raise();
  show();
  // The widget that takes the map's input may be a new one after a renderer
  // restart; installing the filter again does not add a second.
  if (QWidget* input = view_.focusProxy()) {
    input->installEventFilter(this);
  }
}

void MapCover::Start() {
  // A newer load stops the margin of an older one's report.
  margin_->stop();
  bound_->start();
}

void MapCover::Drawn() { margin_->start(); }

void MapCover::Lift() {
  bound_->stop();
  margin_->stop();
  hide();
  clear();
}

bool MapCover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &view_) {
    if (event->type() == QEvent::Resize) {
      setGeometry(view_.rect());
    }
  } else if (event->type() == QEvent::MouseButtonPress && watched == view_.focusProxy() &&
             isVisible()) {
    // The user acts on the map while the picture covers it: the picture goes
    // at once and the press reaches the map loading under it, which then
    // shows as it is. The load itself goes on and ends as usual.
    hide();
    clear();
  }
  return QLabel::eventFilter(watched, event);
}

}  // namespace tabletmap

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_mapcover.cpp"  // NOLINT(bugprone-suspicious-include)
