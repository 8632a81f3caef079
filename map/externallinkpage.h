// The map view's page: links the user clicks open in the system's browser.
#pragma once

#include <QUrl>
#include <QWebEnginePage>

class QWebEngineProfile;

namespace tabletmap {

// Keeps the map in the view. A link clicked in the page (the attribution's,
// or one in a bubble) and a link that asks for a new window open in the
// user's web browser; the view itself navigates only where the program
// takes it (the page loader's about:blank and the content it sets), and no
// frame inside it loads anything.
class ExternalLinkPage : public QWebEnginePage {
  Q_OBJECT

 public:
  ExternalLinkPage(QWebEngineProfile* profile, QObject* parent);

  // Hands a web address to the system's browser; other schemes are refused,
  // so a page cannot start local programs through their handlers.
  static bool OpenExternally(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

}  // namespace tabletmap
