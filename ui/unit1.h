// The client's main window: its controls, the outgoing text and the client's
// socket.
#pragma once

#include <QWidget>

#include "net/udpsock.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QStatusBar;
class QWebEngineProfile;
class QWebEngineView;

namespace tabletmap {

// The 20 items of the scale box; an item's index is the map's zoom level.
// The runs of spaces are part of the texts.
inline constexpr int ZoomItemCount = 20;
[[nodiscard]] const char16_t* ZoomItemText(int index);

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The client socket; -1 when opening failed or once the window was closed.
  [[nodiscard]] SocketHandle clientSocket() const { return ClientSocket; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  void Edit1Change();
  void Edit1Click();

  // Controls, owned by their Qt parents.
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* wb = nullptr;
  QFrame* Panel1 = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* zoom = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QStatusBar* sb = nullptr;

  SocketHandle ClientSocket = InvalidSocket;
};

}  // namespace tabletmap
