// The window's browser on Qt WebEngine, seen through the loader's Browser interface.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

#include "core/pageloader.h"

class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineView;

namespace tabletmap {

// Adapts a QWebEngineView to the few operations the page loader uses. The
// state of the awaited load is folded from the page's loading signals: a load
// counts as finished only when the page reports its end after it reported its
// start, so the late end of an earlier, replaced load does not end it early.
//
// The view is not owned; when it is destroyed every operation fails.
class WebEngineBrowser final : public Browser {
 public:
  explicit WebEngineBrowser(QWebEngineView& view);
  ~WebEngineBrowser() override;

  BrowserResult<> Navigate(std::string_view url, ReadyCallback whenReady) override;
  BrowserResult<bool> HasDocument() override;
  BrowserResult<> SetDocumentCharset(std::string_view charset) override;
  BrowserResult<> LoadDocument(std::string bytes) override;
  BrowserResult<> ScrollTo(int x, int y) override;

  // Address the loaded document's relative references resolve against.
  [[nodiscard]] static QUrl DocumentBaseUrl();

 private:
  // The load the adapter waits for, from its request to its end.
  struct AwaitedLoad {
    // The navigation's address; empty for content set from bytes.
    QUrl url;
    // The page has reported this load's start.
    bool started = false;
    ReadyCallback whenReady;
    // Where to scroll the new document once it has loaded.
    std::optional<QPoint> scroll;
  };

  // The view's current page, following the view if it was given a new one.
  [[nodiscard]] BrowserResult<QWebEnginePage*> Page();
  // Starts waiting for a navigation to `url`, or for set content when empty.
  void Await(QWebEnginePage& page, const QUrl& url, ReadyCallback whenReady);
  [[nodiscard]] static bool IsAwaitedLoad(const AwaitedLoad& awaited, const QUrl& url, bool atEnd);
  void OnLoadingChanged(const QWebEngineLoadingInfo& info);
  void RunScroll(QPoint to);

  QPointer<QWebEngineView> view_;
  QPointer<QWebEnginePage> page_;
  // Receiver of the page's signals: destroying it with the adapter disconnects them.
  QObject signalContext_;
  std::optional<AwaitedLoad> awaited_;
  QByteArray charset_;
};

}  // namespace tabletmap
