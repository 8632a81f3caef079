// A map package as an origin of tiles, read on a thread of its own, so that
// nothing a package does can hold the window's thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "map/provider/mappackage.h"
#include "map/provider/tile.h"
#include "map/provider/tileorigin.h"

class QWebEngineUrlRequestJob;

namespace tabletmap {

class TileCache;

// How long an open or a look-up may take, from its start, before the
// package is set aside for the run.
inline constexpr int MapPackageAnswerMs = 1000;

// One map package of a map type, on the window's thread. Its worker lives
// on a thread of its own; the origin hands it one request at a time (the
// open, then the look-ups the page asks for) and answers the page's request
// when the worker replies. An open or a look-up that has not answered within
// MapPackageAnswerMs sets the package aside for the run, with one line on
// standard error: its requests go on to the next origin. Destroying the
// origin stops the worker's query and waits for its thread.
class PackageOrigin final : public QObject, public TileOrigin {
  Q_OBJECT

 public:
  // Starts opening the package at `path`. The covering tiles it decodes are
  // kept in `cache`, which outlives the origin.
  PackageOrigin(const QString& path, TileCache& cache, bool budgeted, QObject* parent = nullptr);
  PackageOrigin(const PackageOrigin&) = delete;
  PackageOrigin& operator=(const PackageOrigin&) = delete;
  PackageOrigin(PackageOrigin&&) = delete;
  PackageOrigin& operator=(PackageOrigin&&) = delete;
  ~PackageOrigin() override;

  void Take(QWebEngineUrlRequestJob* job, const TileAddress& tile, Next next) override;

  // Whether the open has ended, and, if the package opened, what it is.
  [[nodiscard]] bool Settled() const { return state_ != State::Opening; }
  [[nodiscard]] const std::optional<MapPackageInfo>& Info() const { return info_; }

  // Stops the worker's query and its thread, without waiting.
  void Stop();

 signals:
  // The open has ended: the package opened, was refused or set aside.
  void OpenSettled();

  // Between the origin and its worker, queued across their threads: asked
  // on the window's thread, run and answered on the worker's.
  void OpenAsked(const QString& path);
  void OpenAnswered(const std::optional<tabletmap::MapPackageInfo>& info, const QString& error);
  void LookupAsked(const tabletmap::PackageLookup& lookup);
  void LookupAnswered(const tabletmap::PackageAnswer& answer);

 private:
  enum class State { Opening, Open, SetAside };
  struct Request {
    QPointer<QWebEngineUrlRequestJob> job;
    TileAddress tile;
    Next next;
  };

  void Opened(const std::optional<MapPackageInfo>& info, const QString& error);
  void Answered(PackageAnswer answer);
  // Sends the next request whose page still waits, when none is out.
  void Pump();
  void SetAside(const QString& reason);
  [[nodiscard]] QString CoverKey(const TileAddress& cover) const;
  [[nodiscard]] std::optional<TileAddress> CoverOf(const TileAddress& tile) const;

  QString path_;
  TileCache& cache_;
  std::shared_ptr<PackageStop> stop_ = std::make_shared<PackageStop>();
  State state_ = State::Opening;
  std::optional<MapPackageInfo> info_;
  std::deque<Request> requests_;  // the first is the worker's while one is out
  bool out_ = false;              // a look-up is with the worker
  QTimer deadline_;               // of the open or the look-up that is out
  QThread thread_;
  // The worker's home on thread_, which deletes it as it ends.
  class Home;
  Home* home_;
};

}  // namespace tabletmap
