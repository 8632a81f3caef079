// A map package's worker thread, and the origin on the window's thread that
// hands it requests and answers the page.
#include "map/provider/packageorigin.h"

#include <QDateTime>
#include <QWebEngineUrlRequestJob>

#include <utility>

#include "map/provider/reply.h"
#include "map/provider/tilecache.h"

namespace tabletmap {

// A worker and the object its thread runs its calls on.
class PackageOrigin::Home final : public QObject {
 public:
  explicit Home(MapPackageOptions options) : worker(std::move(options)) {}
  PackageWorker worker;
};

PackageOrigin::PackageOrigin(const QString& path, TileCache& cache, bool budgeted, QObject* parent)
    : QObject(parent),
      path_(path),
      cache_(cache),
      home_(new Home(MapPackageOptions{stop_, budgeted})) {
  deadline_.setSingleShot(true);
  deadline_.setInterval(MapPackageAnswerMs);
  connect(&deadline_, &QTimer::timeout, this, [this] {
    SetAside(
        state_ == State::Opening
            ? QStringLiteral("took more than %1 ms to open").arg(MapPackageAnswerMs)
            : QStringLiteral("took more than %1 ms to look a tile up").arg(MapPackageAnswerMs));
  });
  // The worker, its package and the package's connection belong to the
  // thread: made there, used there, and deleted there as the thread ends.
  home_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, home_, &QObject::deleteLater);
  thread_.setObjectName(QStringLiteral("tabletmap package"));
  // Each request runs on the worker's thread (the receiver's), and its
  // answer comes back to this one.
  connect(this, &PackageOrigin::OpenAsked, home_,
          [this, worker = &home_->worker](const QString& file) {
            QString error;
            const std::optional<MapPackageInfo> info = worker->Open(file, error);
            emit OpenAnswered(info, error);
          });
  connect(this, &PackageOrigin::LookupAsked, home_,
          [this, worker = &home_->worker](const PackageLookup& lookup) {
            emit LookupAnswered(worker->Look(lookup));
          });
  connect(this, &PackageOrigin::OpenAnswered, this, &PackageOrigin::Opened);
  connect(this, &PackageOrigin::LookupAnswered, this, &PackageOrigin::Answered);
  thread_.start();
  deadline_.start();
  emit OpenAsked(path);
}

PackageOrigin::~PackageOrigin() {
  Stop();
  thread_.wait();
}

void PackageOrigin::Stop() {
  stop_->Stop();
  thread_.quit();
}

void PackageOrigin::Take(QWebEngineUrlRequestJob* job, const TileAddress& tile, Next next) {
  if (state_ == State::SetAside) {
    next();
    return;
  }
  requests_.push_back(Request{job, tile, std::move(next)});
  Pump();
}

void PackageOrigin::Opened(const std::optional<MapPackageInfo>& info, const QString& error) {
  if (state_ != State::Opening) {
    return;  // set aside meanwhile
  }
  deadline_.stop();
  if (!info) {
    SetAside(error);
    return;
  }
  info_ = info;
  state_ = State::Open;
  emit OpenSettled();
  Pump();
}

void PackageOrigin::Answered(PackageAnswer answer) {
  if (state_ != State::Open || !out_) {
    return;  // set aside meanwhile
  }
  deadline_.stop();
  out_ = false;
  Request request = std::move(requests_.front());
  requests_.pop_front();
  if (!answer.cover.isNull()) {
    if (const std::optional<TileAddress> cover = CoverOf(request.tile)) {
      // The file does not change while it is read: kept while the cache has
      // room for it.
      cache_.InsertPicture(CoverKey(*cover), std::move(answer.cover),
                           QDateTime::currentDateTimeUtc().addYears(1));
    }
  }
  if (!request.job.isNull()) {
    if (answer.tile) {
      ReplyWithTile(request.job, *answer.tile);
    } else {
      request.next();
    }
  }
  Pump();
}

void PackageOrigin::Pump() {
  if (state_ != State::Open || out_) {
    return;
  }
  // A page that is gone waits for nothing.
  while (!requests_.empty() && requests_.front().job.isNull()) {
    requests_.pop_front();
  }
  if (requests_.empty()) {
    return;
  }
  PackageLookup lookup{requests_.front().tile, {}};
  if (const std::optional<TileAddress> cover = CoverOf(lookup.tile)) {
    lookup.cover =
        cache_.FindPicture(CoverKey(*cover), QDateTime::currentDateTimeUtc()).value_or(QImage());
  }
  out_ = true;
  deadline_.start();
  emit LookupAsked(lookup);
}

void PackageOrigin::SetAside(const QString& reason) {
  const bool opening = state_ == State::Opening;
  state_ = State::SetAside;
  deadline_.stop();
  out_ = false;
  ReportSkippedPackage(path_, reason);
  // The worker's query ends at once; the thread is waited for when the
  // origin goes.
  Stop();
  std::deque<Request> requests = std::exchange(requests_, {});
  for (Request& request : requests) {
    if (!request.job.isNull()) {
      request.next();
    }
  }
  if (opening) {
    emit OpenSettled();
  }
}

std::optional<TileAddress> PackageOrigin::CoverOf(const TileAddress& tile) const {
  return info_ ? CoveringTile(*info_, tile) : std::nullopt;
}

QString PackageOrigin::CoverKey(const TileAddress& cover) const {
  return QStringLiteral("package:%1:%2/%3/%4").arg(path_).arg(cover.z).arg(cover.x).arg(cover.y);
}

}  // namespace tabletmap

// moc's code for the header, compiled with this file rather than in a file
// of its own that would parse the Qt headers once more.
#include "moc_packageorigin.cpp"  // NOLINT(bugprone-suspicious-include)
