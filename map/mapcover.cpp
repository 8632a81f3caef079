// The picture of the old map over the view while the next page loads.
#include "map/mapcover.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <utility>

namespace tabletmap {

MapCover::MapCover(QWebEngineView& view)
    : QLabel(&view),
      view_(view),
      bound_(new QTimer(this)),
      margin_(new QTimer(this)),
      replay_(new QTimer(this)) {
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
  replay_->setSingleShot(true);
  replay_->setTimerType(Qt::PreciseTimer);
  connect(replay_, &QTimer::timeout, this, &MapCover::ReplayNext);
  clock_.start();
  // The picture follows the view's size.
  view_.installEventFilter(this);
}

void MapCover::Cover() {
  // What the user did on the page on screen reaches it before the load
  // leaves it; the picture below shows what it did.
  if (!isVisible()) {
    ReplayAll();
  }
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
  // same events at the same points, now that it shows, and at the pace they
  // came. All at once would not do: Chromium merges the mouse moves that
  // reach it within one frame into one, and Leaflet starts a drag at the
  // first move past 3 px and moves the map by the moves after it, so a drag
  // given in one go would move the map by nothing.
  if (held_.empty()) {
    return false;
  }
  if (!replay_->isActive()) {
    ReplayNext();
  }
  return true;
}

void MapCover::ReplayNext() {
  if (held_.empty()) {
    return;
  }
  Held next = std::move(held_.front());
  held_.pop_front();
  Send(*next.event);
  if (held_.empty()) {
    emit Replayed();
    return;
  }
  const qint64 pause =
      std::clamp<qint64>(held_.front().cameMs - next.cameMs, 0, ReplayStep.count());
  replay_->start(std::chrono::milliseconds(pause));
}

void MapCover::ReplayAll() {
  if (held_.empty()) {
    return;
  }
  replay_->stop();
  std::deque<Held> held = std::exchange(held_, {});
  for (Held& next : held) {
    Send(*next.event);
  }
  emit Replayed();
}

void MapCover::Send(QInputEvent& event) {
  // The widget that takes the map's input may be a new one after a renderer
  // restart; one that is gone takes nothing.
  if (QWidget* input = view_.focusProxy()) {
    sending_ = true;
    QCoreApplication::sendEvent(input, &event);
    sending_ = false;
  }
}

bool MapCover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &view_) {
    if (event->type() == QEvent::Resize) {
      setGeometry(view_.rect());
    }
  } else if (watched == view_.focusProxy() && !sending_) {
    // The user acts on the map while the picture covers it: the page under
    // it may not be drawn, or even there yet. The press, and every mouse
    // event after it until the held ones have all reached the page, waits
    // for the page to show (Lift); moving the mouse over the picture before
    // any press is the page's as it comes.
    const QEvent::Type type = event->type();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    const bool mouse = press || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ||
                       type == QEvent::Wheel;
    if ((press && isVisible()) || (mouse && !held_.empty())) {
      held_.push_back({std::unique_ptr<QInputEvent>(static_cast<QInputEvent*>(event->clone())),
                       clock_.elapsed()});
      return true;
    }
  }
  return QLabel::eventFilter(watched, event);
}

}  // namespace tabletmap

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_mapcover.cpp"  // NOLINT(bugprone-suspicious-include)
