// The stream image and the page loader, over a scripted stand-in browser.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "map/browser.h"

namespace tabletmap {
namespace {

using namespace std::string_literals;

TEST(StreamImage, EveryLineEndsWithCrLf) {
  struct Case {
    const char* name;
    std::string page;
    std::string image;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"one line without end", "a", "a\r\n"},
      {"CR", "a\rb\r", "a\r\nb\r\n"},
      {"LF", "a\nb\n", "a\r\nb\r\n"},
      {"CR LF counts once", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"last line without end", "a\rb", "a\r\nb\r\n"},
      {"LF CR is two line ends", "a\n\rb", "a\r\n\r\nb\r\n"},
      {"mixed, with empty lines", "a\r\r\nb\n\nc\r\n\rd", "a\r\n\r\nb\r\n\r\nc\r\n\r\nd\r\n"},
      {"lone line ends", "\r", "\r\n"},
      {"CR at the very end after CR LF", "a\r\n\r", "a\r\n\r\n"},
      {"NUL ends the text", "a\rb\0c\rd"s, "a\r\nb\r\n"},
      {"NUL first", "\0abc"s, ""},
      {"other bytes unchanged", "\xcf\xf0\t \x7f<\xff>\r", "\xcf\xf0\t \x7f<\xff>\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StreamImage(c.page), c.image) << c.name;
  }
}

// A browser that records the loader's calls, reports the ready states it is
// given, and can fail on one named operation.
class ScriptedBrowser : public Browser {
 public:
  std::vector<std::string> calls;
  std::vector<int> readyStates{Loading, Loading, Complete};  // the last one repeats
  bool hasDocument = true;
  std::string failOn;
  std::function<void()> onWait;
  std::vector<std::string> documents;

  void Navigate(std::string_view url) override { Call("Navigate " + std::string(url)); }
  int ReadyState() override {
    Call("ReadyState");
    const int state = readyStates[std::min(readIndex_, readyStates.size() - 1)];
    ++readIndex_;
    return state;
  }
  bool HasDocument() override {
    Call("HasDocument");
    return hasDocument;
  }
  void SetDocumentCharset(std::string_view charset) override {
    Call("SetDocumentCharset " + std::string(charset));
  }
  void LoadDocument(std::string bytes) override {
    Call("LoadDocument");
    documents.push_back(std::move(bytes));
  }
  void ScrollTo(int x, int y) override {
    Call("ScrollTo " + std::to_string(x) + "," + std::to_string(y));
  }
  void WaitForEvents() override {
    Call("WaitForEvents");
    if (onWait) {
      std::exchange(onWait, nullptr)();
    }
  }

 private:
  void Call(std::string call) {
    const std::string name = call.substr(0, call.find(' '));
    calls.push_back(std::move(call));
    if (name == failOn) {
      throw BrowserError("browser failed in " + name);
    }
  }
  std::size_t readIndex_ = 0;
};

TEST(PageLoader, NavigatesWaitsForInteractiveThenLoadsTheStreamImageAndScrolls) {
  ScriptedBrowser browser;
  browser.readyStates = {Browser::Uninitialized, Browser::Loading, Browser::Loaded,
                         Browser::Interactive};

  LoadPageIntoBrowser("<p>\xcf\r</p>\r", browser);

  const std::vector<std::string> expected = {
      "Navigate about:blank", "ReadyState",
      "WaitForEvents",        "ReadyState",
      "WaitForEvents",        "ReadyState",
      "WaitForEvents",        "ReadyState",
      "HasDocument",          "SetDocumentCharset Windows-1251",
      "LoadDocument",         "ScrollTo 0,0"};
  EXPECT_EQ(browser.calls, expected);
  EXPECT_EQ(browser.documents, std::vector<std::string>{"<p>\xcf\r\n</p>\r\n"});
}

TEST(PageLoader, ReadsTheStateBeforeWaitingAtAll) {
  ScriptedBrowser browser;
  browser.readyStates = {Browser::Complete};
  LoadPageIntoBrowser("x", browser);
  EXPECT_EQ(browser.calls, (std::vector<std::string>{
                               "Navigate about:blank", "ReadyState", "HasDocument",
                               "SetDocumentCharset Windows-1251", "LoadDocument", "ScrollTo 0,0"}));
}

TEST(PageLoader, WithoutADocumentOnlyScrolls) {
  ScriptedBrowser browser;
  browser.hasDocument = false;
  LoadPageIntoBrowser("x", browser);
  EXPECT_TRUE(browser.documents.empty());
  EXPECT_EQ(browser.calls.back(), "ScrollTo 0,0");
  EXPECT_EQ(browser.calls.end()[-2], "HasDocument");
}

// Every failing operation ends the load with its message; the browser takes
// the next load as if nothing had happened.
TEST(PageLoader, AFailingOperationEndsTheLoadAndTheNextLoadWorks) {
  struct Case {
    std::string failOn;
    bool documentLoaded;
  };
  const std::vector<Case> cases = {
      {"Navigate", false},    {"ReadyState", false},         {"WaitForEvents", false},
      {"HasDocument", false}, {"SetDocumentCharset", false}, {"LoadDocument", false},
      {"ScrollTo", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failOn);
    ScriptedBrowser browser;
    browser.failOn = c.failOn;
    try {
      LoadPageIntoBrowser(std::string(5000, 'a') + "\r", browser);
      ADD_FAILURE() << "no error raised";
    } catch (const BrowserError& error) {
      EXPECT_EQ(std::string(error.what()), "browser failed in " + c.failOn);
    }
    EXPECT_EQ(browser.calls.back().substr(0, c.failOn.size()), c.failOn)
        << "the loader went on after the failure";
    EXPECT_EQ(browser.documents.size(), c.documentLoaded ? 1U : 0U);

    browser.failOn.clear();
    browser.calls.clear();
    browser.documents.clear();
    LoadPageIntoBrowser("second\r", browser);
    EXPECT_EQ(browser.documents, std::vector<std::string>{"second\r\n"});
    EXPECT_EQ(browser.calls.back(), "ScrollTo 0,0");
  }
}

// A tick that runs while a load waits may start a newer load; the older load
// must not put its page over the newer one when its own wait ends.
TEST(PageLoader, ALoadOvertakenByANestedLoadLeavesTheNewerPage) {
  ScriptedBrowser browser;
  browser.readyStates = {Browser::Loading, Browser::Loading, Browser::Complete};
  browser.onWait = [&browser] {
    browser.readyStates = {Browser::Complete};
    LoadPageIntoBrowser("newer\r", browser);
  };

  LoadPageIntoBrowser("older\r", browser);

  EXPECT_EQ(browser.documents, std::vector<std::string>{"newer\r\n"});
  EXPECT_EQ(browser.calls.back(), "ScrollTo 0,0");

  // Later loads are not mistaken for overtaken ones.
  browser.readyStates = {Browser::Loading, Browser::Complete};
  LoadPageIntoBrowser("third\r", browser);
  EXPECT_EQ(browser.documents.back(), "third\r\n");
}

TEST(PageLoader, ANestedLoadThatFailsBeforeItsPageLetsTheOuterLoadFinish) {
  struct Case {
    std::string failOn;
    std::vector<std::string> documents;
  };
  const std::vector<Case> cases = {
      // The failed load showed nothing, so the outer page is the newest one.
      {"Navigate", {"older\r\n"}},
      {"SetDocumentCharset", {"older\r\n"}},
      // The newer page was handed over; the outer load leaves it in place.
      {"ScrollTo", {"newer\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failOn);
    ScriptedBrowser browser;
    browser.onWait = [&browser, &c] {
      browser.failOn = c.failOn;
      EXPECT_THROW(LoadPageIntoBrowser("newer\r", browser), BrowserError);
      browser.failOn.clear();
    };
    LoadPageIntoBrowser("older\r", browser);
    EXPECT_EQ(browser.documents, c.documents);
  }
}

}  // namespace
}  // namespace tabletmap
