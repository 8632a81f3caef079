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

BrowserResult<QWebEnginePage*> WebEngineBrowser::Page() {
  if (view_.isNull() || view_->page() == nullptr) {
    return BrowserError{"The map browser is no longer available."};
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
  return page;
}

void WebEngineBrowser::Await(QWebEnginePage& page, const QUrl& url, ReadyCallback whenReady) {
  // Qt WebEngine reports overlapping loads as one: a load requested while
  // the page still loads gets no start of its own, and the page reports the
  // end only when this load is done as well.
  awaited_ = AwaitedLoad{url, page.isLoading(), std::move(whenReady), std::nullopt};
}

// A navigation starts and ends with its own address. Content set from bytes
// starts as a data: address and ends with the document's base address.
bool WebEngineBrowser::IsAwaitedLoad(const AwaitedLoad& awaited, const QUrl& url, bool atEnd) {
  if (awaited.url.isEmpty()) {
    return url.scheme() == QLatin1String("data") || (atEnd && url == DocumentBaseUrl());
  }
  return url == awaited.url;
}

void WebEngineBrowser::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
  if (!awaited_) {
    return;
  }
  AwaitedLoad& awaited = *awaited_;
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
    if (IsAwaitedLoad(awaited, info.url(), false)) {
      awaited.started = true;
    }
    return;
  }
  // The end of a load whose start came before the current request belongs to
  // an earlier, replaced load: it says nothing about this one.
  if (!awaited.started || !IsAwaitedLoad(awaited, info.url(), true)) {
    return;
  }
  AwaitedLoad done = std::move(awaited);
  awaited_.reset();
  if (done.scroll) {
    RunScroll(*done.scroll);
  }
  if (done.whenReady) {
    done.whenReady();
  }
}

BrowserResult<> WebEngineBrowser::Navigate(std::string_view url, ReadyCallback whenReady) {
  const QUrl target(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())),
                    QUrl::StrictMode);
  if (!target.isValid() || target.isRelative()) {
    return BrowserError{"The map browser cannot open the address \"" + std::string(url) + "\"."};
  }
  const BrowserResult<QWebEnginePage*> page = Page();
  if (!page) {
    return page.Error();
  }
  Await(*page.Value(), target, std::move(whenReady));
  page.Value()->load(target);
  return {};
}

BrowserResult<bool> WebEngineBrowser::HasDocument() {
  return !view_.isNull() && view_->page() != nullptr;
}

BrowserResult<> WebEngineBrowser::SetDocumentCharset(std::string_view charset) {
  if (const BrowserResult<QWebEnginePage*> page = Page(); !page) {
    return page.Error();
  }
  if (!IsCharsetName(charset)) {
    return BrowserError{"The map page's character set \"" + std::string(charset) +
                        "\" is not valid."};
  }
  charset_ = QByteArray(charset.data(), static_cast<qsizetype>(charset.size()));
  return {};
}

BrowserResult<> WebEngineBrowser::LoadDocument(std::string bytes) {
  const BrowserResult<QWebEnginePage*> page = Page();
  if (!page) {
    return page.Error();
  }
  const QString mimeType =
      charset_.isEmpty() ? QStringLiteral("text/html")
                         : QStringLiteral("text/html;charset=") + QString::fromLatin1(charset_);
  Await(*page.Value(), QUrl(), nullptr);
  // setContent copies the bytes and decodes them with the declared character
  // set, which overrides the page's own meta declaration.
  page.Value()->setContent(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), mimeType,
                           DocumentBaseUrl());
  return {};
}

BrowserResult<> WebEngineBrowser::ScrollTo(int x, int y) {
  if (const BrowserResult<QWebEnginePage*> page = Page(); !page) {
    return page.Error();
  }
  // A script run now would reach the document being replaced; scroll the new
  // one when it has loaded.
  if (awaited_) {
    awaited_->scroll = QPoint(x, y);
  } else {
    RunScroll(QPoint(x, y));
  }
  return {};
}

void WebEngineBrowser::RunScroll(QPoint to) {
  if (page_.isNull()) {
    return;
  }
  page_->runJavaScript(QStringLiteral("window.scrollTo(%1,%2)").arg(to.x()).arg(to.y()));
}

}  // namespace tabletmap
