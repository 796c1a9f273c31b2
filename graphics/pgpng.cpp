#include "graphics/pgpng.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace {

void PutUint32(std::vector<unsigned char>& out, uint32_t v) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    out.insert(out.end(), bytes, bytes + 4);
}

// A chunk: length, type, data, CRC of type and data.
void PutChunk(std::vector<unsigned char>& out, const char type[4], const unsigned char* data, size_t size) {
    PutUint32(out, static_cast<uint32_t>(size));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + size));
    PutUint32(out, static_cast<uint32_t>(crc));
}

class Deflater {
public:
    explicit Deflater(int level) { ok_ = deflateInit(&z_, level) == Z_OK; }
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses the bytes onto `out`; `last` finishes the stream.
    bool Feed(const unsigned char* data, size_t size, bool last, std::vector<unsigned char>& out) {
        if (!ok_) return false;
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
        const int flush = last ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            unsigned char buffer[16384];
            z_.next_out = buffer;
            z_.avail_out = sizeof buffer;
            const int rc = deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR) return false;
            out.insert(out.end(), buffer, buffer + (sizeof buffer - z_.avail_out));
            if (last ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) return true;
        }
    }

private:
    z_stream z_{};
    bool ok_ = false;
};

} // namespace

bool PGEncodePng(const PGImage& image, int level, std::vector<unsigned char>* out) {
    if (!out || !image.IsValid()) return false;
    const PGPixelFormat format = image.GetFormat();
    if (format < PGPixelFormatARGB || format > PGPixelFormatBGRAPremultiplied) return false;
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const size_t stride = static_cast<size_t>(width) * 4;

    // Each row: filter type 0, then R,G,B,A straight, converted by the library's own conversion so the
    // values are those of its toolkit image.
    std::vector<unsigned char> row(1 + stride);
    std::vector<unsigned char> compressed;
    compressed.reserve(stride * static_cast<size_t>(height) / 4 + 64);
    Deflater deflater(level);
    for (int y = 0; y < height; ++y) {
        unsigned char* pixels = row.data() + 1;
        std::memcpy(pixels, image.GetPixels() + stride * static_cast<size_t>(y), stride);
        if (!PGConvertPixels(pixels, width, 1, format, PGPixelFormatARGB)) return false;
        for (size_t i = 0; i < stride; i += 4) {
            const unsigned char a = pixels[i];
            pixels[i] = pixels[i + 1];
            pixels[i + 1] = pixels[i + 2];
            pixels[i + 2] = pixels[i + 3];
            pixels[i + 3] = a;
        }
        row[0] = 0;
        if (!deflater.Feed(row.data(), row.size(), y + 1 == height, compressed)) return false;
    }

    std::vector<unsigned char> png;
    png.reserve(compressed.size() + 64);
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.insert(png.end(), signature, signature + 8);
    std::vector<unsigned char> header;
    PutUint32(header, static_cast<uint32_t>(width));
    PutUint32(header, static_cast<uint32_t>(height));
    const unsigned char rest[5] = {8, 6, 0, 0, 0}; // 8 bits, RGBA, deflate, adaptive filters, no interlace
    header.insert(header.end(), rest, rest + 5);
    PutChunk(png, "IHDR", header.data(), header.size());
    PutChunk(png, "IDAT", compressed.data(), compressed.size());
    PutChunk(png, "IEND", nullptr, 0);
    out->swap(png);
    return true;
}
