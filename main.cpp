// tabletmap: starts the sockets, opens the window, runs until it is closed.
#include <QApplication>

#include "net/udpsock.h"
#include "ui/startup.h"
#include "ui/unit1.h"

int main(int argc, char** argv) {
  // The sockets start before the window exists and are cleaned up after it
  // is gone.
  tabletmap::SocketsStartup();
  int result = 0;
  {
    tabletmap::PrepareQtApplication();
    QApplication app(argc, argv);
    tabletmap::TForm1 form;
    form.show();
    result = QApplication::exec();
  }
  tabletmap::SocketsCleanup();
  return result;
}
