// Path and transform helpers over a cairo context: SVG-style elliptical arcs built from cubic
// pieces, rectangles with selectively rounded corners, and the mean scale of a transform. They only
// append to the current path or read the transform; they draw nothing.
#pragma once

#include <cairo.h>

// Corner mask bits of the rounded-rectangle functions.
enum : unsigned {
    PGCornerTopLeft = 1,     // (x, y)
    PGCornerTopRight = 2,    // (x + w, y)
    PGCornerBottomLeft = 4,  // (x, y + h)
    PGCornerBottomRight = 8, // (x + w, y + h)
    PGCornerAll = 15,
};

// Arc from the current point to (x, y) in the SVG 1.1 elliptical-arc form. An end point equal to the
// current point appends nothing; a zero radius appends a straight line (as SVG does); non-finite
// arguments append nothing.
void PGPathEllipticalArc(cairo_t* cr, double rx, double ry, double rotationDegrees, bool largeArc, bool sweep,
                         double x, double y);

// One cubic piece of such an arc, between the unit-circle angles angle0 and angle1 around the unit-space
// centre (cx, cy).
void PGPathArcSegment(cairo_t* cr, double cx, double cy, double angle0, double angle1, double rx, double ry,
                      double rotationDegrees);

// Closed rectangle whose corners in cornerMask are rounded with the radii rx, ry (clamped to half the
// size). reverse runs the outline the other way round.
void PGPathRoundedRectangle(cairo_t* cr, double x, double y, double w, double h, double rx, double ry,
                            bool reverse, unsigned cornerMask);

// Rounded rectangle whose corners are circular in device space, whatever the transform.
void PGPathRoundedRect(cairo_t* cr, double x, double y, double w, double h, double r, bool reverse,
                       unsigned cornerMask);

// width times the mean of the current transform's two scale factors.
double PGUserToDeviceWidth(cairo_t* cr, double width);

// The two singular values of the matrix's linear part; either output may be null. Never NaN for a
// finite matrix (a singular one gives 0 for the minor factor).
void PGMatrixScaleFactors(const cairo_matrix_t& m, double* major, double* minor);
