// The map view's cover: a picture of the map on screen, kept over the view
// while the next page loads under it, and the time that load may take.
#pragma once

#include <QLabel>

#include <chrono>
#include <memory>
#include <vector>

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
// screen. No press is lost, and no undrawn page shows.
class MapCover final : public QLabel {
  Q_OBJECT

 public:
  // How long the old map stays up for a new page that has not drawn, as when
  // its tile server does not answer.
  static constexpr std::chrono::milliseconds Bound{3000};
  // How long the picture stays after the page has painted its new map: the
  // view receives that frame a little later, the more so on a busy machine.
  static constexpr std::chrono::milliseconds PaintMargin{100};
  // How long a page that waits is held back after held mouse events went to
  // the page just shown, so that its renderer takes them before the next
  // load leaves that page.
  static constexpr std::chrono::milliseconds ReplayMargin{200};

  explicit MapCover(QWebEngineView& view);

  // A load is about to start: a picture of what the view shows covers it,
  // unless one covers it already or no load has ended since the view was
  // made (there is no map to keep yet).
  void Cover();
  // The load has started: its bound runs from now, and a report that an
  // earlier load's page has painted is forgotten.
  void Start();
  // The page of the load under way has painted its map.
  void Drawn();
  // The picture goes and the timers stop; the mouse events held meanwhile
  // reach the page under it, in their order. True when there were any.
  bool Lift();

 signals:
  // The load under way is over: its page has painted, or its bound passed.
  void Ended();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWebEngineView& view_;      // the parent
  QTimer* bound_ = nullptr;   // a child of this cover
  QTimer* margin_ = nullptr;  // a child of this cover
  bool mapShown_ = false;     // a load has ended since the view was made
  // The mouse events from the first press on the picture on, held for the
  // page under it.
  std::vector<std::unique_ptr<QInputEvent>> held_;
};

}  // namespace tabletmap
