// The client's main window: layout, outgoing text, socket lifetime.
#include "ui/unit1.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QString>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <array>
#include <string>
#include <utility>

#include "map/browser.h"
#include "map/provider/externallinkpage.h"
#include "map/provider/mapprovider.h"
#include "map/webenginebrowser.h"
#include "net/codec.h"
#include "net/protocol.h"
#include "tabletmap/settings.h"
#include "ui/eventguard.h"

namespace tabletmap {
namespace {

constexpr std::array<const char16_t*, ZoomItemCount> ZoomItems = {
    u"10000 км",    u"5000   км",    u"2000   км",    u"1000   км",    u"500     км",
    u"200     км",  u"200     км",   u"100     км",   u"50       км",  u"20       км",
    u"10       км", u"5         км", u"2         км", u"1         км", u"500  м",
    u"300  м",      u"200  м",       u"100  м",       u"50    м",      u"20    м",
};
constexpr int InitialZoomIndex = 19;

constexpr int ClientWidth = 667;
constexpr int ClientHeight = 418;
constexpr int BrowserHeight = 357;
constexpr int PanelHeight = 42;
constexpr int PanelBorder = 2;  // the flat frame; children are placed inside it
constexpr int StatusBarHeight = 19;
constexpr std::array<int, 3> StatusPanelLefts = {0, 150, 300};

const char* const TahomaFile = "/usr/share/wine/fonts/tahoma.ttf";

// Tahoma, 11 px high. Debian's fonts-wine ships a compatible face; without it
// Qt falls back to a similar sans-serif face.
QFont WindowFont() {
  static const bool tahomaAdded = [] {
    return QFile::exists(QString::fromLatin1(TahomaFile)) &&
           QFontDatabase::addApplicationFont(QString::fromLatin1(TahomaFile)) >= 0;
  }();
  (void)tahomaAdded;
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  return font;
}

// A panel with a flat frame of PanelBorder pixels and, inside it, a raised
// one-pixel bevel. The frame is the contents margin, so child positions count
// from the inner area.
class BevelPanel : public QFrame {
 public:
  explicit BevelPanel(QWidget* parent) : QFrame(parent) {
    setContentsMargins(PanelBorder, PanelBorder, PanelBorder, PanelBorder);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    QPainter painter(this);
    qDrawShadePanel(&painter, contentsRect(), palette(), /*sunken=*/false, /*lineWidth=*/1);
  }
};

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& geometry, const QString& text) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(geometry);
  return edit;
}

}  // namespace

const char16_t* ZoomItemText(int index) { return ZoomItems.at(static_cast<std::size_t>(index)); }

TForm1::TForm1(MapScriptSource script, QWidget* parent)
    : QWidget(parent),
      script_(std::move(script)),
      linkAnsi_(Utf16ToAnsi(QString::fromUtf8(settings::InfoLinkText.data(),
                                              static_cast<qsizetype>(settings::InfoLinkText.size()))
                                .toStdU16String())) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("  UDP client to the server on the Android tablet"));
  // A tool window: thin border, small caption with a close button only.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // Qt lets no tool window end the program when closed; this one is the
  // program's only window, so closing it must.
  setAttribute(Qt::WA_QuitOnClose, true);
  setFixedSize(ClientWidth, ClientHeight);
  setFont(WindowFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  // The browser's profile keeps nothing on disk (no storage name).
  profile_ = new QWebEngineProfile(this);
  // The built-in provider of the version 2 map script answers tabletmap://maps.
  InstallMapProvider(*profile_);
  wb = new QWebEngineView(this);
  wb->setObjectName(QStringLiteral("wb"));
  wb->setPage(new ExternalLinkPage(profile_, wb));
  wb->setGeometry(0, 0, ClientWidth, BrowserHeight);
  wb->setUrl(QUrl(QStringLiteral("about:blank")));
  browser_ = std::make_unique<WebEngineBrowser>(*wb);

  Panel1 = new BevelPanel(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, BrowserHeight, ClientWidth, PanelHeight);
  QPalette panelPalette = Panel1->palette();
  panelPalette.setColor(QPalette::WindowText, Qt::black);
  Panel1->setPalette(panelPalette);

  const auto inner = [](int x, int y, int width, int height) {
    return QRect(PanelBorder + x, PanelBorder + y, width, height);
  };
  Label1 = new QLabel(QStringLiteral("Scale:"), Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(inner(8, 11, 29, 13));
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  zoom = new QComboBox(Panel1);
  zoom->setObjectName(QStringLiteral("zoom"));
  zoom->setEditable(true);
  // A typed text never becomes an item: the index is the zoom level.
  zoom->setInsertPolicy(QComboBox::NoInsert);
  for (const char16_t* item : ZoomItems) {
    zoom->addItem(QString::fromUtf16(item));
  }
  zoom->setCurrentIndex(InitialZoomIndex);
  zoom->setGeometry(inner(40, 8, 105, 21));
  // What the user types stays as typed: no completion from the items.
  zoom->setCompleter(nullptr);
  // A typed text selects no item; picking one (or Enter on an item's text)
  // selects it again.
  connect(zoom->lineEdit(), &QLineEdit::textEdited, this, [this] { zoomTyped_ = true; });
  connect(zoom, &QComboBox::currentIndexChanged, this, [this] { zoomTyped_ = false; });
  connect(zoom, &QComboBox::activated, this, [this] { zoomTyped_ = false; });

  Edit2 = MakeEdit(Panel1, "Edit2", inner(151, 8, 146, 21), QStringLiteral("echo control"));
  Edit1 = MakeEdit(Panel1, "Edit1", inner(303, 8, 346, 21),
                   QStringLiteral("send a broadcast packet to the plate..."));

  sb = new QStatusBar(this);
  sb->setObjectName(QStringLiteral("sb"));
  sb->setSizeGripEnabled(false);
  sb->setGeometry(0, ClientHeight - StatusBarHeight, ClientWidth, StatusBarHeight);
  // The panels sit at fixed places, so they are placed by hand rather than
  // by the status bar's own layout, which adds margins and spacing.
  for (std::size_t i = 0; i < StatusPanelLefts.size(); ++i) {
    const int left = StatusPanelLefts.at(i);
    const int right = i + 1 < StatusPanelLefts.size() ? StatusPanelLefts.at(i + 1) : ClientWidth;
    auto* panel = new QLabel(sb);
    panel->setObjectName(QStringLiteral("sbPanel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(left, 0, right - left, StatusBarHeight);
    statusPanels_.at(i) = panel;
  }

  // Keyboard order: the panel's controls first, then the browser.
  setTabOrder(Edit1, zoom);
  setTabOrder(zoom, Edit2);
  setTabOrder(Edit2, wb);
  Edit1->setFocus();
  Edit1->selectAll();

  move(screen()->availableGeometry().center() - rect().center());

  connect(Edit1, &QLineEdit::textChanged, this,
          [this] { RunEventHandler(this, [this] { Edit1Change(); }); });
  Edit1->installEventFilter(this);

  RunEventHandler(this, [this] { FormCreate(); });
}

TForm1::~TForm1() {
  if (PollTimer != nullptr) {
    PollTimer->stop();
  }
  if (ClientSocket > 0) {
    CloseSocket(ClientSocket);
  }
  browser_.reset();
  // The page must go before the profile it was made from.
  delete wb;
}

void TForm1::closeEvent(QCloseEvent* event) {
  RunEventHandler(this, [this] { FormClose(); });
  event->accept();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit1 && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    RunEventHandler(this, [this] { Edit1Click(); });
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::FormCreate() {
  // Numbers shown by this window (the countdown) are formatted with a point
  // whatever the locale; see CountdownText. Qt widgets paint double-buffered
  // by default.
  ClientSocket = OpenBroadcastSocket(ListenPort);
  StartPollCycle();
}

void TForm1::FormClose() {
  if (ClientSocket > 0) {
    CloseSocket(ClientSocket);
  }
  // Forget the handle: the system may hand the same number to a later
  // socket, which this window must never send on or read from.
  ClientSocket = InvalidSocket;
}

void TForm1::Edit1Change() {
  if (ClientSocket <= 0) {
    return;
  }
  const std::string ansi = Utf16ToAnsi(Edit1->text().toStdU16String());
  BroadcastText(ClientSocket, TabletPort, EncodeOutgoing(ansi));
}

void TForm1::Edit1Click() {
  // Setting the text it already holds emits no change.
  Edit1->setText(QString());
}

void TForm1::StartPollCycle() {
  poll_.RefreshCounter = FirstRefreshCounter;
  PollTimer = new QTimer(this);
  PollTimer->setObjectName(QStringLiteral("PollTimer"));
  PollTimer->setInterval(PollIntervalMs);
  // Queued: Qt never fires a timer again while its own timeout is still being
  // handled, and loading a page handles events while it waits. Running the
  // tick from the event queue lets later ticks run inside such a load, so
  // the tablet's texts keep showing while the browser is busy.
  connect(
      PollTimer, &QTimer::timeout, this, [this] { RunEventHandler(this, [this] { TimerTick(); }); },
      Qt::QueuedConnection);
  PollTimer->start();
}

int TForm1::ZoomLevel() const { return zoomTyped_ ? -1 : zoom->currentIndex(); }

void TForm1::TimerTick() {
  // At most one datagram per tick, and only when bytes are waiting, so the
  // read on the blocking socket returns at once.
  std::string text;
  if (PendingByteCount(ClientSocket) > 0) {
    text = DecodeIncoming(ReceiveText(ClientSocket, ListenPort));
  }
  const TickUpdate update = poll_.Take(text, PollTimer->interval());
  const auto show = [](std::string_view ansi) {
    return QString::fromStdU16String(AnsiToUtf16(ansi));
  };
  if (update.echo) {
    Edit2->setText(show(*update.echo));
  }
  if (update.latitudeLine) {
    StatusPanel(0)->setText(show(*update.latitudeLine));
  }
  if (update.longitudeLine) {
    StatusPanel(1)->setText(show(*update.longitudeLine));
  }
  if (update.countdown) {
    StatusPanel(2)->setText(show(*update.countdown));
  }
  if (!update.refresh) {
    return;
  }
  const auto page =
      poll_.Refresh(ZoomLevel(), wb->width() - 20, wb->height() - 30, script_, linkAnsi_);
  if (page) {
    LoadPageIntoBrowser(*page, *browser_);
  }
}

QLabel* TForm1::StatusPanel(int index) const {
  return statusPanels_.at(static_cast<std::size_t>(index));
}

}  // namespace tabletmap
