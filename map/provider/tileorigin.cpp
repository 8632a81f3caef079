// Answering a page's tile request from memory.
#include "map/provider/tileorigin.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include "map/provider/tilecache.h"

namespace tabletmap {

void ReplyWithTile(QWebEngineUrlRequestJob* job, const Tile& tile) {
  // The job reads the device after this returns; the job owns it.
  auto* device = new QBuffer(job);
  device->setData(tile.body);
  device->open(QIODevice::ReadOnly);
  job->reply(tile.mimeType, device);
}

}  // namespace tabletmap
