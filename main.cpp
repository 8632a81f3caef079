// tabletmap: starts the sockets, opens the window, runs until it is closed.
#include <QApplication>

#include "net/udpsock.h"
#include "ui/startup.h"
#include "ui/unit1.h"

int main(int argc, char** argv) {
  // The sockets start before the window exists and are cleaned up after it
  // is gone: the session outlives the inner block.
  const tabletmap::SocketsSession sockets;
  tabletmap::PrepareQtApplication();
  QApplication app(argc, argv);
  int result = 0;
  {
    tabletmap::TForm1 form;
    form.show();
    result = QApplication::exec();
  }
  return result;
}
