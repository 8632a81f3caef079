// Preparation that Qt requires before the application object is created.
#include "ui/startup.h"

#include <QCoreApplication>

namespace tabletmap {

void PrepareQtApplication() {
  // Qt WebEngine shares OpenGL contexts with the widgets.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace tabletmap
