// The frame sampler and the complete-map test of map view tests and benchmarks.
#include "mapframes.h"

#include <QVariant>
#include <QWebEnginePage>

#include "mapstandin.h"

namespace tabletmap::test {

// Only a reference to the widget is kept, so the widget must outlive the sampler; nothing is
// grabbed until Start().
FrameSampler::FrameSampler(QWidget& widget, Listener onFrame, std::chrono::milliseconds period)
    : widget_(widget), onFrame_(std::move(onFrame)) {
  timer_.setInterval(period);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    ++frames_;
    onFrame_(clock_.elapsed(), widget_.grab().toImage());
  });
}

// The clock restarts on every call, so times count from the latest Start, while the frame count
// keeps adding up.
void FrameSampler::Start() {
  clock_.start();
  timer_.start();
}

std::optional<MapProbes> FindMapProbes(QWebEnginePage& page) {
  // The bubble probe lies at the wrapper's horizontal middle, 4 px below its top; the map probes
  // lie at 78%,75% and 25%,60% of the canvas, so an 800 by 600 canvas at the origin gives (624,
  // 450) and (200, 360); a missing element yields an empty list and so nullopt.
  const auto xy = RunScript(
      page,
      QStringLiteral("(function () {"
                     " var b = document.querySelector('.leaflet-popup-content-wrapper');"
                     " var m = document.getElementById('map_canvas');"
                     " if (!b || !m) { return []; }"
                     " b = b.getBoundingClientRect(); m = m.getBoundingClientRect();"
                     " return [b.left + b.width / 2, b.top + 4,"
                     "  m.left + m.width * 0.78, m.top + m.height * 0.75,"
                     "  m.left + m.width * 0.25, m.top + m.height * 0.6].map(Math.round); })()"),
      std::chrono::seconds(10));
  if (!xy) {
    return std::nullopt;
  }
  const QVariantList list = xy->toList();
  if (list.size() != 6) {
    return std::nullopt;
  }
  const auto at = [&list](int i) {
    return QPoint(list[i].toInt(), list[i + 1].toInt());
  };
  return MapProbes{at(0), {at(2), at(4)}};
}

bool IsCompleteMap(const QImage& frame, const MapProbes& probes, QRgb mapColour) {
  // Alpha is dropped; a point outside the frame gives 0x1000000, which no 24-bit colour equals, so
  // such a probe fails every comparison.
  const auto colour = [&frame](QPoint at) {
    return frame.valid(at) ? frame.pixel(at) & 0xffffffU : 0x1000000U;
  };
  if (colour(probes.bubble) != 0xffffffU) {
    return false;
  }
  for (const QPoint& at : probes.map) {
    if (colour(at) != (mapColour & 0xffffffU)) {
      return false;
    }
  }
  return true;
}

}  // namespace tabletmap::test
