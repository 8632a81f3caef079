// The client's main window: layout, event forwarding, showing tick results.
#include "ui/mainwindow.h"

#include <qdrawutil.h>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QStatusBar>
#include <QString>
#include <QTimer>

#include <array>
#include <string>
#include <utility>

#include "core/tabletclient.h"
#include "map/mapview.h"
#include "ui/eventguard.h"

namespace tabletmap {
namespace {

// The scale box's items; an item's index is the map's zoom level. The runs
// of spaces are part of the texts.
constexpr std::array<const char16_t*, 20> ZoomItems = {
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
  static_cast<void>(tahomaAdded);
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

// A place inside the control panel, counted from its inner area.
QRect InPanel(int x, int y, int width, int height) {
  return {PanelBorder + x, PanelBorder + y, width, height};
}

// `normal` with the text colour that `panel` paints with moved half way to
// the colour behind it, in every colour group, so that the text reads as
// greyed out whether or not the window is the active one. A label paints its
// text in its foreground role, which follows the background role it inherits:
// under the window's Button background that is ButtonText, not WindowText.
// The mix, rather than the theme's disabled text colour, keeps the figures
// legible and is greyer than the normal text under any theme.
QPalette MutedPalette(const QLabel& panel, QPalette normal) {
  const QColor text = normal.color(QPalette::Active, panel.foregroundRole());
  const QColor behind = normal.color(QPalette::Active, panel.backgroundRole());
  const QColor muted =
      QColor::fromRgbF((text.redF() + behind.redF()) / 2, (text.greenF() + behind.greenF()) / 2,
                       (text.blueF() + behind.blueF()) / 2);
  for (const QPalette::ColorGroup group :
       {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    normal.setColor(group, panel.foregroundRole(), muted);
  }
  return normal;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QRect& geometry, const QString& text) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(geometry);
  return edit;
}

}  // namespace

MainWindow::MainWindow(MapScriptSource script, QWidget* parent) : QWidget(parent) {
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

  // The client's socket opens first: the map view opens the map packages,
  // and however many files they hold, the socket has its descriptor. The
  // poll timer it starts first fires once the event loop runs.
  RunEventHandler(this, [this, &script] { FormCreate(std::move(script)); });

  BuildMapView();
  BuildControlPanel();
  BuildStatusBar();
  SetKeyboardOrder();
  move(screen()->availableGeometry().center() - rect().center());
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildMapView() {
  mapView_ = new MapView(this);
  mapView_->setObjectName(QStringLiteral("wb"));
  mapView_->setGeometry(0, 0, ClientWidth, BrowserHeight);
  connect(mapView_, &MapView::ErrorOccurred, this,
          [this](const QString& message) { ShowErrorMessage(this, message.toUtf8().constData()); });
  // One message at a time that the map failed, and none once it is back.
  connect(mapView_, &MapView::MapFailed, this, [this](const QString& message) {
    if (mapFailureBox_.isNull()) {
      mapFailureBox_ = ShowErrorMessage(this, message.toUtf8().constData());
    }
  });
  connect(mapView_, &MapView::MapShown, this, [this] {
    if (!mapFailureBox_.isNull()) {
      mapFailureBox_->close();
    }
  });
  connect(mapView_, &MapView::ZoomChosen, this, [this](int level) { SelectZoom(level); });
  // The map's "Clear trail": the program's track starts again too, so the
  // next pages do not bring the old trail back.
  connect(mapView_, &MapView::TrailCleared, this, [this] {
    if (client_) {
      client_->ClearTrail();
    }
  });
}

void MainWindow::BuildControlPanel() {
  controlPanel_ = new BevelPanel(this);
  controlPanel_->setObjectName(QStringLiteral("Panel1"));
  controlPanel_->setGeometry(0, BrowserHeight, ClientWidth, PanelHeight);
  QPalette panelPalette = controlPanel_->palette();
  panelPalette.setColor(QPalette::WindowText, Qt::black);
  controlPanel_->setPalette(panelPalette);

  scaleLabel_ = new QLabel(QStringLiteral("Scale:"), controlPanel_);
  scaleLabel_->setObjectName(QStringLiteral("Label1"));
  scaleLabel_->setGeometry(InPanel(8, 11, 29, 13));
  scaleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  zoomBox_ = new QComboBox(controlPanel_);
  zoomBox_->setObjectName(QStringLiteral("zoom"));
  zoomBox_->setEditable(true);
  // A typed text never becomes an item: the index is the zoom level.
  zoomBox_->setInsertPolicy(QComboBox::NoInsert);
  for (const char16_t* item : ZoomItems) {
    zoomBox_->addItem(QString::fromUtf16(item));
  }
  zoomBox_->setCurrentIndex(InitialZoomIndex);
  zoomBox_->setGeometry(InPanel(40, 8, 105, 21));
  // What the user types stays as typed: no completion from the items.
  zoomBox_->setCompleter(nullptr);
  // A typed text selects no item; picking one (or Enter on an item's text)
  // selects it again.
  connect(zoomBox_->lineEdit(), &QLineEdit::textEdited, this, [this] { zoomTyped_ = true; });
  connect(zoomBox_, &QComboBox::currentIndexChanged, this, [this] { zoomTyped_ = false; });
  connect(zoomBox_, &QComboBox::activated, this, [this] { zoomTyped_ = false; });

  echoEdit_ =
      MakeEdit(controlPanel_, "Edit2", InPanel(151, 8, 146, 21), QStringLiteral("echo control"));
  outgoingEdit_ = MakeEdit(controlPanel_, "Edit1", InPanel(303, 8, 346, 21),
                           QStringLiteral("send a broadcast packet to the plate..."));
  connect(outgoingEdit_, &QLineEdit::textChanged, this,
          [this] { RunEventHandler(this, [this] { OutgoingTextChange(); }); });
  outgoingEdit_->installEventFilter(this);
}

void MainWindow::BuildStatusBar() {
  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName(QStringLiteral("sb"));
  statusBar_->setSizeGripEnabled(false);
  statusBar_->setGeometry(0, ClientHeight - StatusBarHeight, ClientWidth, StatusBarHeight);
  // The panels sit at fixed places, so they are placed by hand rather than
  // by the status bar's own layout, which adds margins and spacing.
  for (std::size_t i = 0; i < StatusPanelLefts.size(); ++i) {
    const int left = StatusPanelLefts.at(i);
    const int right = i + 1 < StatusPanelLefts.size() ? StatusPanelLefts.at(i + 1) : ClientWidth;
    auto* panel = new QLabel(statusBar_);
    panel->setObjectName(QStringLiteral("sbPanel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The panels show texts from the network: never let Qt guess markup.
    panel->setTextFormat(Qt::PlainText);
    panel->setGeometry(left, 0, right - left, StatusBarHeight);
    statusPanels_.at(i) = panel;
  }
}

void MainWindow::SetKeyboardOrder() {
  // The panel's controls first, then the browser; the outgoing field starts
  // with the focus and its whole text selected, so typing replaces it.
  // The map's place in the order is the view's own: the widget that takes
  // the map's keys (the view's focus proxy) comes with the page, once the
  // window is shown, and the view passes the focus on to it.
  mapView_->setFocusPolicy(Qt::TabFocus);
  setTabOrder(outgoingEdit_, zoomBox_);
  setTabOrder(zoomBox_, echoEdit_);
  setTabOrder(echoEdit_, mapView_);
  outgoingEdit_->setFocus();
  outgoingEdit_->selectAll();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  RunEventHandler(this, [this] { FormClose(); });
  event->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A click is a press and a release of the left button, both inside the
  // outgoing field; a press dragged out of it and released elsewhere is none.
  if (watched == outgoingEdit_ &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const bool inside = outgoingEdit_->rect().contains(mouse->position().toPoint());
    if (mouse->button() == Qt::LeftButton) {
      if (event->type() == QEvent::MouseButtonPress) {
        outgoingPressed_ = inside;
      } else if (std::exchange(outgoingPressed_, false) && inside) {
        RunEventHandler(this, [this] { OutgoingTextClick(); });
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::FormCreate(MapScriptSource script) {
  // Opens the client's socket (silently none when the port is held) and
  // starts the poll timer, which runs until the window goes.
  client_ = std::make_unique<TabletClient>(std::move(script));
  pollTimer_ = new QTimer(this);
  pollTimer_->setObjectName(QStringLiteral("PollTimer"));
  pollTimer_->setInterval(PollIntervalMs);
  connect(pollTimer_, &QTimer::timeout, this,
          [this] { RunEventHandler(this, [this] { TimerTick(); }); });
  pollTimer_->start();
}

void MainWindow::FormClose() {
  if (client_) {
    client_->Close();
  }
}

void MainWindow::OutgoingTextChange() {
  if (client_) {
    client_->SendText(outgoingEdit_->text().toStdU16String());
  }
}

void MainWindow::OutgoingTextClick() {
  // Setting the text it already holds emits no change.
  outgoingEdit_->setText(QString());
}

int MainWindow::ZoomLevel() const { return zoomTyped_ ? -1 : zoomBox_->currentIndex(); }

void MainWindow::SelectZoom(int level) {
  // The box stays the one zoom setting: the next page is built with this item,
  // even when the box showed a typed text over the same item.
  zoomBox_->setCurrentIndex(level);
  zoomBox_->setEditText(zoomBox_->itemText(level));
  zoomTyped_ = false;
}

void MainWindow::TimerTick() {
  const TickResult result = client_->Tick(ZoomLevel(), {mapView_->width(), mapView_->height()});
  Show(result);
  // The live position first, so that a page due this tick starts with it.
  mapView_->ShowTablet(client_->Trail(), result.newestPosition, result.position.stale);
  if (result.page) {
    mapView_->ShowPage(*result.page);
  }
}

void MainWindow::Show(const TickResult& result) {
  if (result.echo) {
    echoEdit_->setText(QString::fromStdU16String(*result.echo));
    // Show the start of a long echo, as a field shows a text a program sets.
    echoEdit_->setCursorPosition(0);
  }
  const std::array<const std::optional<std::u16string>*, 3> panelTexts = {
      &result.latitudeLine, &result.longitudeLine, &result.countdown};
  for (std::size_t i = 0; i < panelTexts.size(); ++i) {
    const std::optional<std::u16string>& text = *panelTexts.at(i);
    if (text) {
      statusPanels_.at(i)->setText(QString::fromStdU16String(*text));
    }
  }
  ShowPositionStatus(result.position);
}

void MainWindow::ShowPositionStatus(const PositionStatus& status) {
  if (shownStatus_ == status) {
    return;
  }
  shownStatus_ = status;
  // An old position keeps its text but turns grey, and the tooltips say how
  // old it is. A fresh one takes the status bar's palette again.
  const QString positionTip = QString::fromStdU16String(status.positionTip);
  for (QLabel* panel : {statusPanels_.at(0), statusPanels_.at(1)}) {
    panel->setPalette(status.stale ? MutedPalette(*panel, statusBar_->palette())
                                   : statusBar_->palette());
    panel->setToolTip(positionTip);
  }
  statusPanels_.at(2)->setToolTip(QString::fromStdU16String(status.countdownTip));
}

}  // namespace tabletmap

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_mainwindow.cpp"  // NOLINT(bugprone-suspicious-include)
