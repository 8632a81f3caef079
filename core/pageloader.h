// The page loader: shows a page that exists only in memory in an embedded
// browser, by sending the browser to its blank document and handing the page
// to that document once it is ready. Plain C++: the browser is an interface,
// carried out on Qt WebEngine by the map view and by stand-ins in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tabletmap {

// A browser operation failed; it ends the load that asked for it.
class BrowserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The few operations the loader needs from an embedded browser. Each throws
// BrowserError when it fails.
class Browser {
 public:
  using ReadyCallback = std::function<void()>;

  Browser() = default;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  virtual ~Browser() = default;

  // Starts loading `url` and returns; calls `whenReady` once the document
  // has reached at least the interactive state. A newer navigation replaces
  // the callback of an older one that has not been called yet.
  virtual void Navigate(std::string_view url, ReadyCallback whenReady) = 0;
  [[nodiscard]] virtual bool HasDocument() = 0;
  // Tells the document which character set the bytes handed over next use.
  virtual void SetDocumentCharset(std::string_view charset) = 0;
  // Replaces the current document's content by the HTML in these bytes.
  virtual void LoadDocument(std::string bytes) = 0;
  virtual void ScrollTo(int x, int y) = 0;
};

// Every line of the page (ended by CR, LF or CR LF) followed by CR LF, up to
// the page's first NUL.
[[nodiscard]] std::string StreamImage(std::string_view page);

// Loads pages into one browser. The newest page wins: a page given while an
// older one still waits for the blank document replaces it.
class PageLoader {
 public:
  // Receives the message of an error that ended a load after it started.
  using ErrorHandler = std::function<void(const std::string& message)>;

  // The browser is not owned and must outlive the loader; the handler is
  // kept as a copy, so whatever it captures must outlive the loader too.
  PageLoader(Browser& browser, ErrorHandler onError);

  // Sends the browser to "about:blank" and returns. Once the blank document
  // is ready, sets its character set to Windows-1251, hands it the page's
  // stream image and scrolls it to its top-left corner, in that order. An
  // error in those steps reaches the error handler. Throws BrowserError when
  // the navigation itself cannot start.
  void LoadPageIntoBrowser(std::string_view page);

 private:
  void HandOver(std::uint64_t load);

  Browser& browser_;
  ErrorHandler onError_;
  std::string waitingPage_;
  std::uint64_t loadsStarted_ = 0;
};

}  // namespace tabletmap
