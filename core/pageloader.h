// The page loader: shows a page that exists only in memory in an embedded
// browser, by sending the browser to its blank document and handing the page
// to that document once it is ready. Plain C++: the browser is an interface,
// carried out on Qt WebEngine by the map view and by stand-ins in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tabletmap {

// Why a browser operation failed, in words the user may be shown.
struct BrowserError {
  std::string message;
};

// What a browser operation gives: its value (nothing, for most), or the
// error that ended it. True when the operation succeeded.
template <typename T = std::monostate>
class [[nodiscard]] BrowserResult {
 public:
  BrowserResult() = default;
  BrowserResult(T value) : outcome_(std::move(value)) {}
  BrowserResult(BrowserError error) : outcome_(std::move(error)) {}

  explicit operator bool() const { return outcome_.index() == 0; }
  // Only when the operation succeeded.
  [[nodiscard]] const T& Value() const { return std::get<0>(outcome_); }
  // Only when it failed.
  [[nodiscard]] const BrowserError& Error() const { return std::get<1>(outcome_); }

 private:
  std::variant<T, BrowserError> outcome_;
};

// The few operations the loader needs from an embedded browser. Each returns
// the error that ended it when it fails.
class Browser {
 public:
  using ReadyCallback = std::function<void()>;

  Browser() = default;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  virtual ~Browser() = default;

  // Starts loading `url` and returns; calls `whenReady`, never before it has
  // returned and never when it failed, once the document has reached at
  // least the interactive state. A newer navigation replaces the callback of
  // an older one that has not been called yet.
  virtual BrowserResult<> Navigate(std::string_view url, ReadyCallback whenReady) = 0;
  virtual BrowserResult<bool> HasDocument() = 0;
  // Tells the document which character set the bytes handed over next use.
  virtual BrowserResult<> SetDocumentCharset(std::string_view charset) = 0;
  // Replaces the current document's content by the HTML in these bytes.
  virtual BrowserResult<> LoadDocument(std::string bytes) = 0;
  virtual BrowserResult<> ScrollTo(int x, int y) = 0;
};

// Every line of the page (ended by CR, LF or CR LF) followed by CR LF, up to
// the page's first NUL.
[[nodiscard]] std::string StreamImage(std::string_view page);

// A load's number: 1 for the loader's first, then one more for each load
// asked for, whether or not it could start, so no two share a number.
using LoadId = std::uint64_t;

// Loads pages into one browser, and holds the load it works on: its number,
// its page, and whether it is still under way. The newest page wins: a page
// given while an older one still waits for the blank document replaces it.
class PageLoader {
 public:
  // Receives the message of an error that ended a load after it started.
  using ErrorHandler = std::function<void(const std::string& message)>;

  // The browser is not owned and must outlive the loader; the handler is
  // kept as a copy, so whatever it captures must outlive the loader too.
  PageLoader(Browser& browser, ErrorHandler onError);

  // Sends the browser to "about:blank" and returns the new load's number.
  // Once the blank document is ready, sets its character set to
  // Windows-1251, hands it the page's stream image and scrolls it to its
  // top-left corner, in that order; an error in those steps reaches the
  // error handler. When the navigation itself cannot start, returns its
  // error, and the load before stays the loader's, page and all.
  BrowserResult<LoadId> LoadPageIntoBrowser(std::string_view page);

  // The number the next load asked for will have.
  [[nodiscard]] LoadId NextLoad() const { return loadsAsked_ + 1; }
  // The newest load that started, 0 before the first, and its page.
  [[nodiscard]] LoadId CurrentLoad() const { return current_; }
  [[nodiscard]] const std::string& CurrentPage() const { return page_; }
  // Whether the current load is still under way: it started, and its owner
  // has not ended it. Only the owner sees when the page has shown as it
  // should (drawn, or given up on), so the owner says so with EndLoad.
  [[nodiscard]] bool LoadUnderWay() const { return current_ != 0 && !ended_; }
  // Ends the current load, when it is `load` and under way; returns whether
  // it did.
  bool EndLoad(LoadId load);

 private:
  void HandOver(LoadId load);
  [[nodiscard]] BrowserResult<> ShowPage();

  Browser& browser_;
  ErrorHandler onError_;
  LoadId loadsAsked_ = 0;
  LoadId current_ = 0;
  std::string page_;
  bool ended_ = false;
};

}  // namespace tabletmap
