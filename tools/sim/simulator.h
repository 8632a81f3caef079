// The running simulator: the position feed on a timer and the echo server, over
// Qt's UDP sockets, with counters for the status line.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUdpSocket>

#include <memory>
#include <variant>
#include <vector>

#include "feed.h"
#include "options.h"

namespace tabletmap::sim {

// A feed ready to run, and the damaged lines of its file that it leaves out.
struct MadeFeed {
  std::unique_ptr<Feed> schedule;
  std::vector<SkippedLine> skipped;
};

// Builds the feed the options ask for; an unreadable or unusable file gives an InputError.
[[nodiscard]] std::variant<MadeFeed, InputError> MakeFeed(const SimOptions& options);

class Simulator : public QObject {
  Q_OBJECT

 public:
  // `feed` may be null when the options ask for no feed.
  Simulator(SimOptions options, std::unique_ptr<Feed> feed, QObject* parent = nullptr);

  // Binds the echo port and starts the feed. False, with ErrorText(), when the
  // port is held; later failures come through Finished().
  bool Start();
  void Stop();

  [[nodiscard]] QString ErrorText() const { return errorText_; }
  [[nodiscard]] long long FixesSent() const;
  [[nodiscard]] long long EchoesAnswered() const { return echoesAnswered_; }
  // "fixes sent 3; echoes answered 1; last position 55.751244 37.618423"
  [[nodiscard]] QString StatusLine() const;

 signals:
  void StatusChanged();
  // The feed is over (ExitDone) or sending failed (ExitRuntimeFailure, see ErrorText()).
  void Finished(int exitCode);

 private:
  void SendNext();
  void AnswerEchoes();
  void Fail(const QString& text);

  SimOptions options_;
  std::unique_ptr<Feed> feed_;
  QUdpSocket feedSocket_;
  QUdpSocket echoSocket_;
  QTimer timer_;
  long long echoesAnswered_ = 0;
  QString errorText_;
  bool stopped_ = false;
};

}  // namespace tabletmap::sim
