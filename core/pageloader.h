// The few operations the page loader needs from an embedded browser, so the
// loader can run against Qt WebEngine in the window and a stand-in in tests.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tabletmap {

// A browser operation failed; ends the loader and the event that called it.
class BrowserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Browser {
 public:
  // 0 uninitialised, 1 loading, 2 loaded, 3 interactive, 4 complete
  enum ReadyState : int {
    Uninitialized = 0,
    Loading = 1,
    Loaded = 2,
    Interactive = 3,
    Complete = 4
  };

  Browser() = default;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  virtual ~Browser() = default;

  virtual void Navigate(std::string_view url) = 0;
  [[nodiscard]] virtual int ReadyState() = 0;
  [[nodiscard]] virtual bool HasDocument() = 0;
  virtual void SetDocumentCharset(std::string_view charset) = 0;
  // Replaces the current document's content by the HTML in these bytes.
  virtual void LoadDocument(std::string bytes) = 0;
  virtual void ScrollTo(int x, int y) = 0;
  // Handles the window's pending events, blocking until at least one arrives.
  virtual void WaitForEvents() = 0;

 private:
  // Numbers the loads started on this browser. A load that waits lets other
  // events run, and one of them may start a newer load; the older load then
  // stops instead of putting its page over the newer one.
  std::uint64_t loadsStarted_ = 0;
  friend void LoadPageIntoBrowser(std::string_view page, Browser& browser);
};

// Every line of the page (ended by CR, LF or CR LF) followed by CR LF, up to
// the page's first NUL.
[[nodiscard]] std::string StreamImage(std::string_view page);

// Shows an in-memory page in the browser. Throws BrowserError on failure. If a
// newer load starts while this one waits, this one returns without touching
// the document, so the browser shows the newest page.
void LoadPageIntoBrowser(std::string_view page, Browser& browser);

}  // namespace tabletmap
