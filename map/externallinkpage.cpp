// Opens the links clicked in the map page in the system's browser.
#include "map/externallinkpage.h"

#include <QDesktopServices>
#include <QLatin1String>
#include <QWebEngineProfile>

namespace tabletmap {
namespace {

// The page a link with target=_blank (or window.open) gets: it never shows
// anything, hands its first address to the system's browser and goes away.
class ForwardingPage final : public QWebEnginePage {
 public:
  ForwardingPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType /*type*/,
                               bool isMainFrame) override {
    if (isMainFrame && !forwarded_) {
      forwarded_ = true;
      ExternalLinkPage::OpenExternally(url);
      deleteLater();
    }
    return false;
  }

 private:
  bool forwarded_ = false;
};

}  // namespace

ExternalLinkPage::ExternalLinkPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

bool ExternalLinkPage::OpenExternally(const QUrl& url) {
  const QString scheme = url.scheme();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http") &&
      scheme != QLatin1String("mailto")) {
    return false;
  }
  return QDesktopServices::openUrl(url);
}

bool ExternalLinkPage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                               bool isMainFrame) {
  if (isMainFrame && type == NavigationTypeLinkClicked) {
    // A jump within the page (href="#...") stays in the page.
    if (url.matches(this->url(), QUrl::RemoveFragment)) {
      return true;
    }
    OpenExternally(url);
    return false;
  }
  // The view shows its blank document and the page the program sets into
  // it (setContent loads it from a data: address), both navigations the
  // program starts itself. Anything else would put another document, of
  // another origin, where the map's channel listens: a frame, a refresh, a
  // form's answer, a reload or a step back through the history.
  return isMainFrame && type == NavigationTypeTyped &&
         (url == QUrl(QStringLiteral("about:blank")) || url.scheme() == QLatin1String("data"));
}

QWebEnginePage* ExternalLinkPage::createWindow(WebWindowType /*type*/) {
  return new ForwardingPage(profile(), this);
}

}  // namespace tabletmap

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_externallinkpage.cpp"  // NOLINT(bugprone-suspicious-include)
