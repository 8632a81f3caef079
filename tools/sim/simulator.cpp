// Sockets and timing of the simulator.
#include "simulator.h"

#include <QNetworkDatagram>

#include <utility>

#include "net/protocol.h"

namespace tabletmap::sim {

std::variant<MadeFeed, InputError> MakeFeed(const SimOptions& options) {
  MadeFeed made;
  if (options.source == SourceKind::NmeaLines) {
    auto loaded = LoadNmeaLines(options.file);
    if (auto* error = std::get_if<InputError>(&loaded)) {
      return *error;
    }
    made.schedule = std::make_unique<LineReplay>(std::move(std::get<std::vector<LogLine>>(loaded)),
                                                 options.loop);
    return made;
  }
  std::unique_ptr<FixSource> source;
  if (options.source == SourceKind::Synthetic) {
    // A fix per period, or two periods when its latitude and longitude alternate.
    const double periods = options.feed.alternate ? 2.0 : 1.0;
    source = std::make_unique<SyntheticSource>(options.track, periods * options.periodMs / 1000.0);
  } else {
    auto loaded = LoadTrackFile(options.file,
                                options.source == SourceKind::Gpx ? FileKind::Gpx : FileKind::Nmea);
    if (auto* error = std::get_if<InputError>(&loaded)) {
      return *error;
    }
    auto& track = std::get<LoadedTrack>(loaded);
    made.skipped = std::move(track.skipped);
    source = std::make_unique<ReplaySource>(std::move(track.fixes), options.loop);
  }
  FeedOptions feed = options.feed;
  // The sentences' clock runs from now, a fix per period.
  feed.firstFixTime = QDateTime::currentDateTimeUtc();
  feed.msPerFix = options.periodMs;
  made.schedule = std::make_unique<FeedSchedule>(std::move(source), std::move(feed));
  return made;
}

Simulator::Simulator(SimOptions options, std::unique_ptr<Feed> feed, QObject* parent)
    : QObject(parent), options_(std::move(options)), feed_(std::move(feed)) {
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &Simulator::SendNext);
  connect(&echoSocket_, &QUdpSocket::readyRead, this, &Simulator::AnswerEchoes);
}

bool Simulator::Start() {
  if (options_.echoEnabled &&
      !echoSocket_.bind(QHostAddress::AnyIPv4, TabletPort, QAbstractSocket::DontShareAddress)) {
    errorText_ = QStringLiteral("cannot bind UDP port %1 for the echo server: %2")
                     .arg(TabletPort)
                     .arg(echoSocket_.errorString());
    return false;
  }
  if (feed_) {
    // The first datagram goes out as soon as the event loop runs, so that even
    // a failure of the very first send arrives through Finished(); SendNext()
    // then sets the period.
    timer_.start(0);
  }
  return true;
}

void Simulator::Stop() {
  stopped_ = true;
  timer_.stop();
  echoSocket_.close();
}

long long Simulator::FixesSent() const { return feed_ ? feed_->FixesSent() : 0; }

QString Simulator::StatusLine() const {
  QString position = QStringLiteral("none");
  if (const auto fix = feed_ ? feed_->LastFix() : std::nullopt) {
    const TextStyle style = feed_->Style();
    position = QString::fromLatin1(CoordinateText(fix->latitude, style) + ' ' +
                                   CoordinateText(fix->longitude, style));
  }
  return QStringLiteral("fixes sent %1; echoes answered %2; last position %3")
      .arg(FixesSent())
      .arg(echoesAnswered_)
      .arg(position);
}

void Simulator::SendNext() {
  if (stopped_) {
    return;
  }
  const long long fixesBefore = feed_->FixesSent();
  const FeedStep step = feed_->NextStep();
  // A repeating timer keeps a steady period; only a different wait restarts it.
  const int wait = step.waitMs.value_or(options_.periodMs);
  if (timer_.interval() != wait) {
    timer_.start(wait);
  }
  if (step.datagrams.empty()) {
    Stop();
    emit Finished(ExitDone);
    return;
  }
  for (const QByteArray& datagram : step.datagrams) {
    // Qt turns on the broadcast option of every UDP socket it opens, so the
    // limited broadcast address needs nothing more here.
    const qint64 sent = feedSocket_.writeDatagram(datagram, options_.destination, ListenPort);
    // A refused port only means that no client listens yet: the feed goes on.
    if (sent != datagram.size() && feedSocket_.error() != QAbstractSocket::ConnectionRefusedError) {
      Fail(QStringLiteral("cannot send to %1:%2: %3")
               .arg(options_.destination.toString())
               .arg(ListenPort)
               .arg(feedSocket_.errorString()));
      return;
    }
  }
  if (feed_->FixesSent() != fixesBefore) {
    emit StatusChanged();
  }
}

void Simulator::AnswerEchoes() {
  while (!stopped_ && echoSocket_.hasPendingDatagrams()) {
    const QNetworkDatagram received = echoSocket_.receiveDatagram();
    if (!received.isValid()) {
      break;
    }
    const QByteArray echo = QByteArray(EchoMarker.data(), EchoMarker.size()) + received.data();
    const qint64 sent = echoSocket_.writeDatagram(echo, received.senderAddress(),
                                                  static_cast<quint16>(received.senderPort()));
    if (sent == echo.size()) {
      ++echoesAnswered_;
      emit StatusChanged();
    } else if (echoSocket_.error() == QAbstractSocket::DatagramTooLargeError) {
      // Only a text within six bytes of UDP's limit gets here: its echo cannot
      // exist, and the peer's doing is no reason to stop.
      continue;
    } else {
      Fail(QStringLiteral("cannot answer %1:%2: %3")
               .arg(received.senderAddress().toString())
               .arg(received.senderPort())
               .arg(echoSocket_.errorString()));
      return;
    }
  }
}

void Simulator::Fail(const QString& text) {
  errorText_ = text;
  Stop();
  emit Finished(ExitRuntimeFailure);
}

}  // namespace tabletmap::sim

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_simulator.cpp"  // NOLINT(bugprone-suspicious-include)
