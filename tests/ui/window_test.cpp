// The main window on the offscreen platform with real sockets in the test's
// network namespace: its layout, the outgoing text and the socket's lifetime.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "clientwindow.h"
#include "net/protocol.h"
#include "net/udpsock.h"
#include "udppeer.h"

namespace tabletmap {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::OpenWindow;
using test::UdpPeer;

// Long enough for a datagram on loopback to arrive, when one was sent.
constexpr auto Arrival = 2000ms;
// How long we listen to be sure that nothing was sent.
constexpr auto Silence = 300ms;

class WindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { SocketsStartup(); }
  static void TearDownTestSuite() { SocketsCleanup(); }

  static bool AnyMessageBoxShown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) {
        return true;
      }
    }
    return false;
  }

  // The next datagram to port 5006, or a marker text when none came.
  std::string NextToTablet(std::chrono::milliseconds wait = Arrival) {
    const auto datagram = tablet_.Receive(wait);
    if (!datagram) {
      return "<nothing>";
    }
    EXPECT_EQ(datagram->sourcePort, ListenPort);
    return datagram->bytes;
  }

  UdpPeer tablet_{TabletPort};
};

TEST_F(WindowTest, TypingSendsTheWholeTextAfterEveryKeystroke) {
  ASSERT_TRUE(tablet_.IsOpen());
  const auto form = OpenWindow();
  auto* edit1 = Child<QLineEdit>(*form, "Edit1");
  QTest::keyClicks(edit1, "abc");
  // The whole initial text was selected, so the first key replaced it.
  EXPECT_EQ(NextToTablet(), "a");
  EXPECT_EQ(NextToTablet(), "ab");
  EXPECT_EQ(NextToTablet(), "abc");
  EXPECT_EQ(NextToTablet(Silence), "<nothing>");
}

TEST_F(WindowTest, ClickEmptiesTheFieldOnceAndSendsOneEmptyDatagram) {
  const auto form = OpenWindow();
  auto* edit1 = Child<QLineEdit>(*form, "Edit1");
  QTest::mouseClick(edit1, Qt::LeftButton);
  EXPECT_EQ(edit1->text(), QString());
  EXPECT_EQ(NextToTablet(), "");
  QTest::mouseClick(edit1, Qt::LeftButton);
  EXPECT_EQ(NextToTablet(Silence), "<nothing>");
}

// A click is a press and a release inside the field: a press dragged out of
// it and released elsewhere changes nothing and sends nothing.
TEST_F(WindowTest, PressDraggedOutOfTheFieldIsNoClick) {
  const auto form = OpenWindow();
  auto* edit1 = Child<QLineEdit>(*form, "Edit1");
  const QString initial = edit1->text();
  QTest::mousePress(edit1, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(edit1, QPoint(10, 60));
  QTest::mouseRelease(edit1, Qt::LeftButton, {}, QPoint(10, 60));
  EXPECT_EQ(edit1->text(), initial);
  EXPECT_EQ(NextToTablet(Silence), "<nothing>");
  // A press that starts outside the field and is released inside it is none either.
  QTest::mouseRelease(edit1, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(edit1->text(), initial);
  EXPECT_EQ(NextToTablet(Silence), "<nothing>");
}

// Only the left button clicks: a middle or a right click leaves the field and
// the network alone.
TEST_F(WindowTest, OtherButtonsAreNoClick) {
  for (const Qt::MouseButton button : {Qt::MiddleButton, Qt::RightButton}) {
    SCOPED_TRACE(button == Qt::MiddleButton ? "middle button" : "right button");
    const auto form = OpenWindow();
    auto* edit1 = Child<QLineEdit>(*form, "Edit1");
    const QString initial = edit1->text();
    QTest::mouseClick(edit1, button);
    EXPECT_EQ(edit1->text(), initial);
    EXPECT_EQ(NextToTablet(Silence), "<nothing>");
  }
}

TEST_F(WindowTest, PasteSendsOneDatagramInUtf8) {
  const auto form = OpenWindow();
  auto* edit1 = Child<QLineEdit>(*form, "Edit1");
  QTest::mouseClick(edit1, Qt::LeftButton);
  ASSERT_EQ(NextToTablet(), "");
  QApplication::clipboard()->setText(QStringLiteral("Привет1234"));
  QTest::keyClick(edit1, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(NextToTablet(),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"
            "1234");
  EXPECT_EQ(NextToTablet(Silence), "<nothing>");
}

TEST_F(WindowTest, TextSetByTheProgramIsSentToo) {
  const auto form = OpenWindow();
  Child<QLineEdit>(*form, "Edit1")->setText(QStringLiteral("set"));
  EXPECT_EQ(NextToTablet(), "set");
}

TEST_F(WindowTest, SecondWindowWithoutThePortWorksSilently) {
  const auto first = OpenWindow();
  const auto second = OpenWindow();
  EXPECT_FALSE(AnyMessageBoxShown());
  QTest::keyClicks(Child<QLineEdit>(*second, "Edit1"), "xyz");
  QTest::mouseClick(Child<QLineEdit>(*second, "Edit1"), Qt::LeftButton);
  EXPECT_EQ(NextToTablet(Silence), "<nothing>");
  EXPECT_FALSE(AnyMessageBoxShown());
  // The first window still sends.
  Child<QLineEdit>(*first, "Edit1")->setText(QStringLiteral("first"));
  EXPECT_EQ(NextToTablet(), "first");
}

TEST_F(WindowTest, ClosingTheWindowReleasesThePort) {
  const auto form = OpenWindow();
  EXPECT_FALSE(UdpPeer(ListenPort).IsOpen());
  form->close();
  EXPECT_TRUE(UdpPeer(ListenPort).IsOpen());
  // Nothing is sent on the closed socket.
  Child<QLineEdit>(*form, "Edit1")->setText(QStringLiteral("late"));
  EXPECT_EQ(NextToTablet(Silence), "<nothing>");
}

TEST_F(WindowTest, ControlsSitWhereTheLayoutPutsThem) {
  const auto form = OpenWindow();
  EXPECT_EQ(form->objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(form->size(), QSize(667, 418));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("  ")));
  EXPECT_NE(form->windowTitle().at(2), QLatin1Char(' '));
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

  auto* panel = Child<QFrame>(*form, "Panel1");
  EXPECT_EQ(panel->contentsRect(), QRect(2, 2, 663, 38));
  struct Placement {
    const char* name = nullptr;
    QRect inParent;
  };
  // Direct children of the window, and the panel's controls measured from
  // the panel's inner area.
  for (const Placement& p :
       {Placement{"wb", {0, 0, 667, 357}}, Placement{"Panel1", {0, 357, 667, 42}},
        Placement{"sb", {0, 399, 667, 19}}}) {
    auto* widget = Child<QWidget>(*form, p.name);
    EXPECT_EQ(widget->parentWidget(), form.get()) << p.name;
    EXPECT_EQ(widget->geometry(), p.inParent) << p.name;
  }
  for (const Placement& p :
       {Placement{"Label1", {8, 11, 29, 13}}, Placement{"zoom", {40, 8, 105, 21}},
        Placement{"Edit2", {151, 8, 146, 21}}, Placement{"Edit1", {303, 8, 346, 21}}}) {
    auto* widget = Child<QWidget>(*form, p.name);
    EXPECT_EQ(widget->parentWidget(), panel) << p.name;
    EXPECT_EQ(widget->geometry().translated(-panel->contentsRect().topLeft()), p.inParent)
        << p.name;
  }
  EXPECT_NE(qobject_cast<QWebEngineView*>(Child<QWidget>(*form, "wb")), nullptr);

  EXPECT_FALSE(Child<QStatusBar>(*form, "sb")->isSizeGripEnabled());
  const QRect panels[] = {{0, 0, 150, 19}, {150, 0, 150, 19}, {300, 0, 367, 19}};
  for (int i = 0; i < 3; ++i) {
    auto* label = test::StatusPanel(*form, i);
    ASSERT_NE(label, nullptr) << i;
    EXPECT_EQ(label->geometry(), panels[i]) << i;
    EXPECT_EQ(label->text(), QString()) << i;
  }

  EXPECT_EQ(Child<QLabel>(*form, "Label1")->text(), QStringLiteral("Scale:"));
  EXPECT_EQ(Child<QLineEdit>(*form, "Edit2")->text(), QStringLiteral("echo control"));
  EXPECT_EQ(Child<QLineEdit>(*form, "Edit1")->text(),
            QStringLiteral("send a broadcast packet to the plate..."));
  const QFont font = Child<QLineEdit>(*form, "Edit1")->font();
  EXPECT_EQ(font.pixelSize(), 11);
  if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))) {
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Tahoma"));
  }
}

TEST_F(WindowTest, ScaleBoxHoldsTheTwentyItemsWithTheirSpaces) {
  const auto form = OpenWindow();
  auto* zoom = Child<QComboBox>(*form, "zoom");
  struct Item {
    const char16_t* number;
    int spaces;
    const char16_t* unit;
  };
  const Item items[] = {
      {u"10000", 1, u"км"}, {u"5000", 3, u"км"}, {u"2000", 3, u"км"}, {u"1000", 3, u"км"},
      {u"500", 5, u"км"},   {u"200", 5, u"км"},  {u"200", 5, u"км"},  {u"100", 5, u"км"},
      {u"50", 7, u"км"},    {u"20", 7, u"км"},   {u"10", 7, u"км"},   {u"5", 9, u"км"},
      {u"2", 9, u"км"},     {u"1", 9, u"км"},    {u"500", 2, u"м"},   {u"300", 2, u"м"},
      {u"200", 2, u"м"},    {u"100", 2, u"м"},   {u"50", 4, u"м"},    {u"20", 4, u"м"},
  };
  ASSERT_EQ(zoom->count(), 20);
  for (int i = 0; i < 20; ++i) {
    const Item& item = items[i];
    EXPECT_EQ(zoom->itemText(i), QString::fromUtf16(item.number) + QString(item.spaces, u' ') +
                                     QString::fromUtf16(item.unit))
        << i;
  }
  EXPECT_TRUE(zoom->isEditable());
  EXPECT_EQ(zoom->currentIndex(), 19);
  EXPECT_EQ(zoom->currentText(), QStringLiteral("20    м"));
}

TEST_F(WindowTest, OutgoingFieldHasTheFocusAndTabFollowsTheLayoutOrder) {
  const auto form = OpenWindow();
  auto* edit1 = Child<QLineEdit>(*form, "Edit1");
  EXPECT_EQ(QApplication::focusWidget(), edit1);
  EXPECT_EQ(edit1->selectedText(), edit1->text());
  // Both ways round: the map's input widget, which Qt WebEngine makes once
  // the window is shown, takes the map's place and no other. (Inside the map
  // the page takes Tab for its own links and buttons.)
  const struct {
    const char* from;
    Qt::Key key;
    const char* name;
  } steps[] = {{"Edit1", Qt::Key_Tab, "zoom"},     {"zoom", Qt::Key_Tab, "Edit2"},
               {"Edit2", Qt::Key_Tab, "wb"},       {"Edit1", Qt::Key_Backtab, "wb"},
               {"Edit2", Qt::Key_Backtab, "zoom"}, {"zoom", Qt::Key_Backtab, "Edit1"}};
  for (const auto& step : steps) {
    Child<QWidget>(*form, step.from)->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(QApplication::focusWidget(), step.key);
    QWidget* focus = QApplication::focusWidget();
    auto* expected = Child<QWidget>(*form, step.name);
    EXPECT_TRUE(focus == expected || expected->isAncestorOf(focus) ||
                focus->focusProxy() == expected)
        << step.from << " then " << step.name << " expected, focus on "
        << focus->objectName().toStdString();
  }
}

TEST_F(WindowTest, ClosingTheWindowEndsTheEventLoop) {
  auto form = OpenWindow();
  QMetaObject::invokeMethod(form.get(), "close", Qt::QueuedConnection);
  // Bounded: if closing did not end the loop, this ends it with a failure code.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace tabletmap
