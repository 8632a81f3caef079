// What the program does before the QApplication exists (attributes, URL schemes).
#pragma once

namespace tabletmap {

void PrepareQtApplication();

}  // namespace tabletmap
