// Watching what a map view shows, frame by frame: a sampler that grabs a
// widget at a fixed rate, and a test of whether a frame shows a complete map
// (the page's bubble, and the map's own colour where nothing else lies).
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

class QWebEnginePage;

namespace tabletmap::test {

// Grabs a widget, with its children, every `period` while running, and hands
// each picture with the milliseconds since Start() to `onFrame`.
class FrameSampler : public QObject {
 public:
  using Listener = std::function<void(qint64 ms, const QImage& frame)>;

  FrameSampler(QWidget& widget, Listener onFrame,
               std::chrono::milliseconds period = std::chrono::milliseconds(50));

  void Start();
  void Stop() { timer_.stop(); }
  [[nodiscard]] int Frames() const { return frames_; }

 private:
  QWidget& widget_;
  Listener onFrame_;
  QTimer timer_;
  QElapsedTimer clock_;
  int frames_ = 0;
};

// Points of the view that tell a complete map page: one inside the bubble's
// white frame, and two on the bare map, clear of the marker, the bubble and
// the controls.
struct MapProbes {
  QPoint bubble;
  std::array<QPoint, 2> map;
};

// The probes of the map page the page shows now, read from its layout.
[[nodiscard]] std::optional<MapProbes> FindMapProbes(QWebEnginePage& page);

// Whether a frame shows a complete map: the bubble's white at its probe and
// `mapColour` (the tiles', or the bare map's when there are none) at both
// map probes. A blank page, Leaflet's empty grey, or a map without its
// bubble fails.
[[nodiscard]] bool IsCompleteMap(const QImage& frame, const MapProbes& probes, QRgb mapColour);

}  // namespace tabletmap::test
