// The map view's cover: a picture of the map on screen, kept over the view
// while the next page loads under it, and the time that load may take.
#pragma once

#include <QElapsedTimer>
#include <QLabel>

#include <chrono>
#include <deque>
#include <memory>

class QInputEvent;
class QTimer;
class QWebEngineView;

namespace tabletmap {

// A child of the view, named wbCover, that covers it with a picture of what
// it showed when a load started, until that load's page has painted its map
// or Bound has passed. A mouse press on the picture, and the rest of the
// mouse's work from it, is held, and given to the new page at the same
// point of the view once the picture goes: the controls stand there on
// every page, and a press on the map lands where the user pressed on the
// screen. The held events reach it at the pace they came, so a drag is
// seen as a drag. No press is lost, and no undrawn page shows.
class MapCover final : public QLabel {
  Q_OBJECT

 public:
  // How long the old map stays up for a new page that has not drawn, as when
  // its tile server does not answer.
  static constexpr std::chrono::milliseconds Bound{3000};
  // How long the picture stays after the page has painted its new map: the
  // view receives that frame a little later, the more so on a busy machine.
  static constexpr std::chrono::milliseconds PaintMargin{100};
  // How long a page that waits is held back after the last held mouse event
  // went to the page just shown, so that its renderer takes them before the
  // next load leaves that page.
  static constexpr std::chrono::milliseconds ReplayMargin{200};
  // The longest wait between two held events given to the page: a longer
  // pause of the user's shrinks to it, so the replay catches up with the
  // mouse. Leaflet still sees a pause (it throws the map on after a drag
  // only when the last move came within 32 ms of the release).
  static constexpr std::chrono::milliseconds ReplayStep{100};

  explicit MapCover(QWebEngineView& view);

  // A load is about to start: the held events not yet given to the page on
  // screen reach it at once, and a picture of what the view shows covers it,
  // unless one covers it already or no load has ended since the view was
  // made (there is no map to keep yet).
  void Cover();
  // The load has started: its bound runs from now, and a report that an
  // earlier load's page has painted is forgotten.
  void Start();
  // The page of the load under way has painted its map.
  void Drawn();
  // The picture goes and the timers stop; the mouse events held meanwhile
  // start to reach the page under it, in their order and at the pace they
  // came, each pause at most ReplayStep. Mouse events that come before the
  // last held one has gone join the end of the line. True when there were
  // any: Replayed follows when they have all gone.
  bool Lift();

 signals:
  // The load under way is over: its page has painted, or its bound passed.
  void Ended();
  // The last held event has reached the page.
  void Replayed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A mouse event held for the page, and when it came (clock_).
  struct Held {
    std::unique_ptr<QInputEvent> event;
    qint64 cameMs = 0;
  };

  // Gives the oldest held event to the page, and sets the time of the next.
  void ReplayNext();
  // Gives every held event to the page now.
  void ReplayAll();
  void Send(QInputEvent& event);

  QWebEngineView& view_;      // the parent
  QTimer* bound_ = nullptr;   // a child of this cover
  QTimer* margin_ = nullptr;  // a child of this cover
  QTimer* replay_ = nullptr;  // a child of this cover
  bool mapShown_ = false;     // a load has ended since the view was made
  bool sending_ = false;      // a held event is on its way to the page
  QElapsedTimer clock_;
  // The mouse events from the first press on the picture on, held for the
  // page under it until the last has been given to it.
  std::deque<Held> held_;
};

}  // namespace tabletmap
