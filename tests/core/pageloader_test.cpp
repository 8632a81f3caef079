// The stream image and the page loader, over a scripted stand-in browser
// whose blank document becomes ready when the test says so.
#include "core/pageloader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

// A browser that records the loader's operations, keeps the callback of its
// latest navigation until the test makes the blank document ready, and can
// fail on one named operation.
class ScriptedBrowser : public Browser {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> documents;
  bool hasDocument = true;
  std::string failOn;

  void Navigate(std::string_view url, ReadyCallback whenReady) override {
    Call("Navigate " + std::string(url));
    whenReady_ = std::move(whenReady);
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

  // The blank document of the latest navigation is ready.
  void BecomeReady() {
    ASSERT_TRUE(whenReady_) << "no navigation waits";
    std::exchange(whenReady_, nullptr)();
  }

 private:
  void Call(std::string call) {
    const std::string name = call.substr(0, call.find(' '));
    calls.push_back(std::move(call));
    if (name == failOn) {
      throw BrowserError("browser failed in " + name);
    }
  }
  ReadyCallback whenReady_;
};

class PageLoaderTest : public testing::Test {
 protected:
  ScriptedBrowser browser_;
  std::vector<std::string> errors_;
  PageLoader loader_{browser_, [this](const std::string& message) {
                       errors_.push_back(message);
                     }};
};

TEST_F(PageLoaderTest, NavigatesThenHandsTheStreamImageToTheReadyDocumentAndScrolls) {
  loader_.LoadPageIntoBrowser("<p>\xcf\r</p>\r");
  // Nothing but the navigation happens until the blank document is ready.
  EXPECT_EQ(browser_.calls, std::vector<std::string>{"Navigate about:blank"});

  browser_.BecomeReady();
  EXPECT_EQ(browser_.calls, (std::vector<std::string>{"Navigate about:blank", "HasDocument",
                                                      "SetDocumentCharset Windows-1251",
                                                      "LoadDocument", "ScrollTo 0,0"}));
  EXPECT_EQ(browser_.documents, std::vector<std::string>{"<p>\xcf\r\n</p>\r\n"});
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PageLoaderTest, WithoutADocumentOnlyScrolls) {
  browser_.hasDocument = false;
  loader_.LoadPageIntoBrowser("x");
  browser_.BecomeReady();
  EXPECT_TRUE(browser_.documents.empty());
  EXPECT_EQ(browser_.calls.back(), "ScrollTo 0,0");
  EXPECT_EQ(browser_.calls.end()[-2], "HasDocument");
}

// Pages arrive while an older one still waits for its blank document: the
// newest page is the one the browser ends up showing, and only once.
TEST_F(PageLoaderTest, TheNewestPageWins) {
  loader_.LoadPageIntoBrowser("older\r");
  loader_.LoadPageIntoBrowser("newer\r");
  browser_.BecomeReady();
  EXPECT_EQ(browser_.documents, std::vector<std::string>{"newer\r\n"});

  // A later page is not mistaken for an overtaken one.
  loader_.LoadPageIntoBrowser("third\r");
  browser_.BecomeReady();
  EXPECT_EQ(browser_.documents, (std::vector<std::string>{"newer\r\n", "third\r\n"}));
}

// A failing operation ends its load: the navigation's failure reaches the
// caller, the later steps' failures reach the error handler, and the next
// load works as if nothing had happened.
TEST_F(PageLoaderTest, AFailingOperationEndsTheLoadAndTheNextLoadWorks) {
  struct Case {
    std::string failOn;
    bool documentLoaded;
  };
  for (const Case& c :
       {Case{"Navigate", false}, Case{"HasDocument", false}, Case{"SetDocumentCharset", false},
        Case{"LoadDocument", false}, Case{"ScrollTo", true}}) {
    SCOPED_TRACE(c.failOn);
    ScriptedBrowser browser;
    std::vector<std::string> errors;
    PageLoader loader(browser,
                      [&errors](const std::string& message) { errors.push_back(message); });
    browser.failOn = c.failOn;
    if (c.failOn == "Navigate") {
      EXPECT_THROW(loader.LoadPageIntoBrowser(std::string(5000, 'a') + "\r"), BrowserError);
      EXPECT_TRUE(errors.empty());
    } else {
      loader.LoadPageIntoBrowser(std::string(5000, 'a') + "\r");
      browser.BecomeReady();
      EXPECT_EQ(errors, std::vector<std::string>{"browser failed in " + c.failOn});
    }
    EXPECT_EQ(browser.calls.back().substr(0, c.failOn.size()), c.failOn)
        << "the loader went on after the failure";
    EXPECT_EQ(browser.documents.size(), c.documentLoaded ? 1U : 0U);

    browser.failOn.clear();
    browser.calls.clear();
    browser.documents.clear();
    loader.LoadPageIntoBrowser("second\r");
    browser.BecomeReady();
    EXPECT_EQ(browser.documents, std::vector<std::string>{"second\r\n"});
    EXPECT_EQ(browser.calls.back(), "ScrollTo 0,0");
  }
}

// A newer load that cannot even start shows nothing of its own, so the older
// page that still waits is shown when its document is ready.
TEST_F(PageLoaderTest, ALoadThatCannotStartLeavesTheWaitingPage) {
  loader_.LoadPageIntoBrowser("older\r");
  browser_.failOn = "Navigate";
  EXPECT_THROW(loader_.LoadPageIntoBrowser("newer\r"), BrowserError);
  browser_.failOn.clear();
  browser_.BecomeReady();
  EXPECT_EQ(browser_.documents, std::vector<std::string>{"older\r\n"});
}

}  // namespace
}  // namespace tabletmap
