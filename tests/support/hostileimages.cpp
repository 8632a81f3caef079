// Tile pictures that hold a decoder: PNG chunks and JPEG scans written by
// hand around what Qt writes.
#include "hostileimages.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace tabletmap::test {

QByteArray BigEndian(quint32 value, int bytes) {
  QByteArray out;
  for (int i = bytes - 1; i >= 0; --i) {
    out += static_cast<char>((value >> (8 * i)) & 0xffU);
  }
  return out;
}

// CRC-32 as PNG's chunks carry it, bit by bit: the fixtures are small.
quint32 Crc32(const QByteArray& bytes) {
  quint32 crc = 0xffffffffU;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
    }
  }
  return ~crc;
}

// A PNG chunk with its length and CRC, as a decoder takes it.
QByteArray PngChunk(const char* type, const QByteArray& data) {
  const QByteArray body = QByteArray(type) + data;
  return BigEndian(static_cast<quint32>(data.size()), 4) + body + BigEndian(Crc32(body), 4);
}

// `png` with `chunks` after its header chunk (the signature's 8 bytes and
// IHDR's 25).
QByteArray WithChunks(QByteArray png, const QByteArray& chunks) {
  png.insert(33, chunks);
  return png;
}

// A zTXt chunk whose text inflates to `bytes` bytes of zeros, at about a
// thousandth of that: libpng inflates it while it reads the header, up to
// its own bound of 8 MB a chunk.
QByteArray ZtxtChunk(int bytes) {
  const QByteArray text = qCompress(QByteArray(bytes, '\0'), 9).mid(4);  // the zlib stream
  return PngChunk("zTXt", QByteArray("Comment\0\0", 9) + text);
}

QByteArray TextChunk(int bytes) {
  return PngChunk("tEXt", QByteArray("Software\0", 9) + QByteArray(bytes - 9, 'x'));
}

// A progressive greyscale JPEG of `side` pixels (a power of two of 8 or
// more) as Qt writes it, with `scans` scans in all: past Qt's own, each one
// more is a single end-of-band run over every block, which libjpeg takes as
// a legal progression and passes over block by block.
QByteArray ProgressiveJpeg(int side, int scans) {
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(128);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setProgressiveScanWrite(true);
  if (!writer.write(image)) {
    return {};
  }
  const qsizetype frame = jpeg.indexOf("\xff\xc2");  // a progressive frame's header
  const auto written = static_cast<int>(jpeg.count("\xff\xda"));
  if (frame < 0 || written > scans) {
    return {};
  }
  const char component = jpeg.at(frame + 10);
  // An AC table (class 1, number 3) of one code, 0, for EOBn: a run of
  // 2^n blocks, and n more bits that add to it (0 here).
  int n = 0;
  while ((1 << n) < (side / 8) * (side / 8)) {
    ++n;
  }
  QByteArray more =
      QByteArray("\xff\xc4\x00\x14\x13\x01", 6) + QByteArray(15, '\0') + static_cast<char>(n << 4);
  // The code and its n bits, all zero, then ones to the byte's end.
  QByteArray run((n + 1 + 7) / 8, '\0');
  run[run.size() - 1] = static_cast<char>(0xff >> ((n + 1) % 8 == 0 ? 8 : (n + 1) % 8));
  const QByteArray scan =
      QByteArray("\xff\xda\x00\x08\x01", 5) + component + QByteArray("\x03\x01\x3f\x00", 4) + run;
  for (int i = written; i < scans; ++i) {
    more += scan;
  }
  jpeg.insert(jpeg.size() - 2, more);  // before the end of the image
  return jpeg;
}

}  // namespace tabletmap::test
