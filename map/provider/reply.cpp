// Answering a page's request to the provider from memory.
#include "map/provider/reply.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

namespace tabletmap {

void Reply(QWebEngineUrlRequestJob* job, const QByteArray& body, const QByteArray& mimeType) {
  // The job reads the device after this returns; the job owns it.
  auto* device = new QBuffer(job);
  device->setData(body);
  device->open(QIODevice::ReadOnly);
  job->reply(mimeType, device);
}

void ReplyWithTile(QWebEngineUrlRequestJob* job, const Tile& tile) {
  Reply(job, tile.body, tile.mimeType);
}

}  // namespace tabletmap
