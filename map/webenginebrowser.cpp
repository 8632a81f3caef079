// The page loader's browser operations carried out on a Qt WebEngine view.
#include "map/webenginebrowser.h"

#include <QString>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <utility>

namespace tabletmap {
namespace {

// A character set name as a MIME parameter token: letters, digits and a few marks.
bool IsCharsetName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
  });
}

}  // namespace

WebEngineBrowser::WebEngineBrowser(QWebEngineView& view) : view_(&view) {}

WebEngineBrowser::~WebEngineBrowser() = default;

QUrl WebEngineBrowser::DocumentBaseUrl() { return QUrl(QStringLiteral("about:blank")); }

QWebEnginePage& WebEngineBrowser::Page() {
  if (view_.isNull() || view_->page() == nullptr) {
    throw BrowserError("The map browser is no longer available.");
  }
  QWebEnginePage* page = view_->page();
  if (page != page_) {
    if (!page_.isNull()) {
      QObject::disconnect(page_, nullptr, &signalContext_, nullptr);
    }
    page_ = page;
    QObject::connect(page, &QWebEnginePage::loadingChanged, &signalContext_,
                     [this](const QWebEngineLoadingInfo& info) { OnLoadingChanged(info); });
  }
  return *page;
}

void WebEngineBrowser::Await(const QUrl& url) {
  loading_ = true;
  awaitedUrl_ = url;
  // Qt WebEngine reports overlapping loads as one: a load requested while
  // the page still loads gets no start of its own, and the page reports the
  // end only when this load is done as well.
  awaitedStarted_ = Page().isLoading();
}

// A navigation starts and ends with its own address. Content set from bytes
// starts as a data: address and ends with the document's base address.
bool WebEngineBrowser::IsAwaitedLoad(const QUrl& url, bool atEnd) const {
  if (awaitedUrl_.isEmpty()) {
    return url.scheme() == QLatin1String("data") || (atEnd && url == DocumentBaseUrl());
  }
  return url == awaitedUrl_;
}

void WebEngineBrowser::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
  if (!loading_) {
    return;
  }
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
    if (IsAwaitedLoad(info.url(), false)) {
      awaitedStarted_ = true;
    }
    return;
  }
  // The end of a load whose start came before the current request belongs to
  // an earlier, replaced load: it says nothing about this one.
  if (!awaitedStarted_ || !IsAwaitedLoad(info.url(), true)) {
    return;
  }
  loading_ = false;
  awaitedStarted_ = false;
  if (scrollPending_) {
    RunScroll();
  }
  if (whenReady_) {
    std::exchange(whenReady_, nullptr)();
  }
}

void WebEngineBrowser::Navigate(std::string_view url, ReadyCallback whenReady) {
  const QUrl target(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())),
                    QUrl::StrictMode);
  if (!target.isValid() || target.isRelative()) {
    throw BrowserError("The map browser cannot open the address \"" + std::string(url) + "\".");
  }
  QWebEnginePage& page = Page();
  scrollPending_ = false;
  Await(target);
  whenReady_ = std::move(whenReady);
  page.load(target);
}

bool WebEngineBrowser::HasDocument() { return !view_.isNull() && view_->page() != nullptr; }

void WebEngineBrowser::SetDocumentCharset(std::string_view charset) {
  static_cast<void>(Page());
  if (!IsCharsetName(charset)) {
    throw BrowserError("The map page's character set \"" + std::string(charset) +
                       "\" is not valid.");
  }
  charset_ = QByteArray(charset.data(), static_cast<qsizetype>(charset.size()));
}

void WebEngineBrowser::LoadDocument(std::string bytes) {
  QWebEnginePage& page = Page();
  const QString mimeType =
      charset_.isEmpty() ? QStringLiteral("text/html")
                         : QStringLiteral("text/html;charset=") + QString::fromLatin1(charset_);
  scrollPending_ = false;
  whenReady_ = nullptr;
  Await(QUrl());
  // setContent copies the bytes and decodes them with the declared character
  // set, which overrides the page's own meta declaration.
  page.setContent(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), mimeType,
                  DocumentBaseUrl());
}

void WebEngineBrowser::ScrollTo(int x, int y) {
  static_cast<void>(Page());
  scrollX_ = x;
  scrollY_ = y;
  // A script run now would reach the document being replaced; scroll the new
  // one when it has loaded.
  if (loading_) {
    scrollPending_ = true;
    return;
  }
  RunScroll();
}

void WebEngineBrowser::RunScroll() {
  scrollPending_ = false;
  if (page_.isNull()) {
    return;
  }
  page_->runJavaScript(QStringLiteral("window.scrollTo(%1,%2)").arg(scrollX_).arg(scrollY_));
}

}  // namespace tabletmap
