// What a tile's picture may hold before a decoder is handed it. A decoder
// reads a picture's header, its text and its scans before any size check
// of ours can stop it, so the bytes are walked first, by their own length
// fields.
#pragma once

#include <QByteArray>

#include "map/provider/tile.h"

namespace tabletmap {

// A PNG's tEXt chunks: one's text, and all of them. Some renderers write a
// "Software" text.
inline constexpr int MaxPngTextBytes = 1024;
inline constexpr int MaxPngTextsBytes = 4096;
// A JPEG's scans: a progressive JPEG has about ten, and every scan is a pass
// over the whole picture.
inline constexpr int MaxJpegScans = 64;

// Whether `data`, of `type`, may go to a decoder:
//  - a PNG: a chain of whole chunks from IHDR to IEND, each critical
//    (IHDR, PLTE, IDAT) or one of the ancillary chunks a map tile may
//    have (tRNS, gAMA, cHRM, sRGB, pHYs, bKGD, tIME, and tEXt within the
//    bounds above); compressed text (zTXt, iTXt), colour profiles (iCCP)
//    and any other chunk are refused;
//  - a JPEG: at most MaxJpegScans scans, counted marker by marker;
//  - any other type: yes, nothing here is read of it.
[[nodiscard]] bool DecodingBounded(const QByteArray& data, const ImageType& type);

}  // namespace tabletmap
