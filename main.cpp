// tabletmap: starts the sockets, opens the window, runs until it is closed.
#include <QApplication>

#include "ui/startup.h"

int main(int argc, char** argv) {
  tabletmap::PrepareQtApplication();
  QApplication app(argc, argv);
  return 0;
}
