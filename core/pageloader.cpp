// The page loader: an in-memory page reaches the browser through its blank document.
#include "core/pageloader.h"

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

BrowserResult<LoadId> PageLoader::LoadPageIntoBrowser(std::string_view page) {
  const LoadId load = ++loadsAsked_;
  // Copied first: `page` may be the current page itself.
  std::string copy(page);
  // A load that could not start shows nothing, so an older one that still
  // waits may finish with its page: nothing changes before the start.
  if (BrowserResult<> started = browser_.Navigate("about:blank", [this, load] { HandOver(load); });
      !started) {
    return started.Error();
  }
  current_ = load;
  page_ = std::move(copy);
  ended_ = false;
  return load;
}

bool PageLoader::EndLoad(LoadId load) {
  if (load != current_ || !LoadUnderWay()) {
    return false;
  }
  ended_ = true;
  return true;
}

void PageLoader::HandOver(LoadId load) {
  // Only the newest load hands its page over; the browser calls back at most
  // once per navigation, and a newer one replaces an older callback anyway.
  if (load != current_) {
    return;
  }
  if (const BrowserResult<> shown = ShowPage(); !shown) {
    onError_(shown.Error().message);
  }
}

BrowserResult<> PageLoader::ShowPage() {
  const BrowserResult<bool> hasDocument = browser_.HasDocument();
  if (!hasDocument) {
    return hasDocument.Error();
  }
  if (hasDocument.Value()) {
    if (BrowserResult<> set = browser_.SetDocumentCharset("Windows-1251"); !set) {
      return set;
    }
    if (BrowserResult<> loaded = browser_.LoadDocument(StreamImage(page_)); !loaded) {
      return loaded;
    }
  }
  return browser_.ScrollTo(0, 0);
}

}  // namespace tabletmap
