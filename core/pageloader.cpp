// The page loader: shows an in-memory page in the browser through its blank document.
#include "map/browser.h"

#include <string>
#include <string_view>
#include <utility>

namespace tabletmap {

std::string StreamImage(std::string_view page) {
  page = page.substr(0, page.find('\0'));
  std::string image;
  image.reserve(page.size() + page.size() / 16 + 2);
  std::size_t lineStart = 0;
  while (lineStart < page.size()) {
    const std::size_t lineEnd = page.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) {
      image.append(page.substr(lineStart));
      image.append("\r\n");
      break;
    }
    image.append(page.substr(lineStart, lineEnd - lineStart));
    image.append("\r\n");
    // CR LF is one line end; a lone CR or LF is one too.
    const bool crlf =
        page[lineEnd] == '\r' && lineEnd + 1 < page.size() && page[lineEnd + 1] == '\n';
    lineStart = lineEnd + (crlf ? 2 : 1);
  }
  return image;
}

void LoadPageIntoBrowser(std::string_view page, Browser& browser) {
  const std::uint64_t thisLoad = ++browser.loadsStarted_;
  bool documentTouched = false;
  try {
    browser.Navigate("about:blank");
    // Blocks for events rather than polling: the wait costs no CPU, and the
    // window's timer and typing still run meanwhile.
    while (browser.ReadyState() < Browser::Interactive) {
      browser.WaitForEvents();
      if (browser.loadsStarted_ != thisLoad) {
        return;
      }
    }
    if (browser.HasDocument()) {
      std::string image = StreamImage(page);
      browser.SetDocumentCharset("Windows-1251");
      documentTouched = true;
      browser.LoadDocument(std::move(image));
    }
    browser.ScrollTo(0, 0);
  } catch (...) {
    // A load that failed before it handed over its page shows nothing of its
    // own, so a load it overtook may still finish with its page.
    if (!documentTouched && browser.loadsStarted_ == thisLoad) {
      --browser.loadsStarted_;
    }
    throw;
  }
}

}  // namespace tabletmap
