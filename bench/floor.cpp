// The floors the footprint and start-up bench measures the client against:
// a bare Qt WebEngine view the size of the client's window, alone
// ("bare"), or showing a Leaflet page the size of the client's map with a
// marker, an open popup and two tile layers ("leaflet", floor.html.in), or
// that page with the client's trail of 10,000 points too ("leaflet-trail":
// the path of trailpath.h, handed to the page as the client's preferences
// hand its trail, before the page runs, and drawn as one polyline).
// Nothing else: no sockets, no URL scheme, no page loader. Run by
// bench/footprint_startup.py, bench/trail_page.py and bench/tick_floor.py.
//
// With a number of loads, the Leaflet page is loaded that many times after
// one more not counted, one after the other, and each load's time from the
// call to the page's report that its map has drawn (as the client's layer
// reports it) is printed; the program then ends.
//
// With "ticks SECONDS moving|still", the Leaflet page is loaded once and
// called every 500 ms, as the client calls its layer at each tick, for that
// many seconds: "moving" moves a dot like the client's live position along
// the trail's path, a point a call; "still" makes the same call with the
// first point every time, which changes nothing on the page. The program
// prints "ticking" when the calls start and "ticked" when they end, then
// waits a second and ends.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLatin1Char>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "trailpath.h"

namespace {

// The client's window.
constexpr int WindowWidth = 667;
constexpr int WindowHeight = 418;
// The client's trail at its longest.
constexpr long TrailPoints = 10000;

// The page tells on its console when its map has drawn.
class FloorPage final : public QWebEnginePage {
 public:
  FloorPage(QWebEngineProfile* profile, QObject* parent, std::function<void()> drawn)
      : QWebEnginePage(profile, parent), drawn_(std::move(drawn)) {}

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel /*level*/, const QString& message,
                                int /*lineNumber*/, const QString& /*sourceID*/) override {
    if (message == QLatin1String("floor:drawn")) {
      drawn_();
    }
  }

 private:
  std::function<void()> drawn_;
};

// The trail as the client's preferences hand it to its page: a flat list of
// latitude, longitude and 1 where the line breaks, seven decimals.
QString TrailScript() {
  QString script = QStringLiteral("window.floorTrail = [");
  for (long i = 0; i < TrailPoints; ++i) {
    const tabletmap::bench::PathPoint point = tabletmap::bench::PathAt(i);
    script += (i > 0 ? QStringLiteral(",") : QString()) + QString::number(point.latitude, 'f', 7) +
              QLatin1Char(',') + QString::number(point.longitude, 'f', 7) +
              (i == 0 ? QStringLiteral(",1") : QStringLiteral(",0"));
  }
  return script + QStringLiteral("];");
}

// The call of a tick: the dot to the path's point `index`.
QString MoveScript(long index) {
  const tabletmap::bench::PathPoint point = tabletmap::bench::PathAt(index);
  return QStringLiteral("floorMove(%1, %2)")
      .arg(point.latitude, 0, 'f', 7)
      .arg(point.longitude, 0, 'f', 7);
}

// Calls the page every 500 ms for `seconds` once it has drawn, then ends the
// program.
void Tick(QApplication& app, QWebEnginePage& page, long seconds, bool moving) {
  std::printf("ticking\n");
  static_cast<void>(std::fflush(stdout));
  auto* timer = new QTimer(&app);
  timer->setInterval(500);
  long ticks = 0;
  QObject::connect(timer, &QTimer::timeout, &app,
                   [&app, &page, timer, seconds, moving, ticks]() mutable {
                     page.runJavaScript(MoveScript(moving ? ticks : 0));
                     if (++ticks == seconds * 2) {
                       timer->stop();
                       std::printf("ticked %ld\n", ticks);
                       static_cast<void>(std::fflush(stdout));
                       QTimer::singleShot(1000, &app, &QCoreApplication::quit);
                     }
                   });
  timer->start();
}

}  // namespace

int main(int argc, char** argv) {
  const bool ticks = argc == 4 && std::strcmp(argv[1], "ticks") == 0;
  const bool moving = ticks && std::strcmp(argv[3], "moving") == 0;
  const long seconds = ticks ? std::strtol(argv[2], nullptr, 10) : 0;
  const bool trail = argc >= 2 && std::strcmp(argv[1], "leaflet-trail") == 0;
  const bool leaflet = ticks || trail || (argc >= 2 && std::strcmp(argv[1], "leaflet") == 0);
  const bool bare = argc == 2 && std::strcmp(argv[1], "bare") == 0;
  const long loads = !ticks && leaflet && argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
  if ((!leaflet && !bare) || (!ticks && argc > 3) || loads < 0 ||
      (ticks && (seconds <= 0 || (!moving && std::strcmp(argv[3], "still") != 0)))) {
    static_cast<void>(
        std::fputs("usage: tabletmap_floor bare | leaflet [loads] | leaflet-trail [loads] |"
                   " ticks SECONDS moving|still\n",
                   stderr));
    return 2;
  }
  // As the client does before its application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  const QUrl address = QUrl::fromLocalFile(QStringLiteral(TABLETMAP_FLOOR_PAGE));
  QElapsedTimer clock;
  long done = -1;  // the first load is not counted
  // Off the record, as the client's: nothing goes to disk.
  auto* profile = new QWebEngineProfile(&view);
  FloorPage* page = nullptr;
  page = new FloorPage(profile, &view, [&] {
    if (ticks && done++ < 0) {
      Tick(app, *page, seconds, moving);
      return;
    }
    if (loads == 0) {
      return;
    }
    if (done >= 0) {
      std::printf("load %ld: %.1f ms\n", done + 1, static_cast<double>(clock.nsecsElapsed()) / 1e6);
      static_cast<void>(std::fflush(stdout));
    }
    if (++done == loads) {
      // Out of the page's call, once it has returned.
      QTimer::singleShot(0, &app, &QCoreApplication::quit);
      return;
    }
    clock.start();
    view.load(address);
  });
  view.setPage(page);
  view.resize(WindowWidth, WindowHeight);
  if (trail) {
    QWebEngineScript script;
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(TrailScript());
    page->scripts().insert(script);
  }
  if (leaflet) {
    // A page from a file may load Leaflet's files; one set from memory may not.
    clock.start();
    view.load(address);
  }
  view.show();
  const int result = QApplication::exec();
  // The page goes before the profile it was made from.
  delete page;
  return result;
}
