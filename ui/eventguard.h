// The window's default error handler: an event handler that throws ends there,
// and the user sees the error's message while the program goes on.
#pragma once

#include <exception>
#include <utility>

class QMessageBox;
class QWidget;

namespace tabletmap {

// Shows `message` in a non-blocking message box over `parent`. The box
// deletes itself when closed.
QMessageBox* ShowErrorMessage(QWidget* parent, const char* message);

// Runs one event handler and stops any std::exception at its edge: Qt must
// never see an exception leave a slot or an event function.
template <typename Handler>
void RunEventHandler(QWidget* parent, Handler&& handler) noexcept {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception& error) {
    ShowErrorMessage(parent, error.what());
  }
}

}  // namespace tabletmap
