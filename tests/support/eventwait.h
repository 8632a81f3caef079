// Waiting in tests that drive Qt WebEngine. The browser's own work (loading,
// messages to and from the page's renderer, script results) runs as tasks on
// this thread's event loop, so a wait must keep that loop running and wake on
// every event. QTest::qWait and QTest::qWaitFor instead sleep 10 ms between
// rounds of events; a page load takes dozens of round trips through this
// thread, and each of them then waits for the sleep to end: a load that
// takes a tenth of a second here takes two or three under those.
#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <utility>

namespace tabletmap::test {

// How often WaitUntil checks its condition while the loop runs.
inline constexpr std::chrono::milliseconds WaitCheckPeriod{2};

// Runs the event loop until `condition` holds, for at most `timeout`; says
// whether it held. The condition may itself wait (run a page's script): it
// is never checked again before that check has returned.
template <typename Condition>
[[nodiscard]] bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  if (condition()) {
    return true;
  }
  QEventLoop loop;
  bool met = false;
  QTimer check;
  check.setSingleShot(true);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    met = condition();
    if (met || deadline.hasExpired()) {
      loop.quit();
    } else {
      check.start(WaitCheckPeriod);
    }
  });
  check.start(WaitCheckPeriod);
  loop.exec();
  return met;
}

// The same with the timeout in milliseconds, by default QTest::qWaitFor's.
template <typename Condition>
[[nodiscard]] bool WaitUntil(Condition condition, int timeoutMs = 5000) {
  return WaitUntil(std::move(condition), std::chrono::milliseconds(timeoutMs));
}

// Runs the event loop for `period`: for the few checks that something does
// NOT happen, which no event can announce.
inline void Settle(std::chrono::milliseconds period) {
  QEventLoop loop;
  QTimer end;
  end.setSingleShot(true);
  QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
  end.start(period);
  loop.exec();
}

}  // namespace tabletmap::test
