// Build-time generator of the program's embedded artwork: draws the small logo and the application
// icon with the graphics library and the built-in fonts, packs them into a deflated zip under the
// entry names the program loads, and writes that archive as a C++ source. It also writes the icon
// as PNG files for the desktop's icon theme. The output depends on nothing but this code and the
// embedded fonts, so every build makes the same bytes.
//
// Usage: orvane_images_gen OUTPUT.cpp ICON_DIR
#include <cairo.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "graphics/pgfontcache.h"
#include "graphics/pgtext.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- Drawing --------------------------------------------------------------------------------------

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
    cairo_close_path(cr);
}

void FillBodyGradient(cairo_t* cr, double top, double bottom) {
    cairo_pattern_t* body = cairo_pattern_create_linear(0, top, 0, bottom);
    cairo_pattern_add_color_stop_rgb(body, 0.0, 0.16, 0.42, 0.70);
    cairo_pattern_add_color_stop_rgb(body, 1.0, 0.05, 0.15, 0.32);
    cairo_set_source(cr, body);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(body);
}

void DrawText(cairo_t* cr, const PWideString& text, const PWideString& face, bool bold, double size, double x,
              double y, PGAlign horizontal) {
    PGFont font;
    font.SetFaceName(face);
    font.SetBold(bold);
    font.SetSize(size, 0.0, 0.0);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    font.TextPath(cr, identity, text, horizontal, PGAlignCenter);
    cairo_restore(cr);
    cairo_fill(cr);
}

// The display glyph of the icon and the logo: a screen with a ring (the "O") and two text lines.
void DrawScreenGlyph(cairo_t* cr, double x, double y, double side) {
    const double r = side * 0.30;
    const double cx = x + side / 2, cy = y + side / 2;
    cairo_set_line_width(cr, side * 0.13);
    cairo_set_source_rgb(cr, 0.55, 0.93, 1.0);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1.0, 0.78, 0.25);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, side * 0.08, 0, 2 * M_PI);
    cairo_fill(cr);
}

// The logo at 200 x 68, or drawn at scale times that for high-density screens.
cairo_surface_t* DrawLogo(int scale) {
    const int w = 200, h = 68;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    RoundedRect(cr, 1, 1, w - 2, h - 2, 10);
    FillBodyGradient(cr, 0, h);
    cairo_set_line_width(cr, 2);
    cairo_set_source_rgb(cr, 0.62, 0.80, 0.95);
    cairo_stroke(cr);
    DrawScreenGlyph(cr, 10, 12, 44);
    cairo_set_source_rgb(cr, 1, 1, 1);
    DrawText(cr, u"ORVANE", u"Bitstream Vera Sans", true, 30, 62, 27, PGAlignLeft);
    cairo_set_source_rgb(cr, 0.70, 0.90, 1.0);
    DrawText(cr, u"Display Controller", u"Bitstream Vera Sans", false, 13, 63, 51, PGAlignLeft);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

cairo_surface_t* DrawIcon(int side) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    const double s = side;
    const double inset = s <= 16 ? 0.5 : s / 32.0;
    RoundedRect(cr, inset, inset, s - 2 * inset, s - 2 * inset, s * 0.18);
    FillBodyGradient(cr, 0, s);
    cairo_set_line_width(cr, s <= 24 ? 1.0 : s / 32.0);
    cairo_set_source_rgb(cr, 0.62, 0.80, 0.95);
    cairo_stroke(cr);
    DrawScreenGlyph(cr, s * 0.1, s * 0.1, s * 0.8);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// ---- Encoders -------------------------------------------------------------------------------------

cairo_status_t AppendToBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<Bytes*>(closure)->insert(static_cast<Bytes*>(closure)->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

Bytes EncodePng(cairo_surface_t* surface) {
    Bytes png;
    if (cairo_surface_write_to_png_stream(surface, AppendToBytes, &png) != CAIRO_STATUS_SUCCESS) png.clear();
    return png;
}

void Put16(Bytes& out, uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}

void Put32(Bytes& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One 32-bpp DIB entry: header, straight BGRA rows bottom-up, then the all-zero AND mask.
Bytes EncodeDib(cairo_surface_t* surface) {
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int maskStride = ((w + 31) / 32) * 4;
    Bytes dib;
    Put32(dib, 40);
    Put32(dib, w);
    Put32(dib, h * 2); // colour rows plus mask rows
    Put16(dib, 1);
    Put16(dib, 32);
    Put32(dib, 0); // uncompressed
    Put32(dib, w * h * 4 + maskStride * h);
    Put32(dib, 0);
    Put32(dib, 0);
    Put32(dib, 0);
    Put32(dib, 0);
    for (int row = h - 1; row >= 0; --row) {
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = pixels + row * stride + x * 4; // premultiplied B,G,R,A
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c)
                dib.push_back(a ? static_cast<unsigned char>((p[c] * 255 + a / 2) / a) : 0);
            dib.push_back(static_cast<unsigned char>(a));
        }
    }
    dib.insert(dib.end(), static_cast<size_t>(maskStride) * h, 0);
    return dib;
}

Bytes EncodeIco(const std::vector<int>& sides) {
    std::vector<Bytes> entries;
    for (int side : sides) {
        cairo_surface_t* surface = DrawIcon(side);
        entries.push_back(EncodeDib(surface));
        cairo_surface_destroy(surface);
    }
    Bytes ico;
    Put16(ico, 0);
    Put16(ico, 1);
    Put16(ico, static_cast<uint32_t>(sides.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(sides.size());
    for (size_t i = 0; i < sides.size(); ++i) {
        ico.push_back(sides[i] >= 256 ? 0 : static_cast<unsigned char>(sides[i]));
        ico.push_back(sides[i] >= 256 ? 0 : static_cast<unsigned char>(sides[i]));
        ico.push_back(0);
        ico.push_back(0);
        Put16(ico, 1);
        Put16(ico, 32);
        Put32(ico, static_cast<uint32_t>(entries[i].size()));
        Put32(ico, offset);
        offset += static_cast<uint32_t>(entries[i].size());
    }
    for (const Bytes& e : entries)
        ico.insert(ico.end(), e.begin(), e.end());
    return ico;
}

bool RawDeflate(const Bytes& in, Bytes* out) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out->resize(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int rc = deflate(&z, Z_FINISH);
    out->resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

struct ZipEntry {
    std::string name;
    Bytes data;
};

// A plain zip: deflated entries, a fixed time stamp, no extra fields.
bool EncodeZip(const std::vector<ZipEntry>& entries, Bytes* zip) {
    const uint32_t dosTime = 0, dosDate = (46u << 9) | (1u << 5) | 1u; // 2026-01-01 00:00
    Bytes central;
    for (const ZipEntry& e : entries) {
        Bytes packed;
        if (!RawDeflate(e.data, &packed)) return false;
        const uint32_t crc = crc32(0, e.data.data(), static_cast<uInt>(e.data.size()));
        const uint32_t offset = static_cast<uint32_t>(zip->size());
        auto header = [&](Bytes& out, bool isCentral) {
            Put32(out, isCentral ? 0x02014b50 : 0x04034b50);
            if (isCentral) Put16(out, 20);
            Put16(out, 20);
            Put16(out, 0);
            Put16(out, 8);
            Put16(out, dosTime);
            Put16(out, dosDate);
            Put32(out, crc);
            Put32(out, static_cast<uint32_t>(packed.size()));
            Put32(out, static_cast<uint32_t>(e.data.size()));
            Put16(out, static_cast<uint32_t>(e.name.size()));
            Put16(out, 0);
            if (isCentral) {
                Put16(out, 0);
                Put16(out, 0);
                Put16(out, 0);
                Put32(out, 0);
                Put32(out, offset);
            }
            out.insert(out.end(), e.name.begin(), e.name.end());
        };
        header(*zip, false);
        zip->insert(zip->end(), packed.begin(), packed.end());
        header(central, true);
    }
    const uint32_t centralOffset = static_cast<uint32_t>(zip->size());
    zip->insert(zip->end(), central.begin(), central.end());
    Put32(*zip, 0x06054b50);
    Put16(*zip, 0);
    Put16(*zip, 0);
    Put16(*zip, static_cast<uint32_t>(entries.size()));
    Put16(*zip, static_cast<uint32_t>(entries.size()));
    Put32(*zip, static_cast<uint32_t>(central.size()));
    Put32(*zip, centralOffset);
    Put16(*zip, 0);
    return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

std::string SourceFor(const Bytes& zip) {
    std::string s = "// Generated by images/orvane_images_gen.cpp; do not edit.\n"
                    "#include \"images/embedded_images_data.h\"\n\n"
                    "namespace {\nconst unsigned char kArchive[] = {";
    char number[8];
    for (size_t i = 0; i < zip.size(); ++i) {
        if (i % 20 == 0) s += "\n   ";
        std::snprintf(number, sizeof number, " %u,", zip[i]);
        s += number;
    }
    s += "\n};\n} // namespace\n\n"
         "const unsigned char* OrvaneEmbeddedImagesZip(size_t* size) {\n"
         "    if (size) *size = sizeof kArchive;\n"
         "    return kArchive;\n"
         "}\n";
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp ICON_DIR\n", argv[0]);
        return 2;
    }
    int status = 0;
    {
        cairo_surface_t* logo = DrawLogo(1);
        cairo_surface_t* logo2x = DrawLogo(2);
        std::vector<ZipEntry> entries;
        entries.push_back({"../images/Orvane_Small.png", EncodePng(logo)});
        entries.push_back({"../images/Orvane_Small@2x.png", EncodePng(logo2x)});
        cairo_surface_destroy(logo);
        cairo_surface_destroy(logo2x);
        entries.push_back({"../images/Orvane.ico", EncodeIco({128, 64, 48, 32, 24, 16})});
        Bytes zip;
        if (entries[0].data.empty() || !EncodeZip(entries, &zip) || !WriteFile(argv[1], SourceFor(zip))) {
            std::fprintf(stderr, "orvane_images_gen: cannot write %s\n", argv[1]);
            status = 1;
        }
        for (int side : {16, 24, 32, 48, 64, 128}) {
            cairo_surface_t* icon = DrawIcon(side);
            const Bytes png = EncodePng(icon);
            cairo_surface_destroy(icon);
            const std::string path = std::string(argv[2]) + "/orvane-config-" + std::to_string(side) + ".png";
            if (png.empty() || !WriteFile(path, std::string(png.begin(), png.end()))) {
                std::fprintf(stderr, "orvane_images_gen: cannot write %s\n", path.c_str());
                status = 1;
            }
        }
    }
    PGFontCacheReleaseThread();
    return status;
}
