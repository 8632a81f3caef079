// The stream image and the page loader, over a scripted stand-in browser
// whose blank document becomes ready when the test says so.
#include "core/pageloader.h"

#include <gtest/gtest.h>

#include <optional>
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

  BrowserResult<> Navigate(std::string_view url, ReadyCallback whenReady) override {
    if (auto failed = Call("Navigate " + std::string(url))) {
      return *failed;
    }
    whenReady_ = std::move(whenReady);
    return {};
  }
  BrowserResult<bool> HasDocument() override {
    if (auto failed = Call("HasDocument")) {
      return *failed;
    }
    return hasDocument;
  }
  BrowserResult<> SetDocumentCharset(std::string_view charset) override {
    if (auto failed = Call("SetDocumentCharset " + std::string(charset))) {
      return *failed;
    }
    return {};
  }
  BrowserResult<> LoadDocument(std::string bytes) override {
    if (auto failed = Call("LoadDocument")) {
      return *failed;
    }
    documents.push_back(std::move(bytes));
    return {};
  }
  BrowserResult<> ScrollTo(int x, int y) override {
    if (auto failed = Call("ScrollTo " + std::to_string(x) + "," + std::to_string(y))) {
      return *failed;
    }
    return {};
  }

  // The blank document of the latest navigation is ready.
  void BecomeReady() {
    ASSERT_TRUE(whenReady_) << "no navigation waits";
    std::exchange(whenReady_, nullptr)();
  }

 private:
  // Records the call; the failure, when the test named it.
  std::optional<BrowserError> Call(std::string call) {
    const std::string name = call.substr(0, call.find(' '));
    calls.push_back(std::move(call));
    if (name == failOn) {
      return BrowserError{"browser failed in " + name};
    }
    return std::nullopt;
  }
  ReadyCallback whenReady_;
};

// The load's number, or the message of the error that kept it from starting.
std::string Outcome(const BrowserResult<LoadId>& started) {
  return started ? std::to_string(started.Value()) : started.Error().message;
}

class PageLoaderTest : public testing::Test {
 protected:
  ScriptedBrowser browser_;
  std::vector<std::string> errors_;
  PageLoader loader_{browser_, [this](const std::string& message) {
                       errors_.push_back(message);
                     }};
};

TEST_F(PageLoaderTest, NavigatesThenHandsTheStreamImageToTheReadyDocumentAndScrolls) {
  EXPECT_EQ(Outcome(loader_.LoadPageIntoBrowser("<p>\xcf\r</p>\r")), "1");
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
  ASSERT_TRUE(loader_.LoadPageIntoBrowser("x"));
  browser_.BecomeReady();
  EXPECT_TRUE(browser_.documents.empty());
  EXPECT_EQ(browser_.calls.back(), "ScrollTo 0,0");
  EXPECT_EQ(browser_.calls.end()[-2], "HasDocument");
}

// Pages arrive while an older one still waits for its blank document: the
// newest page is the one the browser ends up showing, and only once.
TEST_F(PageLoaderTest, TheNewestPageWins) {
  ASSERT_TRUE(loader_.LoadPageIntoBrowser("older\r"));
  ASSERT_TRUE(loader_.LoadPageIntoBrowser("newer\r"));
  browser_.BecomeReady();
  EXPECT_EQ(browser_.documents, std::vector<std::string>{"newer\r\n"});

  // A later page is not mistaken for an overtaken one.
  ASSERT_TRUE(loader_.LoadPageIntoBrowser("third\r"));
  browser_.BecomeReady();
  EXPECT_EQ(browser_.documents, (std::vector<std::string>{"newer\r\n", "third\r\n"}));
}

// A failing operation ends its load: the navigation's failure is returned to
// the caller, the later steps' failures reach the error handler, and the
// next load works as if nothing had happened.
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
      EXPECT_EQ(Outcome(loader.LoadPageIntoBrowser(std::string(5000, 'a') + "\r")),
                "browser failed in Navigate");
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_TRUE(loader.LoadPageIntoBrowser(std::string(5000, 'a') + "\r"));
      browser.BecomeReady();
      EXPECT_EQ(errors, std::vector<std::string>{"browser failed in " + c.failOn});
    }
    EXPECT_EQ(browser.calls.back().substr(0, c.failOn.size()), c.failOn)
        << "the loader went on after the failure";
    EXPECT_EQ(browser.documents.size(), c.documentLoaded ? 1U : 0U);

    browser.failOn.clear();
    browser.calls.clear();
    browser.documents.clear();
    ASSERT_TRUE(loader.LoadPageIntoBrowser("second\r"));
    browser.BecomeReady();
    EXPECT_EQ(browser.documents, std::vector<std::string>{"second\r\n"});
    EXPECT_EQ(browser.calls.back(), "ScrollTo 0,0");
  }
}

// A newer load that cannot even start shows nothing of its own, so the older
// page that still waits is shown when its document is ready, and the older
// load stays the current one.
TEST_F(PageLoaderTest, ALoadThatCannotStartLeavesTheWaitingPage) {
  ASSERT_TRUE(loader_.LoadPageIntoBrowser("older\r"));
  browser_.failOn = "Navigate";
  EXPECT_EQ(Outcome(loader_.LoadPageIntoBrowser("newer\r")), "browser failed in Navigate");
  EXPECT_EQ(loader_.CurrentLoad(), 1U);
  EXPECT_EQ(loader_.CurrentPage(), "older\r");
  browser_.failOn.clear();
  browser_.BecomeReady();
  EXPECT_EQ(browser_.documents, std::vector<std::string>{"older\r\n"});
}

// Each load asked for has a number of its own, the next one's known before
// it is asked for: a load that could not start keeps its number, so a
// report that quotes it is never taken for a later load's.
TEST_F(PageLoaderTest, NoTwoLoadsShareANumber) {
  EXPECT_EQ(loader_.CurrentLoad(), 0U);
  EXPECT_EQ(loader_.NextLoad(), 1U);
  EXPECT_EQ(Outcome(loader_.LoadPageIntoBrowser("a\r")), "1");
  EXPECT_EQ(Outcome(loader_.LoadPageIntoBrowser("b\r")), "2");
  browser_.failOn = "Navigate";
  EXPECT_EQ(loader_.NextLoad(), 3U);
  EXPECT_FALSE(loader_.LoadPageIntoBrowser("c\r"));
  browser_.failOn.clear();
  EXPECT_EQ(loader_.CurrentLoad(), 2U);
  EXPECT_EQ(loader_.NextLoad(), 4U);
  EXPECT_EQ(Outcome(loader_.LoadPageIntoBrowser("d\r")), "4");
  EXPECT_EQ(loader_.CurrentLoad(), 4U);
}

// The loader holds its load until the owner ends it: its page, kept to be
// loaded again, and whether it is under way, which handing the page over
// does not change. Only the current load can be ended, and once.
TEST_F(PageLoaderTest, TheCurrentLoadIsUnderWayUntilItsOwnerEndsIt) {
  EXPECT_FALSE(loader_.LoadUnderWay());
  EXPECT_FALSE(loader_.EndLoad(0));
  ASSERT_TRUE(loader_.LoadPageIntoBrowser("a\r"));
  ASSERT_TRUE(loader_.LoadPageIntoBrowser("b\r"));
  EXPECT_TRUE(loader_.LoadUnderWay());
  browser_.BecomeReady();
  EXPECT_TRUE(loader_.LoadUnderWay());
  EXPECT_FALSE(loader_.EndLoad(1)) << "an overtaken load ended the current one";
  EXPECT_TRUE(loader_.EndLoad(2));
  EXPECT_FALSE(loader_.LoadUnderWay());
  EXPECT_FALSE(loader_.EndLoad(2));
  EXPECT_EQ(loader_.CurrentPage(), "b\r");

  // The current page loaded again, from the loader's own copy.
  ASSERT_TRUE(loader_.LoadPageIntoBrowser(loader_.CurrentPage()));
  EXPECT_TRUE(loader_.LoadUnderWay());
  browser_.BecomeReady();
  EXPECT_EQ(browser_.documents, (std::vector<std::string>{"b\r\n", "b\r\n"}));
}

}  // namespace
}  // namespace tabletmap
