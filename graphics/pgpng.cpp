/*
 * Encodes a PGImage as a PNG byte buffer using zlib. PGEncodePng writes the signature and the IHDR
 * chunk, then converts rows to straight R,G,B,A through StraightRgbaRow. It feeds those rows in
 * bands to deflate, which writes straight into the output vector behind a reserved IDAT header
 * slot. Once the compressed size is known, it fills in the IDAT header, its CRC and the IEND
 * chunk. PutChunkHeader and PutChunkCrc write at fixed offsets from a chunk's start in that
 * buffer.
 */
#include "graphics/pgpng.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

void PutUint32(unsigned char* p, uint32_t v) {
    // Big-endian, the byte order PNG uses for every integer.
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Writes a chunk's length and type at `p`; its data follows them.
void PutChunkHeader(unsigned char* p, const char type[4], size_t size) {
    PutUint32(p, static_cast<uint32_t>(size));
    std::memcpy(p + 4, type, 4);
}

// Writes the CRC of the chunk whose header is at `p` after its data.
void PutChunkCrc(unsigned char* p, size_t size) {
    // A chunk's CRC covers its 4-byte type and its data but not the length, hence the start at p +
    // 4 and the 4 + size bytes.
    const uLong crc = crc32(0L, p + 4, static_cast<uInt>(4 + size));
    PutUint32(p + 8 + size, static_cast<uint32_t>(crc));
}

// The graphics library's unpremultiplication, in one place per row for speed.
inline unsigned char Unpremultiply(unsigned c, unsigned a) {
    // This is a rounded division, clamped because a c above a would exceed 255; e.g. c 100 and a
    // 128 give (25500 + 64) / 128 = 199. The caller handles a of 0 and 255 before calling.
    const unsigned v = (c * 255 + a / 2) / a;
    return static_cast<unsigned char>(v > 255 ? 255 : v);
}

// One row as R,G,B,A straight, the values the library's own conversion gives.
void StraightRgbaRow(const unsigned char* in, unsigned char* out, int width, PGPixelFormat format) {
    const bool argb = format == PGPixelFormatARGB || format == PGPixelFormatARGBPremultiplied;
    const bool premultiplied =
        format == PGPixelFormatARGBPremultiplied || format == PGPixelFormatBGRAPremultiplied;
    for (int i = 0; i < width; ++i, in += 4, out += 4) {
        unsigned a, r, g, b;
        if (argb) {
            a = in[0], r = in[1], g = in[2], b = in[3];
        } else {
            b = in[0], g = in[1], r = in[2], a = in[3];
        }
        // Zero alpha has no colour to recover, and full alpha already equals the straight value.
        if (premultiplied && a == 0) {
            r = g = b = 0;
        } else if (premultiplied && a != 255) {
            r = Unpremultiply(r, a);
            g = Unpremultiply(g, a);
            b = Unpremultiply(b, a);
        }
        out[0] = static_cast<unsigned char>(r);
        out[1] = static_cast<unsigned char>(g);
        out[2] = static_cast<unsigned char>(b);
        out[3] = static_cast<unsigned char>(a);
    }
}

} // namespace

bool PGEncodePng(const PGImage& image, int level, std::vector<unsigned char>* out) {
    if (!out || !image.IsValid()) return false;
    const PGPixelFormat format = image.GetFormat();
    // Untagged images are refused because their byte order is unknown.
    if (format < PGPixelFormatARGB || format > PGPixelFormatBGRAPremultiplied) return false;
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const size_t stride = static_cast<size_t>(width) * 4;

    z_stream z{};
    // level goes to zlib unchanged; a level that zlib rejects makes deflateInit fail and the
    // function return false.
    if (deflateInit(&z, level) != Z_OK) return false;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // IHDR follows the 8-byte signature. IDAT follows IHDR's 12 bytes of length, type and CRC plus
    // its 13 data bytes, so it starts at byte 33.
    const size_t ihdr = sizeof signature, idat = ihdr + 12 + 13;
    // Room for a well-compressed image; grown when the data needs more.
    std::vector<unsigned char> png(idat + 8 + (stride + 1) * static_cast<size_t>(height) / 4 + 1024);
    std::memcpy(png.data(), signature, sizeof signature);

    PutChunkHeader(&png[ihdr], "IHDR", 13);
    PutUint32(&png[ihdr + 8], static_cast<uint32_t>(width));
    PutUint32(&png[ihdr + 12], static_cast<uint32_t>(height));
    const unsigned char rest[5] = {8, 6, 0, 0, 0}; // 8 bits, RGBA, deflate, adaptive filters, no interlace
    std::memcpy(&png[ihdr + 16], rest, sizeof rest);
    PutChunkCrc(&png[ihdr], 13);

    // The rows go through in bands, each row filter type 0 then its pixels.
    const int bandRows = std::max(1, static_cast<int>(65536 / (stride + 1)));
    std::vector<unsigned char> band((stride + 1) * static_cast<size_t>(std::min(bandRows, height)));
    size_t written = idat + 8;
    int rc = Z_OK;
    for (int y = 0; y < height && rc == Z_OK;) {
        const int rows = std::min(bandRows, height - y);
        for (int r = 0; r < rows; ++r, ++y) {
            unsigned char* row = band.data() + (stride + 1) * static_cast<size_t>(r);
            row[0] = 0;
            StraightRgbaRow(image.GetPixels() + stride * static_cast<size_t>(y), row + 1, width, format);
        }
        // Only the last band finishes the stream; before that, deflate may hold input back.
        const int flush = y == height ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = band.data();
        z.avail_in = static_cast<uInt>((stride + 1) * static_cast<size_t>(rows));
        do {
            // The buffer doubles whenever less than 4096 bytes remain, and next_out is recomputed
            // each pass because a resize may move the data.
            if (png.size() - written < 4096) png.resize(png.size() * 2);
            z.next_out = png.data() + written;
            z.avail_out = static_cast<uInt>(png.size() - written);
            rc = deflate(&z, flush);
            written = png.size() - z.avail_out;
        } while (rc == Z_OK && (z.avail_in != 0 || (flush == Z_FINISH) || z.avail_out == 0));
        // Z_BUF_ERROR means deflate could make no progress, which is not an error for a band that
        // does not finish the stream.
        if (rc == Z_BUF_ERROR && flush != Z_FINISH) rc = Z_OK;
    }
    const size_t compressed = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
    // Room for the IDAT's CRC and the IEND chunk.
    png.resize(idat + 8 + compressed + 4 + 12);
    PutChunkHeader(&png[idat], "IDAT", compressed);
    PutChunkCrc(&png[idat], compressed);

    // IEND has no data: 12 bytes of length, type and CRC close the file.
    const size_t iend = idat + 12 + compressed;
    PutChunkHeader(&png[iend], "IEND", 0);
    PutChunkCrc(&png[iend], 0);
    png.resize(iend + 12);
    out->swap(png);
    return true;
}
