// The client's main window: its controls, the outgoing text, the client's
// socket and the poll cycle that shows what the tablet sends.
#pragma once

#include <QWidget>

#include <array>
#include <memory>
#include <string>

#include "map/mappage.h"
#include "net/udpsock.h"
#include "ui/pollcycle.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QStatusBar;
class QTimer;
class QWebEngineProfile;
class QWebEngineView;

namespace tabletmap {

class WebEngineBrowser;

// The 20 items of the scale box; an item's index is the map's zoom level.
// The runs of spaces are part of the texts.
inline constexpr int ZoomItemCount = 20;
[[nodiscard]] const char16_t* ZoomItemText(int index);

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // `script` says where the map page fetches the map service's script from.
  explicit TForm1(MapScriptSource script = DefaultMapScriptSource(), QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The client socket; -1 when opening failed or once the window was closed.
  [[nodiscard]] SocketHandle clientSocket() const { return ClientSocket; }
  // The poll cycle's state, as the last tick left it.
  [[nodiscard]] const PollCycle& pollCycle() const { return poll_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  void Edit1Change();
  void Edit1Click();
  void StartPollCycle();
  void TimerTick();
  // The selected item's index, or -1 while the box shows a typed text.
  [[nodiscard]] int ZoomLevel() const;
  [[nodiscard]] QLabel* StatusPanel(int index) const;

  // Controls, owned by their Qt parents.
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* wb = nullptr;
  QFrame* Panel1 = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* zoom = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QStatusBar* sb = nullptr;
  std::array<QLabel*, 3> statusPanels_{};

  SocketHandle ClientSocket = InvalidSocket;
  QTimer* PollTimer = nullptr;
  PollCycle poll_;
  MapScriptSource script_;
  std::string linkAnsi_;  // the bubble's link line, in Windows-1251
  bool zoomTyped_ = false;
  bool edit1Pressed_ = false;  // the left button went down inside Edit1
  std::unique_ptr<WebEngineBrowser> browser_;
};

}  // namespace tabletmap
