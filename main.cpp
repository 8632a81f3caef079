// tabletmap: starts the sockets, opens the window, runs until it is closed.
#include <QApplication>

#include "map/mapview.h"
#include "net/udpsock.h"
#include "ui/mainwindow.h"

int main(int argc, char** argv) {
  // The sockets start before the window exists and are cleaned up after it
  // is gone: the session outlives the inner block.
  const tabletmap::SocketsSession sockets;
  tabletmap::PrepareMapView();
  QApplication app(argc, argv);
  int result = 0;
  {
    tabletmap::MainWindow window;
    window.show();
    result = QApplication::exec();
  }
  return result;
}
