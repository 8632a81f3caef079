// main() for tests that need a QApplication: the same preparation as the
// program, then GoogleTest.
#include <QApplication>

#include <gtest/gtest.h>

#include "map/mapview.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  tabletmap::PrepareMapView();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
