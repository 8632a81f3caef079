// The window's browser on Qt WebEngine, seen through the loader's Browser interface.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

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
// The view is not owned; when it is destroyed every operation throws
// BrowserError.
class WebEngineBrowser final : public Browser {
 public:
  explicit WebEngineBrowser(QWebEngineView& view);
  ~WebEngineBrowser() override;

  void Navigate(std::string_view url, ReadyCallback whenReady) override;
  [[nodiscard]] bool HasDocument() override;
  void SetDocumentCharset(std::string_view charset) override;
  void LoadDocument(std::string bytes) override;
  void ScrollTo(int x, int y) override;

  // Address the loaded document's relative references resolve against.
  [[nodiscard]] static QUrl DocumentBaseUrl();

 private:
  // The view's current page, following the view if it was given a new one.
  [[nodiscard]] QWebEnginePage& Page();
  // Starts waiting for a navigation to `url`, or for set content when empty.
  void Await(const QUrl& url);
  [[nodiscard]] bool IsAwaitedLoad(const QUrl& url, bool atEnd) const;
  void OnLoadingChanged(const QWebEngineLoadingInfo& info);
  void RunScroll();

  QPointer<QWebEngineView> view_;
  QPointer<QWebEnginePage> page_;
  // Receiver of the page's signals: destroying it with the adapter disconnects them.
  QObject signalContext_;
  bool loading_ = false;
  QUrl awaitedUrl_;
  bool awaitedStarted_ = false;
  ReadyCallback whenReady_;
  QByteArray charset_;
  bool scrollPending_ = false;
  int scrollX_ = 0;
  int scrollY_ = 0;
};

}  // namespace tabletmap
