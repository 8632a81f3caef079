// Message box of the window's default error handler.
#include "ui/eventguard.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

namespace tabletmap {

QMessageBox* ShowErrorMessage(QWidget* parent, const char* message) {
  // open() returns at once: the timer keeps ticking while the box is up, as
  // it does while any other window is open.
  auto* box = new QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(),
                              QString::fromUtf8(message), QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("ErrorMessage"));
  // A message may quote what a peer sent: show it as it is, never as markup.
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return box;
}

}  // namespace tabletmap
