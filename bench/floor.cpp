// The floors the footprint and start-up bench measures the client against:
// a bare Qt WebEngine view the size of the client's window, alone
// ("bare"), or showing a Leaflet page the size of the client's map with a
// marker, an open popup and two tile layers ("leaflet", floor.html.in).
// Nothing else: no sockets, no URL scheme, no page loader. Run by
// bench/footprint_startup.py.
#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <cstring>

namespace {

// The client's window.
constexpr int WindowWidth = 667;
constexpr int WindowHeight = 418;

}  // namespace

int main(int argc, char** argv) {
  const bool leaflet = argc == 2 && std::strcmp(argv[1], "leaflet") == 0;
  if (!leaflet && !(argc == 2 && std::strcmp(argv[1], "bare") == 0)) {
    static_cast<void>(std::fputs("usage: tabletmap_floor bare|leaflet\n", stderr));
    return 2;
  }
  // As the client does before its application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  // Off the record, as the client's: nothing goes to disk.
  auto* profile = new QWebEngineProfile(&view);
  auto* page = new QWebEnginePage(profile, &view);
  view.setPage(page);
  view.resize(WindowWidth, WindowHeight);
  if (leaflet) {
    // A page from a file may load Leaflet's files; one set from memory may not.
    view.load(QUrl::fromLocalFile(QStringLiteral(TABLETMAP_FLOOR_PAGE)));
  }
  view.show();
  const int result = QApplication::exec();
  // The page goes before the profile it was made from.
  delete page;
  return result;
}
