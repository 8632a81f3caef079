// Helpers for tests of the real main window.
#include "clientwindow.h"

#include <QTest>
#include <QWebEngineView>

namespace tabletmap::test {

// The expectation records a failure without stopping the test, so the window is returned even when
// it never became active.
std::unique_ptr<MainWindow> OpenWindow(MapScriptSource script) {
  auto window = std::make_unique<MainWindow>(std::move(script));
  window->show();
  EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  return window;
}

// Index 2 looks for the label named "sbPanel2" inside the status bar "sb"; a missing label fails
// the test without stopping it and returns null.
QLabel* StatusPanel(const QWidget& window, int index) {
  auto* panel =
      Child<QStatusBar>(window, "sb")->findChild<QLabel*>(QStringLiteral("sbPanel%1").arg(index));
  EXPECT_NE(panel, nullptr) << "status panel " << index;
  return panel;
}

QWebEnginePage& MapPage(const QWidget& window) {
  return *Child<QWebEngineView>(window, "wb")->page();
}

std::ostream& operator<<(std::ostream& out, const Screen& screen) {
  return out << "{echo \"" << screen.echo.toStdString() << "\", panel 0 \""
             << screen.latitudeLine.toStdString() << "\", panel 1 \""
             << screen.longitudeLine.toStdString() << "\", panel 2 \""
             << screen.countdown.toStdString() << "\"}";
}

// Fields are read in Screen's order, so comparing two Screens with == checks the echo field
// "Edit2" and panels 0 to 2 together.
Screen Shown(const QWidget& window) {
  return {Child<QLineEdit>(window, "Edit2")->text(), StatusPanel(window, 0)->text(),
          StatusPanel(window, 1)->text(), StatusPanel(window, 2)->text()};
}

}  // namespace tabletmap::test
