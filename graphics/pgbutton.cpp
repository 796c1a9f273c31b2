/*
 * Renders button faces with cairo. Render clamps the size, clears the image, draws the background
 * layers PGButtonGetLayers builds from PGButtonGetGeometry's sizes, then draws a centred label
 * fitted to a box in the colours PGButtonGetLabelColors picks. Layers are plain data (rectangle,
 * corner radius, fill paint, optional stroke), and DrawLayer turns each into a rounded path. Every
 * entry point passes the style through NormalStyle, so a value outside 2..6 always means style 1.
 * The six painters each call Render with their style, and PGRenderButtonImage dispatches to them.
 */
#include "graphics/pgbutton.h"

#include <cstring>

#include "graphics/pgpath.h"
#include "graphics/pgtext.h"

namespace {

// The transparent border on each side of the inner box. The 12u subtracted in the geometry is
// twice this, and the literal 6 in the layer gradients is the same offset.
const double kMargin = 6.0;

// Zero, negatives and anything above 6 map to 1, which keeps kUnitRules indexing inside 1..6.
int NormalStyle(int style) {
    return (style >= 2 && style <= 6) ? style : 1;
}

// unit = innerHeight × factor, truncated, and raised to minimum when smaller.
struct UnitRule {
    double factor;
    unsigned minimum;
};
// Indexed by style 1..6.
const UnitRule kUnitRules[7] = {{0, 0}, {0.1, 4}, {0.035, 2}, {0.09, 6}, {0.035, 2}, {0.02, 1}, {0.06, 2}};

PGButtonStop Grey(double offset, unsigned char n) {
    return PGButtonStop{offset, n, n, n, -1.0};
}
PGButtonStop Rgb(double offset, unsigned char r, unsigned char g, unsigned char b) {
    return PGButtonStop{offset, r, g, b, -1.0};
}
PGButtonStop Rgba(double offset, unsigned char r, unsigned char g, unsigned char b, double alpha) {
    return PGButtonStop{offset, r, g, b, alpha};
}

PGButtonPaint Gradient(double x0, double y0, double x1, double y1, std::vector<PGButtonStop> stops) {
    return PGButtonPaint{true, x0, y0, x1, y1, std::move(stops)};
}

// A plain paint: SetSource reads only its first stop and ignores the coordinates.
PGButtonPaint Solid(unsigned char n) {
    return PGButtonPaint{false, 0, 0, 0, 0, {Grey(0, n)}};
}

// The stroke paint has no stops and is read only when border is true. A caller that sets border
// must also set stroke, since a plain paint's first stop is always read.
PGButtonLayer Layer(double x, double y, double w, double h, double radius, PGButtonPaint fill) {
    return PGButtonLayer{x,  y, w, h, radius, std::move(fill), false, PGButtonPaint{false, 0, 0, 0, 0, {}},
                         0.0};
}

// The rectangle inset by d on every side of the inner box.
PGButtonLayer Inset(const PGButtonGeometry& g, double d, double radius, PGButtonPaint fill) {
    // For an inner box of 100x40 and d = 3, this gives a rectangle at (9, 9) of 94x34.
    return Layer(kMargin + d, kMargin + d, g.innerWidth - 2 * d, g.innerHeight - 2 * d, radius,
                 std::move(fill));
}

// Channels 0..255 are scaled into cairo's 0..1. Gradient stops are added in order, so two stops at
// the same offset (such as 0.5) give a hard edge. cairo_set_source keeps its own reference, so the
// pattern can be destroyed straight after.
void SetSource(cairo_t* cr, const PGButtonPaint& paint) {
    const double k = 1.0 / 255.0;
    if (!paint.gradient) {
        const PGButtonStop& c = paint.stops.front();
        cairo_set_source_rgb(cr, c.r * k, c.g * k, c.b * k);
        return;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_linear(paint.x0, paint.y0, paint.x1, paint.y1);
    for (const PGButtonStop& s : paint.stops) {
        if (s.alpha < 0)
            cairo_pattern_add_color_stop_rgb(pattern, s.offset, s.r * k, s.g * k, s.b * k);
        else
            cairo_pattern_add_color_stop_rgba(pattern, s.offset, s.r * k, s.g * k, s.b * k, s.alpha);
    }
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
}

void DrawLayer(cairo_t* cr, const PGButtonLayer& layer) {
    // On a button only a few pixels high the insets pass each other; the rectangle would turn inside
    // out and reach into the transparent margin.
    if (!(layer.w > 0) || !(layer.h > 0)) return;
    PGPathRoundedRect(cr, layer.x, layer.y, layer.w, layer.h, layer.radius, false, PGCornerAll);
    SetSource(cr, layer.fill);
    if (!layer.border) {
        cairo_fill(cr);
        return;
    }
    // fill_preserve keeps the path so the stroke follows the same outline. cairo centres the
    // stroke on the path, so half of lineWidth lies outside the rectangle.
    cairo_fill_preserve(cr);
    SetSource(cr, layer.stroke);
    cairo_set_line_width(cr, layer.lineWidth);
    cairo_stroke(cr);
}

int Clamp(int v, int low, int high) {
    return v < low ? low : (v > high ? high : v);
}

void Render(int style, int width, int height, const PWideString& label, PGImage& image, unsigned flags) {
    // Clamping first means a zero or negative side still yields a 1-pixel side.
    width = Clamp(width, 1, PGImage::MaxSide);
    height = Clamp(height, 1, PGImage::MaxSide);
    if (width < PGButtonMinSide || height < PGButtonMinSide) {
        // Too small for the margin (a list can be this narrow before its first layout): the inner size
        // would wrap, so the image is left transparent.
        image.Resize(width, height);
        // The image is put into premultiplied BGRA and every byte is zeroed, which makes it fully
        // transparent. Null pixels are skipped.
        image.ConvertTo(PGPixelFormatBGRAPremultiplied);
        if (image.GetPixels()) std::memset(image.GetPixels(), 0, image.GetByteCount());
        return;
    }

    image.Resize(width, height);
    // The context draws straight into the image's pixels. It is destroyed before the surface at
    // the end.
    cairo_surface_t* surface = image.CreateCairoSurface();
    cairo_t* cr = cairo_create(surface);
    const PGButtonGeometry g = PGButtonGetGeometry(width, height, style);

    if (!(flags & PGButtonNoClear)) {
        // CLEAR makes every pixel transparent. OVER is then restored so the layers blend. With
        // PGButtonNoClear the existing pixels stay under the drawing.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    if (!(flags & PGButtonNoBackground)) {
        for (const PGButtonLayer& layer : PGButtonGetLayers(style, g, flags))
            DrawLayer(cr, layer);
    }

    const PGButtonLabelColors colors = PGButtonGetLabelColors(style, flags);
    PGText text;
    text.SetPosition(g.labelX, g.labelY);
    text.SetHAlign(PGAlignCenter);
    text.SetVAlign(PGAlignCenter);
    PGFont& font = text.GetFont();
    // The label is anchored at the inner box's centre and centred both ways, fitted to line height
    // labelSize and width labelWidth. The pen draws only with PGButtonTextOutline.
    font.SetFitMode(PGFontFitToBox);
    font.SetSize(g.labelSize, g.labelWidth, 0.0);
    font.SetBold(false);
    PGPen& pen = text.GetPen();
    pen.SetWidth(1.0);
    pen.SetStyle((flags & PGButtonTextOutline) ? PGPenStyleSolid : PGPenStyleNone);
    pen.SetColor(colors.outline);
    text.GetBrush().SetColor(colors.fill);
    text.SetText(label);
    text.Draw(cr);

    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

} // namespace

// Example: 112x52, style 1 gives an inner box of 100x40 and unit 40 × 0.1 = 4 (the minimum of 4
// holds), so half 2, label at (56, 26), size 20, width 85. Style 3 at the same size gives 3.6,
// truncated to 3, then raised to its minimum of 6.
PGButtonGeometry PGButtonGetGeometry(int width, int height, int style) {
    const UnitRule& rule = kUnitRules[NormalStyle(style)];
    // Below the margins the inner size would wrap: measure such a button as an empty one.
    if (width < PGButtonMinSide) width = PGButtonMinSide;
    if (height < PGButtonMinSide) height = PGButtonMinSide;
    PGButtonGeometry g;
    // The clamp above keeps both sides at 12 or more, so these unsigned subtractions never wrap.
    g.innerWidth = static_cast<unsigned>(width) - 12u;
    g.innerHeight = static_cast<unsigned>(height) - 12u;
    const double iw = g.innerWidth, ih = g.innerHeight;
    g.unit = static_cast<unsigned>(ih * rule.factor);
    if (g.unit < rule.minimum) g.unit = rule.minimum;
    g.half = g.unit / 2;
    g.labelX = iw * 0.5 + kMargin;
    g.labelY = ih * 0.5 + kMargin;
    g.labelSize = ih * 0.5;
    g.labelWidth = iw * 0.85;
    return g;
}

// Builds each style's rectangles and paints. Only styles 1, 3 and 5 read pressed, and only styles
// 1, 2, 4 and 6 read flat.
std::vector<PGButtonLayer> PGButtonGetLayers(int style, const PGButtonGeometry& g, unsigned flags) {
    const bool pressed = (flags & PGButtonPressed) != 0;
    const bool flat = (flags & PGButtonFlat) != 0;
    const double iw = g.innerWidth, ih = g.innerHeight;
    const double u = g.unit, h = g.half;
    const double top = kMargin, bottom = kMargin + ih; // the inner box's vertical gradient line
    std::vector<PGButtonLayer> layers;
    switch (NormalStyle(style)) {
        // One rounded inner box with a 3-pixel border. Its vertical fill gradient reverses when
        // pressed. The border gradient runs slantwise from a third of the way along the top edge
        // to 0.4 of the way along the bottom.
        case 1: {
            PGButtonLayer layer =
                Layer(kMargin, kMargin, iw, ih, u,
                      flat ? Solid(pressed ? 55 : 210)
                           : Gradient(kMargin, top, kMargin, bottom,
                                      pressed ? std::vector<PGButtonStop>{Grey(0, 106), Grey(1, 210)}
                                              : std::vector<PGButtonStop>{Grey(0, 210), Grey(1, 106)}));
            layer.border = true;
            layer.lineWidth = 3.0;
            layer.stroke = flat ? Solid(pressed ? 55 : 245)
                                : Gradient(kMargin + iw / 3, kMargin, kMargin + 0.4 * iw, kMargin + ih,
                                           {Grey(0, pressed ? 226 : 245), Grey(1, 55)});
            layers.push_back(layer);
            break;
        }
        // Four nested insets at 0, h, u+h and 2u with shrinking radii, each gradient spanning its
        // own inset's height. Example: ih 40 gives unit 1.4, raised to 2, so h = 1 and the insets
        // are 0, 1, 3 and 4. The stops doubled at 0.5 split the top layer sharply.
        case 2:
            layers.push_back(Inset(g, 0, 3 * u, Gradient(6, 6, 6, 6 + ih, {Grey(0, 37), Grey(1, 37)})));
            layers.push_back(
                Inset(g, h, 2 * u, Gradient(6, 6 + h, 6, 6 + ih - 2 * h, {Grey(0, 96), Grey(1, 0)})));
            layers.push_back(
                Inset(g, u + h, 1.5 * u,
                      Gradient(6, 6 + u + h, 6, 6 + ih - 2 * (u + h), {Grey(0, 0), Grey(1, 57)})));
            layers.push_back(Inset(g, 2 * u, u,
                                   Gradient(6, 6 + 2 * u, 6, 6 + ih - 4 * u,
                                            flat ? std::vector<PGButtonStop>{Grey(0, 0), Grey(1, 0)}
                                                 : std::vector<PGButtonStop>{Grey(0, 37), Grey(0.5, 80),
                                                                             Grey(0.5, 37), Grey(1, 0)})));
            break;
        // The inner rectangle sits at fixed 2-pixel insets with radius u - 2. This style's minimum
        // unit of 6 keeps that radius at 4 or more.
        case 3:
            layers.push_back(Layer(6, 6, iw, ih, u, Gradient(6, top, 6, bottom, {Grey(0, 37), Grey(1, 0)})));
            layers.push_back(Layer(
                8, 8, iw - 4, ih - 4, u - 2,
                Gradient(6, top, 6, bottom,
                         pressed ? std::vector<PGButtonStop>{Rgb(0, 248, 192, 128), Rgb(0.6, 232, 96, 0),
                                                             Rgb(0.82, 232, 96, 0), Rgb(1, 248, 160, 64)}
                                 : std::vector<PGButtonStop>{Rgb(0, 247, 243, 247), Rgb(0.82, 189, 190, 189),
                                                             Grey(1, 225)})));
            break;
        // Three insets at 0, u and u+h. The last one's doubled 0.5 stops split it into halves, and
        // the flat form makes both stops black.
        case 4:
            layers.push_back(
                Inset(g, 0, 2 * u, Gradient(6, top, 6, bottom, {Grey(0, 128), Grey(0.5, 225), Grey(1, 32)})));
            layers.push_back(Inset(g, u, 1.5 * u,
                                   Gradient(6, top, 6, bottom, {Grey(0, 64), Grey(0.5, 212), Grey(1, 128)})));
            layers.push_back(
                Inset(g, u + h, u,
                      Gradient(6, top, 6, bottom,
                               flat ? std::vector<PGButtonStop>{Grey(0, 0), Grey(1, 0)}
                                    : std::vector<PGButtonStop>{Rgb(0, 74, 0, 0), Rgb(0.5, 160, 0, 0),
                                                                Rgb(0.5, 74, 0, 0), Grey(1, 0)})));
            break;
        // Square-cornered insets at u, 2u and 3u. The fourth layer covers the third's rectangle
        // with a translucent overlay whose lit half swaps between top and bottom when pressed.
        case 5:
            layers.push_back(Inset(g, u, 0, Gradient(6, top, 6, bottom, {Grey(0, 121), Grey(1, 165)})));
            layers.push_back(Inset(g, 2 * u, 0, Gradient(6, top, 6, bottom, {Grey(0, 0), Grey(1, 57)})));
            layers.push_back(Inset(g, 3 * u, 0, Gradient(6, top, 6, bottom, {Grey(0, 206), Grey(1, 238)})));
            layers.push_back(Inset(
                g, 3 * u, 0,
                Gradient(6, top, 6, bottom,
                         pressed
                             ? std::vector<PGButtonStop>{Rgba(0, 142, 142, 142, 0.4), Rgba(0.5, 0, 0, 0, 0),
                                                         Rgba(0.5, 116, 116, 116, 0.4), Rgba(1, 0, 0, 0, 0)}
                             : std::vector<PGButtonStop>{Rgba(0, 0, 0, 0, 0), Rgba(0.5, 0, 0, 0, 0),
                                                         Rgba(0.5, 116, 116, 116, 0.4),
                                                         Rgba(1, 142, 142, 142, 0.4)})));
            break;
        case 6: {
            // Example: ih 40 gives unit 2.4, truncated to 2, so t = 2 + 4/3 = 2 + 1 = 3.
            const double t = g.unit + (2 * g.unit) / 3; // integer division
            const double glass = 92.0 / 255.0;
            layers.push_back(
                Inset(g, 0, u,
                      Gradient(6, top, 6, bottom,
                               {Rgb(0, 240, 220, 200), Rgb(0.5, 164, 125, 100), Rgb(1, 32, 4, 0)})));
            layers.push_back(Inset(
                g, u, h,
                Gradient(6, top, 6, bottom, {Rgb(0, 40, 4, 0), Rgb(0.5, 80, 40, 0), Rgb(1, 250, 220, 210)})));
            // The flat form stops after one evenly coloured layer, since both stops are equal.
            if (flat) {
                layers.push_back(
                    Inset(g, t, h, Gradient(6, 12, 6, ih - 4, {Rgb(0, 2, 110, 180), Rgb(1, 2, 110, 180)})));
                break;
            }
            layers.push_back(Inset(
                g, t, h,
                Gradient(6, 12, 6, ih - 4, {Rgb(0, 1, 90, 148), Rgb(0.5, 0, 140, 184), Rgb(1, 0, 80, 130)})));
            // One pixel further in than the layer before, with a horizontal gradient. The next
            // layer is a translucent overlay of fixed alpha glass.
            layers.push_back(Inset(g, t + 1, h,
                                   Gradient(15, 6, iw - 12, 6,
                                            {Rgb(0, 2, 40, 120), Rgb(0.4, 2, 120, 192), Rgb(0.6, 0, 124, 200),
                                             Rgb(1, 1, 90, 148)})));
            layers.push_back(Inset(g, t, h,
                                   Gradient(6, 6 + t, 6, 6 + ih - 2 * t,
                                            {Rgba(0, 0, 0, 74, glass), Rgba(0.5, 0, 0, 160, glass),
                                             Rgba(0.5, 0, 0, 74, glass), Rgba(1, 0, 0, 0, glass)})));
            break;
        }
    }
    return layers;
}

// Returns the outline (pen) colour first and the fill (brush) colour second. Style 3 ignores
// pressed, and styles 1, 2, 4 and 6 share the default pair.
PGButtonLabelColors PGButtonGetLabelColors(int style, unsigned flags) {
    const bool pressed = (flags & PGButtonPressed) != 0;
    const PGColor white(255, 255, 255), grey110(110, 110, 110);
    switch (NormalStyle(style)) {
        case 3:
            return PGButtonLabelColors{grey110, PGColor(0, 0, 0)};
        case 5:
            return pressed ? PGButtonLabelColors{white, grey110}
                           : PGButtonLabelColors{grey110, PGColor(32, 32, 32)};
        default:
            return pressed ? PGButtonLabelColors{white, grey110} : PGButtonLabelColors{grey110, white};
    }
}

void PGDrawButtonGrey(int width, int height, const PWideString& label, PGImage& image, unsigned flags) {
    Render(PGButtonStyleGrey, width, height, label, image, flags);
}

void PGDrawButtonDarkGlass(int width, int height, const PWideString& label, PGImage& image, unsigned flags) {
    Render(PGButtonStyleDarkGlass, width, height, label, image, flags);
}

void PGDrawButtonSilver(int width, int height, const PWideString& label, PGImage& image, unsigned flags) {
    Render(PGButtonStyleSilver, width, height, label, image, flags);
}

void PGDrawButtonRedGlass(int width, int height, const PWideString& label, PGImage& image, unsigned flags) {
    Render(PGButtonStyleRedGlass, width, height, label, image, flags);
}

void PGDrawButtonPanel(int width, int height, const PWideString& label, PGImage& image, unsigned flags) {
    Render(PGButtonStylePanel, width, height, label, image, flags);
}

void PGDrawButtonBlueGlass(int width, int height, const PWideString& label, PGImage& image, unsigned flags) {
    Render(PGButtonStyleBlueGlass, width, height, label, image, flags);
}

// Goes through NormalStyle, so any style outside 2..6 reaches the grey painter.
void PGRenderButtonImage(int width, int height, const PWideString& label, PGImage& image, unsigned flags,
                         int style) {
    switch (NormalStyle(style)) {
        case PGButtonStyleDarkGlass:
            PGDrawButtonDarkGlass(width, height, label, image, flags);
            break;
        case PGButtonStyleSilver:
            PGDrawButtonSilver(width, height, label, image, flags);
            break;
        case PGButtonStyleRedGlass:
            PGDrawButtonRedGlass(width, height, label, image, flags);
            break;
        case PGButtonStylePanel:
            PGDrawButtonPanel(width, height, label, image, flags);
            break;
        case PGButtonStyleBlueGlass:
            PGDrawButtonBlueGlass(width, height, label, image, flags);
            break;
        default:
            PGDrawButtonGrey(width, height, label, image, flags);
            break;
    }
}
