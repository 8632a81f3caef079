// Tile pictures that hold a decoder, and the pieces they are made of: PNG
// chunks (zTXt text that inflates a thousandfold while the header is read)
// and progressive JPEGs of many scans.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tabletmap::test {

// `value` in `bytes` bytes, most significant first.
[[nodiscard]] QByteArray BigEndian(quint32 value, int bytes);
// CRC-32 as PNG's chunks carry it.
[[nodiscard]] quint32 Crc32(const QByteArray& bytes);
// A PNG chunk with its length and CRC, as a decoder takes it.
[[nodiscard]] QByteArray PngChunk(const char* type, const QByteArray& data);
// `png` with `chunks` after its header chunk.
[[nodiscard]] QByteArray WithChunks(QByteArray png, const QByteArray& chunks);
// A zTXt chunk whose text inflates to `bytes` bytes of zeros, at about a
// thousandth of that: libpng inflates it while it reads the header, up to
// its own bound of 8 MB a chunk.
[[nodiscard]] QByteArray ZtxtChunk(int bytes);
// A tEXt chunk "Software" of `bytes` bytes of data in all.
[[nodiscard]] QByteArray TextChunk(int bytes);
// A progressive greyscale JPEG of `side` pixels (a power of two of 8 or
// more) as Qt writes it, with `scans` scans in all: past Qt's own, each one
// more is a single end-of-band run over every block, which libjpeg takes as
// a legal progression and passes over block by block. Empty if Qt wrote
// more scans than that.
[[nodiscard]] QByteArray ProgressiveJpeg(int side, int scans);

}  // namespace tabletmap::test
