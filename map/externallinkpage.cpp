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
  if (!isMainFrame) {
    return true;
  }
  if (type == NavigationTypeLinkClicked) {
    // A jump within the page (href="#...") stays in the page.
    if (url.matches(this->url(), QUrl::RemoveFragment)) {
      return true;
    }
    OpenExternally(url);
    return false;
  }
  // A form would replace the map with its answer.
  return type != NavigationTypeFormSubmitted;
}

QWebEnginePage* ExternalLinkPage::createWindow(WebWindowType /*type*/) {
  return new ForwardingPage(profile(), this);
}

}  // namespace tabletmap

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_externallinkpage.cpp"  // NOLINT(bugprone-suspicious-include)
