// The walk of a tile's PNG chunks and JPEG markers before it is decoded.
#include "map/provider/imagebounds.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <string_view>

namespace tabletmap {
namespace {

// The chunks a tile's PNG may have besides tEXt.
constexpr std::array<std::string_view, 10> PngChunks{"IHDR", "PLTE", "IDAT", "tRNS", "gAMA",
                                                     "cHRM", "sRGB", "pHYs", "bKGD", "tIME"};

quint32 BigEndian(const QByteArray& data, qsizetype at, int bytes) {
  quint32 value = 0;
  for (int i = 0; i < bytes; ++i) {
    value = value << 8 | static_cast<unsigned char>(data.at(at + i));
  }
  return value;
}

// Each chunk is its data's length (4 bytes), its type (4), the data and a
// CRC (4). libpng inflates every zTXt, iTXt and iCCP chunk while it reads
// the header, up to 8 MB each: a few kilobytes of chunk for each of them.
bool PngBounded(const QByteArray& data) {
  constexpr qsizetype ChunkFrame = 12;
  qsizetype at = 8;  // past the signature
  qint64 texts = 0;
  for (bool first = true;; first = false) {
    if (data.size() - at < ChunkFrame) {
      return false;  // cut short, or no IEND
    }
    const qint64 length = BigEndian(data, at, 4);
    if (length > data.size() - at - ChunkFrame) {
      return false;
    }
    const std::string_view type(data.constData() + at + 4, 4);
    if (first != (type == "IHDR")) {
      return false;
    }
    if (type == "IEND") {
      return true;
    }
    if (type == "tEXt") {
      texts += length;
      if (length > MaxPngTextBytes || texts > MaxPngTextsBytes) {
        return false;
      }
    } else if (std::find(PngChunks.begin(), PngChunks.end(), type) == PngChunks.end()) {
      return false;
    }
    at += ChunkFrame + length;
  }
}

// Markers are 0xFF and a code, after any number of 0xFF fill bytes; all but
// the standalone ones carry a length of two bytes that counts itself. A
// scan's header is followed by its entropy-coded data, in which 0xFF is
// always followed by 0x00 (a stuffed byte) or a restart marker. Each scan is
// a pass over every block of its components: a few hundred thousand scans
// of a dozen bytes each hold a decoder for minutes. The walk stops at the
// end of the image, or where the bytes end; what is cut short is the
// decoder's to refuse.
bool JpegBounded(const QByteArray& data) {
  const auto byte = [&data](qsizetype at) {
    return static_cast<unsigned char>(data.at(at));
  };
  const qsizetype size = data.size();
  int scans = 0;
  qsizetype at = 2;  // past the start of image
  while (at < size) {
    // Bytes that are no marker where one belongs are passed over, as
    // libjpeg passes over them.
    while (at < size && byte(at) != 0xff) {
      ++at;
    }
    while (at < size && byte(at) == 0xff) {
      ++at;
    }
    if (at >= size) {
      break;
    }
    const unsigned marker = byte(at++);
    if (marker == 0xd9) {
      break;  // the end of the image
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
      continue;  // standalone: no length
    }
    if (size - at < 2) {
      break;
    }
    const qsizetype length = BigEndian(data, at, 2);
    if (length < 2) {
      return false;
    }
    at += length;
    if (marker != 0xda) {
      continue;
    }
    if (++scans > MaxJpegScans) {
      return false;
    }
    // The scan's data, up to the next marker that is no restart marker.
    while (at < size) {
      if (byte(at) == 0xff && at + 1 < size && byte(at + 1) != 0x00 &&
          !(byte(at + 1) >= 0xd0 && byte(at + 1) <= 0xd7)) {
        break;
      }
      ++at;
    }
  }
  return true;
}

}  // namespace

bool DecodingBounded(const QByteArray& data, const ImageType& type) {
  if (!type.Starts(data)) {
    return false;
  }
  if (type.qtFormat == "png") {
    return PngBounded(data);
  }
  if (type.qtFormat == "jpg") {
    return JpegBounded(data);
  }
  return true;
}

}  // namespace tabletmap
