// tabletmap: starts the sockets, opens the window, runs until it is closed.
#include <QApplication>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
#ifdef __GLIBC__
    // Every refresh makes and frees large buffers: the map's picture and the
    // frames drawn for it, about 1 MiB each. glibc raises its threshold for
    // giving a block a mapping of its own each time such a block is freed, so
    // it would soon serve them from its heap, where they stay once freed.
    // From here on the threshold stays at its initial 128 KiB and those
    // buffers go back to the system; the heap's free top is kept up to glibc's
    // own limit of 64 MiB rather than returned at every shrink. Set once the
    // window is shown: set before, it slowed the window's start.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
    result = QApplication::exec();
  }
  return result;
}
