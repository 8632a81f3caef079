// The channel between the map view and the built-in map layer, beside the
// page's text: its messages both ways, written down once as a table in
// mapchannel.cpp, the check of who speaks, and typed signals for the view.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <span>

#include "core/livemap.h"
#include "core/pageloader.h"

class QUrl;
class QWebEnginePage;

namespace tabletmap {

struct ChannelContext;
struct ChannelMessage;
enum class Sender;

// The layer tells the view in console lines that start with Prefix, which
// only the provider's own script may write; the view hands the layer its
// preferences in a script that runs in each document before the page does,
// and calls the layer, with numbers only, once it has said it is ready.
// Adding a message is one row of the table and its handler.
class MapChannel final : public QObject {
  Q_OBJECT

 public:
  // Starts every console line on the channel.
  static constexpr const char* Prefix = "tabletmap:";

  explicit MapChannel(QObject* parent = nullptr);

  // A line that a script of the page wrote to the console, and the address
  // of that script. A line on the channel from the provider's own script
  // that follows the table becomes its signal; every other line is dropped,
  // since nothing is logged.
  void Hear(const QString& line, const QUrl& source);

  // The preferences of the documents that `page` creates from now on: those
  // of the load numbered `load`, with the live position and the trail as
  // `live` gives them.
  void PrepareDocuments(QWebEnginePage& page, LoadId load, const LivePicture& live) const;
  // The script that sets them, from the program's own values only.
  [[nodiscard]] QString PreferencesScript(LoadId load, const LivePicture& live) const;
  // The script that hands the layer of the load numbered `load` the news of
  // the live position and the trail: calls with numbers only; empty when
  // there is nothing to call.
  [[nodiscard]] QString CallScript(LoadId load, const LivePicture& news) const;

 signals:
  // The page of this load has painted its map.
  void Drawn(quint64 load);
  // The layer of this load has its map and takes calls.
  void Ready(quint64 load);
  // The user set this zoom level (0 to 19) on the map.
  void ZoomChosen(int level);
  // The user picked this map type on the map ("street", "satellite" or
  // "hybrid"); the next documents' preferences carry it.
  void MapTypePicked(const QString& type);
  // The user hid or showed the trail on the map; the next documents'
  // preferences carry it.
  void TrailShown(bool shown);
  // The user cleared the trail on the map.
  void TrailCleared();

 private:
  // The table of the channel's messages.
  static std::span<const ChannelMessage> Messages();
  // Hands `write` each message of `sender` with its fields' literals, when
  // the view has values for it that its fields allow.
  void Write(Sender sender, const ChannelContext& context,
             const std::function<void(const ChannelMessage&, const QStringList&)>& write) const;

  void HeardDrawn(const QVariantList& fields, LoadId load);
  void HeardReady(const QVariantList& fields, LoadId load);
  void HeardZoom(const QVariantList& fields, LoadId load);
  void HeardMapType(const QVariantList& fields, LoadId load);
  void HeardTrailView(const QVariantList& fields, LoadId load);
  void HeardTrailCleared(const QVariantList& fields, LoadId load);
  [[nodiscard]] QVariantList LoadValues(const ChannelContext& context) const;
  [[nodiscard]] QVariantList MapTypeValues(const ChannelContext& context) const;
  [[nodiscard]] QVariantList TrailViewValues(const ChannelContext& context) const;
  [[nodiscard]] QVariantList LiveValues(const ChannelContext& context) const;
  [[nodiscard]] QVariantList TrailValues(const ChannelContext& context) const;
  [[nodiscard]] QVariantList RestartedTrailValues(const ChannelContext& context) const;
  [[nodiscard]] QVariantList NewPointValues(const ChannelContext& context) const;

  // The map type the user last picked on the map; empty until one is picked.
  QString mapType_;
  // "shown" or "hidden" as the user last left the trail; empty until then.
  QString trailView_;
};

}  // namespace tabletmap
