// Preparation that Qt requires before the application object is created.
#include "ui/startup.h"

#include <QCoreApplication>

#include "map/provider/mapprovider.h"

namespace tabletmap {

void PrepareQtApplication() {
  // Qt WebEngine shares OpenGL contexts with the widgets.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The built-in map provider's URL scheme, known before any profile exists.
  RegisterMapProviderScheme();
}

}  // namespace tabletmap
