// The page loader: an in-memory page reaches the browser through its blank document.
#include "core/pageloader.h"

#include <exception>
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

PageLoader::PageLoader(Browser& browser, ErrorHandler onError)
    : browser_(browser), onError_(std::move(onError)) {}

void PageLoader::LoadPageIntoBrowser(std::string_view page) {
  const std::uint64_t load = ++loadsStarted_;
  std::string olderPage = std::exchange(waitingPage_, std::string(page));
  try {
    browser_.Navigate("about:blank", [this, load] { HandOver(load); });
  } catch (...) {
    // A load that could not start shows nothing, so an older one that still
    // waits may finish with its page.
    --loadsStarted_;
    waitingPage_ = std::move(olderPage);
    throw;
  }
}

void PageLoader::HandOver(std::uint64_t load) {
  // Only the newest load hands its page over; the browser calls back at most
  // once per navigation, and a newer one replaces an older callback anyway.
  if (load != loadsStarted_) {
    return;
  }
  const std::string page = std::exchange(waitingPage_, std::string());
  // Called from the browser's own event: nothing may be thrown back into it.
  try {
    if (browser_.HasDocument()) {
      browser_.SetDocumentCharset("Windows-1251");
      browser_.LoadDocument(StreamImage(page));
    }
    browser_.ScrollTo(0, 0);
  } catch (const std::exception& error) {
    onError_(error.what());
  }
}

}  // namespace tabletmap
