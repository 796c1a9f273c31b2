/*
 * Builds SVG-style path pieces on a cairo context. PGPathEllipticalArc turns the endpoint form of
 * an arc into a centre and an angle span in a unit-circle space. It splits the span into pieces of
 * at most about a quarter turn and emits each one through AppendArcSegment as a single cubic,
 * mapped back by the rotation and radii. PGPathRoundedRectangle walks the four corners, using
 * those arcs for rounded ones, and PGPathRoundedRect first moves the rectangle into device space
 * so that its corners stay circular. PGMatrixScaleFactors supplies the singular values behind
 * PGUserToDeviceWidth.
 */
#include "graphics/pgpath.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

const double kPi = 3.14159265358979323846;

bool AllFinite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// One cubic piece; exactEnd (when given) replaces the computed end point so that the last piece of an
// arc lands exactly on the requested point.
void AppendArcSegment(cairo_t* cr, double cx, double cy, double angle0, double angle1, double rx, double ry,
                      double rotationDegrees, const double* exactEnd) {
    const double phi = rotationDegrees * kPi / 180.0;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    // b maps unit space back to user space as a rotation by phi times the diagonal of the radii.
    // It is the inverse of the a matrix in PGPathEllipticalArc and has no translation, because
    // whole points, not offsets from the centre, were mapped.
    const double b00 = cosPhi * rx, b01 = -sinPhi * ry, b10 = sinPhi * rx, b11 = cosPhi * ry;
    const double half = (angle1 - angle0) / 2.0;
    const double sinHalf = std::sin(half);
    const double quarter = std::sin(half / 2.0);
    // A zero-length piece has no tangent length to speak of (and would divide 0 by 0).
    const double t = sinHalf == 0.0 ? 0.0 : (8.0 / 3.0) * quarter * quarter / sinHalf;
    // Control points lie along the unit circle's tangent at each end. The cubic starts at the
    // context's current point, so pieces must be appended in order.
    const double q1x = cx + std::cos(angle0) - t * std::sin(angle0);
    const double q1y = cy + std::sin(angle0) + t * std::cos(angle0);
    const double q3x = cx + std::cos(angle1);
    const double q3y = cy + std::sin(angle1);
    const double q2x = q3x + t * std::sin(angle1);
    const double q2y = q3y - t * std::cos(angle1);
    double ex = b00 * q3x + b01 * q3y, ey = b10 * q3x + b11 * q3y;
    if (exactEnd) {
        ex = exactEnd[0];
        ey = exactEnd[1];
    }
    cairo_curve_to(cr, b00 * q1x + b01 * q1y, b10 * q1x + b11 * q1y, b00 * q2x + b01 * q2y,
                   b10 * q2x + b11 * q2y, ex, ey);
}

} // namespace

void PGPathArcSegment(cairo_t* cr, double cx, double cy, double angle0, double angle1, double rx, double ry,
                      double rotationDegrees) {
    if (!cr || !AllFinite({cx, cy, angle0, angle1, rx, ry, rotationDegrees})) return;
    AppendArcSegment(cr, cx, cy, angle0, angle1, rx, ry, rotationDegrees, nullptr);
}

void PGPathEllipticalArc(cairo_t* cr, double rx, double ry, double rotationDegrees, bool largeArc, bool sweep,
                         double x, double y) {
    if (!cr || !AllFinite({rx, ry, rotationDegrees, x, y})) return;
    double x1 = 0.0, y1 = 0.0;
    cairo_get_current_point(cr, &x1, &y1);
    // Equal endpoints describe no arc in SVG, so nothing is appended.
    if (x1 == x && y1 == y) return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // SVG treats an arc without radius as a straight line; the unit-circle mapping below would
    // divide by zero.
    if (rx == 0.0 || ry == 0.0) {
        cairo_line_to(cr, x, y);
        return;
    }
    const double phi = rotationDegrees * kPi / 180.0;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    // This is the rotated half-difference of the endpoints. A lambda above 1 means the ellipse
    // cannot reach both points, and scaling both radii by sqrt(lambda) makes it just wide enough,
    // as SVG prescribes.
    const double dx = (x1 - x) / 2.0, dy = (y1 - y) / 2.0;
    const double x1p = cosPhi * dx + sinPhi * dy;
    const double y1p = cosPhi * dy - sinPhi * dx;
    const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    if (lambda > 1.0) {
        const double k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    }
    // a rotates by -phi and divides by the radii, taking the ellipse to a unit circle; d is the
    // squared distance between the mapped endpoints.
    const double a00 = cosPhi / rx, a01 = sinPhi / rx, a10 = -sinPhi / ry, a11 = cosPhi / ry;
    const double p0x = a00 * x1 + a01 * y1, p0y = a10 * x1 + a11 * y1;
    const double p1x = a00 * x + a01 * y, p1y = a10 * x + a11 * y;
    const double d = (p1x - p0x) * (p1x - p0x) + (p1y - p0y) * (p1y - p0y);
    // On a unit circle through two points, the centre lies on the perpendicular bisector at
    // distance sqrt(1 - d/4), i.e. s times the chord length with s = sqrt(1/d - 1/4). After radius
    // scaling d is about 4, so rounding can make s2 slightly negative. The sign picks which of the
    // two possible centres fits the large-arc and sweep flags.
    double s2 = 1.0 / d - 0.25;
    if (s2 < 0.0) s2 = 0.0;
    double s = std::sqrt(s2);
    if (largeArc == sweep) s = -s;
    const double cx = (p0x + p1x) / 2.0 - s * (p1y - p0y);
    const double cy = (p0y + p1y) / 2.0 + s * (p1x - p0x);
    const double theta0 = std::atan2(p0y - cy, p0x - cx);
    // The span is forced positive for sweep and negative otherwise. Example: from (0, 0) to (2, 0)
    // with radii 1, no rotation, small arc and sweep, lambda is 1, d is 4 and s is 0. That gives
    // centre (1, 0), theta0 pi, and a delta of -pi that becomes pi.
    double delta = std::atan2(p1y - cy, p1x - cx) - theta0;
    if (delta < 0.0 && sweep)
        delta += 2.0 * kPi;
    else if (delta > 0.0 && !sweep)
        delta -= 2.0 * kPi;
    // Radii so small or points so far apart that the unit-circle form underflows or overflows: the
    // arc degenerates into its chord.
    if (!(d > 0.0) || !AllFinite({rx, ry, cx, cy, theta0, delta})) {
        cairo_line_to(cr, x, y);
        return;
    }
    // Pieces span at most about a quarter turn, and the 0.001 keeps an exact quarter turn from
    // rounding up to two pieces. The example above gives ceil(1.9987) = 2. A zero span gives 0 and
    // appends nothing.
    const double pieces = std::ceil(std::fabs(delta / (kPi / 2.0 + 0.001)));
    if (pieces < 1.0) return;
    const int n = static_cast<int>(pieces);
    // The last piece ends exactly on (x, y), so rounding in the back-mapping cannot leave a gap
    // before later path segments.
    const double end[2] = {x, y};
    for (int i = 0; i < n; ++i) {
        AppendArcSegment(cr, cx, cy, theta0 + i * delta / n, theta0 + (i + 1) * delta / n, rx, ry,
                         rotationDegrees, i == n - 1 ? end : nullptr);
    }
}

void PGPathRoundedRectangle(cairo_t* cr, double x, double y, double w, double h, double rx, double ry,
                            bool reverse, unsigned cornerMask) {
    if (!cr) return;
    // Clamping to half the size keeps the two arcs on one side from overlapping.
    if (rx > w / 2.0) rx = w / 2.0;
    if (ry > h / 2.0) ry = h / 2.0;
    // When neither radius is positive, the result is a plain closed rectangle running in the same
    // direction as the rounded outline would.
    if (!(rx > 0.0) && !(ry > 0.0)) {
        cairo_move_to(cr, x, y);
        if (!reverse) {
            cairo_line_to(cr, x + w, y);
            cairo_line_to(cr, x + w, y + h);
            cairo_line_to(cr, x, y + h);
        } else {
            cairo_line_to(cr, x, y + h);
            cairo_line_to(cr, x + w, y + h);
            cairo_line_to(cr, x + w, y);
        }
        cairo_close_path(cr);
        return;
    }
    // One radius positive, the other not (a flat rectangle): that corner turns along a straight line.
    rx = std::max(rx, 0.0);
    ry = std::max(ry, 0.0);
    const bool c1 = (cornerMask & PGCornerTopLeft) != 0;
    const bool c2 = (cornerMask & PGCornerTopRight) != 0;
    const bool c4 = (cornerMask & PGCornerBottomLeft) != 0;
    const bool c8 = (cornerMask & PGCornerBottomRight) != 0;
    // Forward, the outline runs top-left, top-right, bottom-right, bottom-left (clockwise with y
    // pointing down), and reverse runs the other way, so sweep flips with it and each arc bends
    // outward. Each arc joins points rx and ry apart, so lambda is 0.5 and the radii are kept.
    const bool sweep = !reverse;
    auto corner = [&](bool rounded, double cornerX, double cornerY, double inX, double inY, double outX,
                      double outY) {
        if (rounded) {
            cairo_line_to(cr, inX, inY);
            PGPathEllipticalArc(cr, rx, ry, 0.0, false, sweep, outX, outY);
        } else {
            cairo_line_to(cr, cornerX, cornerY);
        }
    };
    if (!reverse) {
        // When the top-left corner is rounded, the path starts where its arc ends, so the final
        // corner call closes back onto the starting point.
        if (c1)
            cairo_move_to(cr, x + rx, y);
        else
            cairo_move_to(cr, x, y);
        corner(c2, x + w, y, x + w - rx, y, x + w, y + ry);
        corner(c8, x + w, y + h, x + w, y + h - ry, x + w - rx, y + h);
        corner(c4, x, y + h, x + rx, y + h, x, y + h - ry);
        corner(c1, x, y, x, y + ry, x + rx, y);
    } else {
        if (c1)
            cairo_move_to(cr, x, y + ry);
        else
            cairo_move_to(cr, x, y);
        corner(c4, x, y + h, x, y + h - ry, x + rx, y + h);
        corner(c8, x + w, y + h, x + w - rx, y + h, x + w, y + h - ry);
        corner(c2, x + w, y, x + w, y + ry, x + w - rx, y);
        corner(c1, x, y, x + rx, y, x, y + ry);
    }
    cairo_close_path(cr);
}

void PGPathRoundedRect(cairo_t* cr, double x, double y, double w, double h, double r, bool reverse,
                       unsigned cornerMask) {
    if (!cr) return;
    if (r > w / 2.0) r = w / 2.0;
    if (r > h / 2.0) r = h / 2.0;
    if (!(r > 0.0)) {
        PGPathRoundedRectangle(cr, x, y, w, h, 0.0, 0.0, reverse, cornerMask);
        return;
    }
    // cairo stores the path in device coordinates, so building it under the identity matrix inside
    // save/restore fixes the radius in device units and leaves the caller's transform as it was.
    cairo_save(cr);
    double dx = x, dy = y;
    cairo_user_to_device(cr, &dx, &dy);
    double dw = w, dh = h;
    cairo_user_to_device_distance(cr, &dw, &dh);
    // The device radius is the mean of the two components of (r, r) mapped as a distance. A scale
    // of 2 by 3 gives (2r, 3r) and a radius of 2.5r, which is then clamped again to the device
    // size.
    double rdx = r, rdy = r;
    cairo_user_to_device_distance(cr, &rdx, &rdy);
    double rd = (rdx + rdy) / 2.0;
    if (rd > dw / 2.0) rd = dw / 2.0;
    if (rd > dh / 2.0) rd = dh / 2.0;
    cairo_identity_matrix(cr);
    PGPathRoundedRectangle(cr, dx, dy, dw, dh, rd, rd, reverse, cornerMask);
    cairo_restore(cr);
}

double PGUserToDeviceWidth(cairo_t* cr, double width) {
    if (!cr) return width;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    double major = 0.0, minor = 0.0;
    PGMatrixScaleFactors(m, &major, &minor);
    return width * (major + minor) / 2.0;
}

void PGMatrixScaleFactors(const cairo_matrix_t& m, double* major, double* minor) {
    // These are the entries of MᵀM for the linear part with columns (xx, yx) and (xy, yy); its
    // eigenvalues are g ± f, and their square roots are the singular values. For a scale of 2 by
    // 3, a is 4, b 9, g 6.5, d -2.5, c 0 and f 2.5, so major is 3 and minor 2, and
    // PGUserToDeviceWidth multiplies by 2.5.
    const double a = m.xx * m.xx + m.yx * m.yx;
    const double b = m.xy * m.xy + m.yy * m.yy;
    const double g = (a + b) / 2.0;
    const double d = (a - b) / 2.0;
    const double c = m.xx * m.xy + m.yx * m.yy;
    const double f = std::hypot(d, c);
    // For a singular matrix g - f is zero in exact arithmetic but may round to a tiny negative value.
    if (major) *major = std::sqrt(g + f);
    if (minor) *minor = std::sqrt(std::max(g - f, 0.0));
}
