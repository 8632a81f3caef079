// Helpers for tests of the real main window: opening it, finding its controls
// by their object names, and reading what it shows.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "core/mappage.h"
#include "ui/mainwindow.h"

class QWebEnginePage;

namespace tabletmap::test {

// Opens the main window as the user first sees it: shown and active.
[[nodiscard]] std::unique_ptr<MainWindow> OpenWindow(
    MapScriptSource script = DefaultMapScriptSource());

// A control of the window by its object name ("Edit1", "zoom", "sb", ...).
template <typename T>
T* Child(const QWidget& window, const char* name) {
  auto* child = window.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// Status panel 0, 1 or 2 of the window's status bar.
[[nodiscard]] QLabel* StatusPanel(const QWidget& window, int index);

// The page shown in the window's browser "wb".
[[nodiscard]] QWebEnginePage& MapPage(const QWidget& window);

// What the window shows: the echo field and the three status panels.
struct Screen {
  QString echo;
  QString latitudeLine;
  QString longitudeLine;
  QString countdown;
  bool operator==(const Screen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Screen& screen);

[[nodiscard]] Screen Shown(const QWidget& window);

}  // namespace tabletmap::test
