// The live position and the trail against the real window (windowbench.h):
// a peer plays the tablet, the page is read with scripts as a test reads it.
//   lag [seconds] [poll-ms]  one moving position a tick for `seconds` (60),
//     each sent at a random moment of its 500 ms slot; for each position,
//     the time until the map shows it or a newer one, through the live dot
//     (the page polled every poll-ms, 20, while no picture covers the view)
//     and through the page's marker (at each MapView::MapShown: the refresh).
//   trail [refreshes] [settle]  at zoom 15, one position a tick around a
//     circle of 150 m (trailpath.h): `refreshes` (9) refreshes with a trail
//     of at most 110 points, then 10,000 positions fed in bursts, `settle`
//     (3) refreshes let pass, and `refreshes` more with 10,000 points. Each refresh is timed
//     from the tick that starts it to the blank document and the page loaded,
//     the map drawn (the layer's report) and shown (MapView::MapShown); then
//     the trail's redraws in the page over 4 s, its preferences' size and the
//     process tree. Prints a line "phase NAME" as each phase starts
//     (trail_page.py reads the process tree by phase).
// Run it only inside the test namespace:
//   tests/netns-run.sh build-release/bench/tabletmap_live_bench lag 60 20
//   tests/netns-run.sh build-release/bench/tabletmap_live_bench trail 9
#include <QComboBox>
#include <QLabel>
#include <QLatin1Char>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "eventwait.h"
#include "map/mapchannel.h"
#include "map/mapview.h"
#include "net/protocol.h"
#include "percentile.h"
#include "trailpath.h"
#include "udppeer.h"
#include "windowbench.h"

namespace tabletmap::bench {
namespace {

using namespace std::chrono_literals;
using test::Settle;
using test::WaitUntil;

constexpr auto Tick = 500ms;

// The live dot's centre as the page draws it, in degrees: the centre of its
// drawn box, taken back through the map's projection; [] without a dot.
const char* const DotScript =
    "(function () { var dot = document.querySelector('.tabletmap-live');"
    " if (!dot || !window.map || !map._leaflet) { return []; }"
    " var r = dot.getBoundingClientRect();"
    " var c = map._leaflet.getContainer().getBoundingClientRect();"
    " var p = map._leaflet.containerPointToLatLng([r.left + r.width / 2 - c.left,"
    "                                             r.top + r.height / 2 - c.top]);"
    " return [p.lat, p.lng]; })()";

// The page's marker's title, "GPS: <latitude>,<longitude>".
const char* const MarkerScript =
    "(function () { var m = document.querySelector('.leaflet-marker-icon');"
    " return m ? m.title : ''; })()";

// The points of the trail the page draws; its pieces go on from one
// another's last point, which is counted once.
const char* const TrailPointsScript =
    "(function () { var n = 0; if (!window.map || !map._leaflet) { return -1; }"
    " var last = null; map._leaflet.eachLayer(function (layer) {"
    "   if (!layer.options || layer.options.className !== 'tabletmap-trail') { return; }"
    "   var points = layer.getLatLngs();"
    "   n += points.length - (last && last === points[0] ? 1 : 0);"
    "   last = points[points.length - 1]; });"
    " return n; })()";

// A position as the client reads the tablet's six decimals.
PathPoint AsSent(PathPoint position) {
  return {std::round(position.latitude * 1e6) / 1e6, std::round(position.longitude * 1e6) / 1e6};
}

double MetresBetween(PathPoint a, PathPoint b) {
  const double north = (a.latitude - b.latitude) * MetresPerDegreeLatitude;
  const double east = (a.longitude - b.longitude) * MetresPerDegreeLatitude *
                      std::cos(a.latitude * std::numbers::pi / 180.0);
  return std::hypot(north, east);
}

void SendPosition(const test::UdpPeer& tablet, PathPoint position) {
  tablet.SendTo(ListenPort, TabletText("Latitude", position.latitude));
  tablet.SendTo(ListenPort, TabletText("Longitude", position.longitude));
}

struct Sent {
  Clock::time_point at;
  PathPoint position;
};

// One way the map shows the positions sent: each time it shows one, every
// position sent up to that one has been shown, and waited that long.
class Shown {
 public:
  Shown(const std::vector<Sent>& sent, double toleranceMetres)
      : sent_(sent), toleranceMetres_(toleranceMetres) {}

  void See(PathPoint position, Clock::time_point at) {
    for (std::size_t i = sent_.size(); i-- > shown_;) {
      if (MetresBetween(sent_[i].position, position) <= toleranceMetres_) {
        for (; shown_ <= i; ++shown_) {
          lags_.push_back(MsBetween(sent_[shown_].at, at));
        }
        return;
      }
    }
  }

  [[nodiscard]] std::size_t count() const { return shown_; }
  [[nodiscard]] const std::vector<double>& lags() const { return lags_; }

 private:
  const std::vector<Sent>& sent_;
  double toleranceMetres_;
  std::size_t shown_ = 0;  // the positions before this one have been shown
  std::vector<double> lags_;
};

// What the lag run gathers; the page's answers hold it, so that an answer
// that comes late finds it alive.
struct LagRun {
  std::vector<Sent> sent;
  // The dot is drawn at a whole pixel (about 0.17 m at zoom 19); the walk
  // moves 2 m a step.
  Shown byDot{sent, 0.5};
  Shown byMarker{sent, 0.05};
  bool asking = false;
  Clock::time_point askedAt;
  std::vector<double> roundTrips;
  long polls = 0;
  long underCover = 0;
  long unanswered = 0;
};

void PrintLags(const char* what, const Shown& shown, std::size_t sent) {
  const std::vector<double>& lags = shown.lags();
  if (lags.empty()) {
    std::printf("%s: none of %zu positions shown\n", what, sent);
    return;
  }
  std::printf(
      "%s: %zu of %zu positions shown; p50 %.1f ms, p99 %.1f ms, min %.1f ms, max %.1f ms\n", what,
      shown.count(), sent, Percentile(lags, 0.5), Percentile(lags, 0.99),
      *std::min_element(lags.begin(), lags.end()), Percentile(lags, 1.0));
}

int Lag(WatchedWindow& window, long seconds, long pollMs) {
  MainWindow& form = window.form();
  auto* view = form.findChild<MapView*>(QStringLiteral("wb"));
  const QPointer<QLabel> cover = form.findChild<QLabel*>(QStringLiteral("wbCover"));
  if (view == nullptr || cover == nullptr) {
    static_cast<void>(std::fputs("the window has no map view or no cover\n", stderr));
    return 1;
  }
  std::printf("== lag: one position a tick for %ld s, the page polled every %ld ms\n", seconds,
              pollMs);
  auto run = std::make_shared<LagRun>();
  run->sent.reserve(static_cast<std::size_t>(seconds) * 2 + 2);
  const test::UdpPeer tablet;

  // A walk to the north-east, 2 m a step: about 12 pixels at zoom 19.
  const double metresPerDegreeEast =
      MetresPerDegreeLatitude * std::cos(55.75 * std::numbers::pi / 180.0);
  long step = 0;
  bool sampling = true;
  PathPoint last{};
  QTimer feed;
  feed.setTimerType(Qt::PreciseTimer);
  feed.setInterval(Tick);
  // The seed is fixed so that runs are comparable.
  std::mt19937 random(20261216);  // NOLINT(bugprone-random-generator-seed)
  std::uniform_int_distribution<int> phase(0, 499);
  QObject::connect(&feed, &QTimer::timeout, [&] {
    QTimer::singleShot(phase(random), Qt::PreciseTimer, &feed, [&] {
      if (sampling) {
        const double metres = 2.0 * static_cast<double>(step++) / std::numbers::sqrt2;
        last = AsSent({55.750000 + (metres / MetresPerDegreeLatitude),
                       37.610000 + (metres / metresPerDegreeEast)});
        run->sent.push_back({Clock::now(), last});
      }
      // After the run the last position is sent again, uncounted, so that a
      // refresh falls due and the page's marker shows it too.
      SendPosition(tablet, last);
    });
  });

  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  poll.setInterval(static_cast<int>(pollMs));
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (run->asking) {
      if (Clock::now() - run->askedAt < 1s) {
        return;
      }
      ++run->unanswered;  // lost with its document, say
    }
    run->asking = true;
    run->askedAt = Clock::now();
    ++run->polls;
    view->page()->runJavaScript(QLatin1String(DotScript),
                                [run, cover, asked = run->askedAt](const QVariant& answer) {
                                  const auto now = Clock::now();
                                  if (run->askedAt == asked) {
                                    run->asking = false;
                                  }
                                  run->roundTrips.push_back(MsBetween(asked, now));
                                  // While the picture covers the view, the screen shows the map as
                                  // it was when the refresh began, whatever the page under it
                                  // draws.
                                  if (cover && cover->isVisible()) {
                                    ++run->underCover;
                                    return;
                                  }
                                  const QVariantList place = answer.toList();
                                  if (place.size() == 2) {
                                    run->byDot.See({place[0].toDouble(), place[1].toDouble()}, now);
                                  }
                                });
  });

  QObject::connect(view, &MapView::MapShown, &feed, [view, run] {
    const auto at = Clock::now();
    view->page()->runJavaScript(QLatin1String(MarkerScript), [run, at](const QVariant& title) {
      // "GPS: <latitude>,<longitude>"
      const QString text = title.toString().mid(5);
      bool latitudeRead = false;
      bool longitudeRead = false;
      const double latitude = text.section(QLatin1Char(','), 0, 0).toDouble(&latitudeRead);
      const double longitude = text.section(QLatin1Char(','), 1, 1).toDouble(&longitudeRead);
      if (latitudeRead && longitudeRead) {
        run->byMarker.See({latitude, longitude}, at);
      }
    });
  });

  window.watch().ResetGaps();
  feed.start();
  poll.start();
  Settle(std::chrono::seconds(seconds));
  sampling = false;
  const std::size_t sent = run->sent.size();
  // The next refresh shows the last position: at most 11 ticks, then its page.
  static_cast<void>(
      WaitUntil([&] { return run->byDot.count() == sent && run->byMarker.count() == sent; }, 15s));
  feed.stop();
  poll.stop();
  QObject::disconnect(view, &MapView::MapShown, &feed, nullptr);
  Settle(1s);
  PrintWatch(window.watch());
  PrintLags("live dot", run->byDot, sent);
  PrintLags("page marker (refresh)", run->byMarker, sent);
  if (!run->roundTrips.empty()) {
    std::printf(
        "polls %ld, answered under the picture %ld, unanswered %ld; round trip p50 %.1f ms, "
        "p99 %.1f ms, max %.1f ms\n",
        run->polls, run->underCover, run->unanswered, Percentile(run->roundTrips, 0.5),
        Percentile(run->roundTrips, 0.99), Percentile(run->roundTrips, 1.0));
  }
  return run->byMarker.count() > 0 ? 0 : 1;
}

// ---- A page's time from the refresh to drawn -------------------------------

// The page's answer to a script, waited for; invalid after 10 s.
QVariant Evaluate(QWebEnginePage& page, const char* script) {
  auto answer = std::make_shared<std::optional<QVariant>>();
  page.runJavaScript(QLatin1String(script), [answer](const QVariant& value) { *answer = value; });
  static_cast<void>(WaitUntil([&] { return answer->has_value(); }, 10s));
  return answer->value_or(QVariant());
}

// What the page holds: its preferences' size as JSON, and its script heap.
const char* const PageHoldsScript =
    "(function () { function heap() { var m = performance.memory || {};"
    "   return ((m.usedJSHeapSize || 0) / 1048576).toFixed(1) + ' MiB of ' +"
    "          ((m.totalJSHeapSize || 0) / 1048576).toFixed(1) + ' MiB'; }"
    " var text = 'preferences ' + JSON.stringify(window.tabletmapMapPreferences || {}).length +"
    "            ' characters of JSON; script heap used ' + heap();"
    " if (window.gc) { gc(); text += ', after a full collection ' + heap(); }"
    " return text; })()";

// Times each redraw of the trail's polyline (its setLatLngs, as the layer
// calls it for each call of extendTrail) from now on in this document.
const char* const TimeRedrawsScript =
    "(function () { window.benchRedraws = [];"
    " map._leaflet.eachLayer(function (layer) {"
    "   if (!layer.options || layer.options.className !== 'tabletmap-trail') { return; }"
    "   var setLatLngs = layer.setLatLngs;"
    "   layer.setLatLngs = function () { var from = performance.now();"
    "     var result = setLatLngs.apply(this, arguments);"
    "     window.benchRedraws.push(performance.now() - from); return result; }; });"
    " return true; })()";
const char* const RedrawsScript = "(window.benchRedraws || []).join(' ')";

// The stages of a refresh, each timed from the tick whose page put the
// picture up: the blank document loaded, the page loaded (its scripts run:
// the map made, the preferences' trail drawn), the map drawn (the layer's
// report) and shown (MapView::MapShown: the picture taken away).
constexpr std::array<const char*, 4> Stages = {"blank document loaded", "page loaded", "map drawn",
                                               "map shown"};
constexpr std::size_t Blank = 0;
constexpr std::size_t Loaded = 1;
constexpr std::size_t Drawn = 2;
constexpr std::size_t Shown = 3;

struct RefreshTimes {
  std::optional<Clock::time_point> started;
  std::array<std::optional<double>, Stages.size()> now;  // of the refresh under way
  bool covered = false;
  std::array<std::vector<double>, Stages.size()> each;  // of the refreshes done

  void Reach(std::size_t stage) {
    if (started && !now.at(stage)) {
      now.at(stage) = MsBetween(*started, Clock::now());
    }
  }
  [[nodiscard]] std::size_t count() const { return each.at(Shown).size(); }
  void Clear() {
    for (std::vector<double>& times : each) {
      times.clear();
    }
  }
};

void PrintTimes(const std::string& what, const std::vector<double>& values, const char* unit) {
  std::printf("%s: %zu, median %.1f %s, min %.1f %s, max %.1f %s; each:", what.c_str(),
              values.size(), Percentile(values, 0.5), unit,
              *std::min_element(values.begin(), values.end()), unit, Percentile(values, 1.0), unit);
  for (const double value : values) {
    std::printf(" %.1f", value);
  }
  std::printf("\n");
}

int Trail(WatchedWindow& window, long refreshes, long settle) {
  MainWindow& form = window.form();
  auto* view = form.findChild<MapView*>(QStringLiteral("wb"));
  auto* cover = form.findChild<QLabel*>(QStringLiteral("wbCover"));
  auto* channel = view != nullptr ? view->findChild<MapChannel*>() : nullptr;
  auto* timer = form.findChild<QTimer*>(QStringLiteral("PollTimer"));
  auto* zoom = form.findChild<QComboBox*>(QStringLiteral("zoom"));
  if (view == nullptr || cover == nullptr || channel == nullptr || timer == nullptr ||
      zoom == nullptr) {
    static_cast<void>(std::fputs("the window lacks what the bench reads\n", stderr));
    return 1;
  }
  std::printf("== trail: %ld refreshes at zoom %d with a short trail, then with 10000 points\n",
              refreshes, PathZoom);
  zoom->setCurrentIndex(PathZoom);
  QWebEnginePage& page = *view->page();
  const test::UdpPeer tablet;
  long next = 0;    // the path's next point
  int perTick = 1;  // positions sent at each tick
  PathPoint lastSent{};
  RefreshTimes times;
  const QObject scope;  // the connections below end with this function
  // Connected after the window's own handler: the tick's page has been given.
  QObject::connect(timer, &QTimer::timeout, &scope, [&] {
    const bool covered = cover->isVisible();
    if (covered && !times.covered) {
      times.started = Clock::now();
      times.now = {};
    }
    times.covered = covered;
    for (int i = 0; i < perTick; ++i) {
      lastSent = AsSent(PathAt(next++));
      SendPosition(tablet, lastSent);
    }
  });
  QObject::connect(&page, &QWebEnginePage::loadFinished, &scope,
                   [&](bool /*ok*/) { times.Reach(times.now.at(Blank) ? Loaded : Blank); });
  QObject::connect(channel, &MapChannel::Drawn, &scope,
                   [&](quint64 /*load*/) { times.Reach(Drawn); });
  QObject::connect(view, &MapView::MapShown, &scope, [&] {
    times.covered = false;
    times.Reach(Shown);
    if (times.started) {
      for (std::size_t stage = 0; stage < Stages.size(); ++stage) {
        if (times.now.at(stage)) {
          times.each.at(stage).push_back(*times.now.at(stage));
        }
      }
      times.started.reset();
    }
  });
  const auto waitRefreshes = [&](std::size_t count, std::chrono::milliseconds bound) {
    times.Clear();
    return WaitUntil([&] { return times.count() >= count; }, bound);
  };

  // Lets `skip` refreshes pass, then times `refreshes` more, and times the
  // trail's redraws over the ticks of one page after them.
  const auto measure = [&](const char* name, std::size_t skip) {
    static_cast<void>(
        waitRefreshes(skip, std::max<std::chrono::milliseconds>(30s, (skip + 3) * 6s)));
    std::printf("phase %s\n", name);
    window.watch().ResetGaps();
    if (!waitRefreshes(static_cast<std::size_t>(refreshes),
                       std::chrono::milliseconds((refreshes + 3) * 6000))) {
      std::printf("only %zu refreshes came\n", times.count());
    }
    PrintWatch(window.watch());
    for (std::size_t stage = 0; stage < Stages.size(); ++stage) {
      if (!times.each.at(stage).empty()) {
        PrintTimes(std::string("refresh to ") + Stages.at(stage), times.each.at(stage), "ms");
      }
    }
    std::printf("trail points in the page: %d; %s\n", Evaluate(page, TrailPointsScript).toInt(),
                Evaluate(page, PageHoldsScript).toString().toStdString().c_str());
    std::printf("%s\n", Describe(MeasureTree()).c_str());
    static_cast<void>(waitRefreshes(1, 10s));
    static_cast<void>(Evaluate(page, TimeRedrawsScript));
    Settle(4s);
    std::vector<double> redraws;
    for (const QString& value :
         Evaluate(page, RedrawsScript).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      redraws.push_back(value.toDouble());
    }
    if (!redraws.empty()) {
      PrintTimes("trail redraw (setLatLngs) in the page", redraws, "ms");
    }
  };

  measure("short", 1);
  std::printf("phase feed\n");
  // 100 positions a tick (200 datagrams, under the 256 a tick reads), until
  // the track has kept 10,000.
  perTick = 100;
  const auto fed = Clock::now();
  static_cast<void>(WaitUntil([&] { return next >= 10200; }, 120s));
  perTick = 0;
  const auto lastBurst = Clock::now();
  // The longitude panel shows the last one sent once the client has read
  // every datagram that waited.
  const QString last = QString::fromStdString(TabletText("", lastSent.longitude)).mid(2);
  const bool read = WaitUntil([&] { return window.watch().panel(1).text().endsWith(last); }, 60s);
  std::printf("fed %ld positions in %.1f s; the last read %s%.1f s after it was sent\n", next,
              MsBetween(fed, lastBurst) / 1000.0, read ? "" : "not within ",
              MsBetween(lastBurst, Clock::now()) / 1000.0);
  perTick = 1;
  // Refreshes for the feed's pages to leave the memory (three: 16 s).
  std::printf("phase settle\n");
  measure("long", static_cast<std::size_t>(settle));
  std::printf("phase end\n");
  Settle(1s);  // the tree is read once more as the phase ends
  return times.count() > 0 ? 0 : 1;
}

}  // namespace
}  // namespace tabletmap::bench

int main(int argc, char** argv) {
  using namespace tabletmap::bench;
  const bool lag = argc >= 2 && std::strcmp(argv[1], "lag") == 0;
  if (!lag && !(argc >= 2 && std::strcmp(argv[1], "trail") == 0)) {
    static_cast<void>(std::fputs(
        "usage: tabletmap_live_bench lag [seconds] [poll-ms] | trail [refreshes] [settle]\n",
        stderr));
    return 2;
  }
  const long first = NumberArgument(argc, argv, 2, lag ? 60 : 9);
  const long second = NumberArgument(argc, argv, 3, lag ? 20 : 3);
  const WindowBenchApp app(argc, argv);
  WatchedWindow window;
  if (!window.Start()) {
    return 1;
  }
  return lag ? Lag(window, first, second) : Trail(window, first, second);
}
