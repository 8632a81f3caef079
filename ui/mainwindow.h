// The client's main window: its controls, their layout, and the events it
// forwards to the client core. It shows what each poll tick returns and hands
// map pages to the map view; the logic lives in the core.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

#include "core/mappage.h"
#include "core/tabletclient.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QStatusBar;
class QTimer;

namespace tabletmap {

class MapView;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // `script` says where the map page fetches the map service's script from.
  explicit MainWindow(MapScriptSource script = DefaultMapScriptSource(), QWidget* parent = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMapView();
  void BuildControlPanel();
  void BuildStatusBar();
  void SetKeyboardOrder();

  void FormCreate(MapScriptSource script);
  void FormClose();
  void OutgoingTextChange();
  void OutgoingTextClick();
  void TimerTick();
  void Show(const TickResult& result);
  void ShowPositionStatus(const PositionStatus& status);
  // The selected item's index, or -1 while the box shows a typed text.
  [[nodiscard]] int ZoomLevel() const;
  // The user set a zoom on the map: the scale box selects it for the next pages.
  void SelectZoom(int level);

  // Controls, owned by their Qt parents; the object names in comments are
  // the names tools and tests find them by.
  MapView* mapView_ = nullptr;             // "wb"
  QFrame* controlPanel_ = nullptr;         // "Panel1"
  QLabel* scaleLabel_ = nullptr;           // "Label1"
  QComboBox* zoomBox_ = nullptr;           // "zoom"
  QLineEdit* echoEdit_ = nullptr;          // "Edit2"
  QLineEdit* outgoingEdit_ = nullptr;      // "Edit1"
  QStatusBar* statusBar_ = nullptr;        // "sb"
  std::array<QLabel*, 3> statusPanels_{};  // "sbPanel0".."sbPanel2"
  QTimer* pollTimer_ = nullptr;            // "PollTimer"

  // The one message that the map view failed, while it is open.
  QPointer<QMessageBox> mapFailureBox_;

  std::unique_ptr<TabletClient> client_;
  std::optional<PositionStatus> shownStatus_;
  bool zoomTyped_ = false;
  bool outgoingPressed_ = false;  // the left button went down inside the outgoing field
};

}  // namespace tabletmap
