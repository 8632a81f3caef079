// Answering a page's request to the provider from memory: the script, the
// stylesheets, Leaflet's files and the tiles all go back this way.
#pragma once

#include <QByteArray>

#include "map/provider/tile.h"

class QWebEngineUrlRequestJob;

namespace tabletmap {

// Answers `job` with `body` of `mimeType`; the job owns the data until it
// has read it.
void Reply(QWebEngineUrlRequestJob* job, const QByteArray& body, const QByteArray& mimeType);
// Answers `job` with a tile.
void ReplyWithTile(QWebEngineUrlRequestJob* job, const Tile& tile);

}  // namespace tabletmap
