// The picture of the old map over the view while the next page loads.
#include "map/mapcover.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWebEngineView>

#include <utility>

namespace tabletmap {

MapCover::MapCover(QWebEngineView& view)
    : QLabel(&view), view_(view), bound_(new QTimer(this)), margin_(new QTimer(this)) {
  setObjectName(QStringLiteral("wbCover"));
  // The mouse reaches the widget that takes the map's input, where the
  // cover's filter holds it while the picture is up (eventFilter).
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

bool MapCover::Lift() {
  bound_->stop();
  margin_->stop();
  hide();
  clear();
  // The page under the picture takes what the mouse did meanwhile, the
  // same events at the same points, now that it shows. A new load can
  // start only after this returns, so they reach this page.
  std::vector<std::unique_ptr<QInputEvent>> held = std::exchange(held_, {});
  if (QWidget* input = view_.focusProxy()) {
    for (const std::unique_ptr<QInputEvent>& event : held) {
      QCoreApplication::sendEvent(input, event.get());
    }
  }
  return !held.empty();
}

bool MapCover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &view_) {
    if (event->type() == QEvent::Resize) {
      setGeometry(view_.rect());
    }
  } else if (watched == view_.focusProxy() && isVisible()) {
    // The user acts on the map while the picture covers it: the page under
    // it may not be drawn, or even there yet. The press, and every mouse
    // event after it, waits for the page to show (Lift); moving the mouse
    // over the picture before any press is the page's as it comes.
    const QEvent::Type type = event->type();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    const bool mouse = press || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ||
                       type == QEvent::Wheel;
    if (press || (mouse && !held_.empty())) {
      held_.emplace_back(static_cast<QInputEvent*>(event->clone()));
      return true;
    }
  }
  return QLabel::eventFilter(watched, event);
}

}  // namespace tabletmap

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_mapcover.cpp"  // NOLINT(bugprone-suspicious-include)
