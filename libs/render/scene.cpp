/*
 * Draws a scene of meshes and labelled markers into a PNG, seen either by a perspective camera or
 * straight down. RenderScenePng checks the size, opens the library and a canvas, and hands over to
 * DrawCamera or DrawTop. Both set projection and view, then the lights, then draw grid and meshes,
 * and last switch to pixel coordinates for labels and title. That switch replaces the OpenGL
 * matrices, so the marker positions in the picture are worked out here from the same view.
 * TopViewRegion gives the mapping from ground to pixels that DrawTop uses for both its projection
 * and its markers.
 */
#include "scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "opengl.h"

namespace render {

namespace {

using geometry::Matrix;
using geometry::Vec3;

constexpr Rgba kLabelColour{235, 235, 235, 255};
// The least height in pixels a marker's box must have in the camera picture to get a label.
constexpr double kLabelledMarkerPixels = 14;
constexpr Rgba kGridRgba{70, 76, 84, 255};
// Splits the 0xRRGGBB colour into its bytes.
constexpr Rgba kMarkerRgba{static_cast<uint8_t>(kMarkerColour >> 16), static_cast<uint8_t>(kMarkerColour >> 8),
                           static_cast<uint8_t>(kMarkerColour), 255};

// Text at twice the font's size in a picture 1024 wide, smaller in a smaller one.
float TextScale(int width) { return std::clamp(width / 512.0f, 1.0f, 2.0f); }

double Radians(double degrees) { return degrees * std::numbers::pi / 180; }

// The view of the race camera: from the eye along +z, pitched down, or at
// the target; the eye's axes as the rows of the matrix.
Matrix CameraView(const SceneOptions& options) {
    const double pitch = Radians(options.pitch);
    // A pitch of 30 looks along (0, -0.5, 0.866). This direction stands when there is no target,
    // when the target is the eye itself, or when its distance is not finite.
    double forward[3] = {0, -std::sin(pitch), std::cos(pitch)};
    double right[3] = {-1, 0, 0};  // looking along +z with y up, +x lies to the left
    if (options.target) {
        double toward[3];
        for (int axis = 0; axis < 3; ++axis) toward[axis] = (*options.target)[axis] - options.eye[axis];
        const double length = std::hypot(toward[0], toward[1], toward[2]);
        // Right is forward x up; straight up or down keeps the +z view's right.
        const double side = std::hypot(toward[0], toward[2]);
        if (length > 0 && std::isfinite(length)) {
            for (int axis = 0; axis < 3; ++axis) forward[axis] = toward[axis] / length;
            // The limit is relative to the distance, so that it works at any scale. Below it the
            // division would blow up rounding noise into an arbitrary right; looking straight down
            // with the right kept from above, up becomes +z.
            if (side > 1e-9 * length) {
                right[0] = -toward[2] / side;
                right[2] = toward[0] / side;
            }
        }
    }
    // Up is right x forward. Both are unit vectors at right angles, so it needs no scaling.
    const double up[3] = {right[1] * forward[2] - right[2] * forward[1], right[2] * forward[0] - right[0] * forward[2],
                          right[0] * forward[1] - right[1] * forward[0]};
    Matrix view = geometry::Identity();
    const double* rows[3] = {right, up, forward};
    for (int row = 0; row < 3; ++row) {
        const double sign = row == 2 ? -1 : 1;  // the eye looks down its own -z
        double offset = 0;
        for (int column = 0; column < 3; ++column) {
            // Matrices are stored by columns, so element (row, column) is at column * 4 + row. The
            // last column is minus the rotated eye, which moves the eye to the origin.
            view[column * 4 + row] = sign * rows[row][column];
            offset += sign * rows[row][column] * options.eye[column];
        }
        view[12 + row] = -offset;
    }
    return view;
}

Matrix Perspective(double fieldOfView, double aspect, double nearest, double farthest) {
    // The field of view is the vertical one, in degrees: 90 gives f = 1, so a point as high above
    // the axis as it is far away lands on the top edge.
    const double f = 1 / std::tan(Radians(fieldOfView) / 2);
    Matrix m{};
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (farthest + nearest) / (nearest - farthest);
    // Makes the fourth clip coordinate the distance in front of the eye, which Project tests and
    // divides by.
    m[11] = -1;
    m[14] = 2 * farthest * nearest / (nearest - farthest);
    return m;
}

// Where a point lands in the picture, in pixels from the top left; false
// behind the camera.
bool Project(const Matrix& viewProjection, const Vec3& point, int width, int height, double& x, double& y) {
    double clip[4];
    for (int row = 0; row < 4; ++row) {
        clip[row] = viewProjection[row] * point[0] + viewProjection[4 + row] * point[1] +
                    viewProjection[8 + row] * point[2] + viewProjection[12 + row];
    }
    // Has to come before the divisions: a point behind the eye would otherwise land mirrored in
    // the picture, and one level with it would divide by zero.
    if (clip[3] <= 1e-6) return false;
    // From -1..1 to pixels, with y turned over: 0.5 in a picture 640 wide gives x = 480. Points
    // outside the picture still return true, with coordinates beyond its edges.
    x = (clip[0] / clip[3] + 1) / 2 * width;
    y = (1 - clip[1] / clip[3]) / 2 * height;
    return true;
}

// Call this once the view is loaded: OpenGL transforms the sun's direction by the current
// modelview, and that is what ties it to the world and not to the camera.
void Lights(const Gl& gl) {
    // The sun high over the course's left, fixed in the world.
    const float sun[4] = {0.35f, 1.0f, -0.45f, 0};
    // Diffuse and ambient add up to 1, so a surface facing the sun shows its own colour at full
    // strength.
    const float diffuse[4] = {0.6f, 0.6f, 0.6f, 1}, ambient[4] = {0.4f, 0.4f, 0.4f, 1};
    gl.glLightfv(GL_LIGHT0, GL_POSITION, sun);
    gl.glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    gl.glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    gl.glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    gl.glEnable(GL_LIGHTING);
    gl.glEnable(GL_LIGHT0);
    gl.glEnable(GL_NORMALIZE);
    gl.glEnable(GL_COLOR_MATERIAL);
    gl.glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    gl.glShadeModel(GL_SMOOTH);
}

// Opaque meshes, then translucent ones blended over them.
void DrawMeshes(const Gl& gl, const std::vector<SceneDraw>& draws, bool background) {
    for (const bool translucent : {false, true}) {
        if (translucent) {
            gl.glEnable(GL_BLEND);
            gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            // Translucent meshes are tested against the depth of opaque ones but leave none
            // themselves, so they do not hide each other; they blend in the order of `draws`.
            gl.glDepthMask(GL_FALSE);
        }
        for (const SceneDraw& draw : draws) {
            if (draw.background != background || draw.mesh->translucent != translucent) continue;
            DrawMesh(gl, *draw.mesh, draw.transform, draw.tinted ? &draw.tint : nullptr);
        }
    }
    // Also needed by DrawCamera's clear between background and objects: glClear leaves the depth
    // buffer alone while the depth mask is off.
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
}

// An upright box standing on the marker's position.
void MarkerBox(const Gl& gl, const Vec3& at) {
    const double w = kMarkerWidth / 2, h = kMarkerHeight;
    const double x0 = at[0] - w, x1 = at[0] + w, y0 = at[1], y1 = at[1] + h, z0 = at[2] - w, z1 = at[2] + w;
    const double corners[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                                  {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    // Corners 0 to 3 lie at z0 and 4 to 7 at z1. Each face runs counter-clockwise seen from
    // outside; two-sided lighting flips the normal of a face wound the other way and would light
    // it wrongly.
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}, {3, 7, 6, 2}, {0, 1, 5, 4}};
    const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    gl.glColor4ub(kMarkerRgba.r, kMarkerRgba.g, kMarkerRgba.b, 255);
    gl.glBegin(GL_QUADS);
    for (int face = 0; face < 6; ++face) {
        gl.glNormal3f(normals[face][0], normals[face][1], normals[face][2]);
        for (int corner : faces[face]) gl.glVertex3d(corners[corner][0], corners[corner][1], corners[corner][2]);
    }
    gl.glEnd();
}

// Lines on the ground (y 0) every `step` units over [x0, x1] x [z0, z1]:
// the host's road is not here, so they give the picture its floor.  Each
// line is placed from a whole count of steps, so that the loops end for any
// float (far away a step no longer changes a coordinate); a region of
// infinities or NaN, or of more lines than a picture can show, has none.
void GroundGrid(const Gl& gl, double step, double x0, double x1, double z0, double z1) {
    constexpr double kMostLines = 1000;
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(z0) ||
        !std::isfinite(z1)) {
        return;
    }
    // Only whole multiples of step inside the range get a line: -2990 to 3010 by 50 runs from -59
    // to 60, which is 120 lines.
    const double firstX = std::ceil(x0 / step), lastX = std::floor(x1 / step);
    const double firstZ = std::ceil(z0 / step), lastZ = std::floor(z1 / step);
    // Comes before the conversions to int, which could not hold a huge count. The negated form
    // also turns away a NaN, as when both quotients overflow to infinity.
    if (!(lastX - firstX < kMostLines) || !(lastZ - firstZ < kMostLines)) return;
    const int linesX = lastX < firstX ? 0 : static_cast<int>(lastX - firstX) + 1;
    const int linesZ = lastZ < firstZ ? 0 : static_cast<int>(lastZ - firstZ) + 1;
    // Lines have no normals, so with lighting on their shade would depend on whichever normal was
    // set last. It is switched on again for the meshes that follow.
    gl.glDisable(GL_LIGHTING);
    gl.glColor4ub(kGridRgba.r, kGridRgba.g, kGridRgba.b, 255);
    gl.glLineWidth(1);
    gl.glBegin(GL_LINES);
    for (int line = 0; line < linesX; ++line) {
        const double x = (firstX + line) * step;
        gl.glVertex3d(x, 0, z0);
        gl.glVertex3d(x, 0, z1);
    }
    for (int line = 0; line < linesZ; ++line) {
        const double z = (firstZ + line) * step;
        gl.glVertex3d(x0, 0, z);
        gl.glVertex3d(x1, 0, z);
    }
    gl.glEnd();
    gl.glEnable(GL_LIGHTING);
}

// One unit becomes one pixel, with y down from the top left. Lighting, depth test and the view's
// matrices are not put back, so everything in the scene's space has to be drawn before this.
void PixelOverlay(const Gl& gl, int width, int height) {
    gl.glDisable(GL_LIGHTING);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    gl.glOrtho(0, width, height, 0, -1, 1);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
}

void Square(const Gl& gl, double x, double y, double side, Rgba colour) {
    gl.glColor4ub(colour.r, colour.g, colour.b, colour.a);
    gl.glBegin(GL_QUADS);
    const float x0 = static_cast<float>(x - side / 2), y0 = static_cast<float>(y - side / 2);
    const float x1 = static_cast<float>(x0 + side), y1 = static_cast<float>(y0 + side);
    gl.glVertex2f(x0, y0);
    gl.glVertex2f(x1, y0);
    gl.glVertex2f(x1, y1);
    gl.glVertex2f(x0, y1);
    gl.glEnd();
}

void ScaleBar(const Gl& gl, int height, double unitsPerPixel, int width) {
    // At most a quarter of the picture's width: 0.5 units a pixel at 800 wide allows 100 units,
    // which makes a bar of 200 pixels.
    const double bar = NiceLength(unitsPerPixel * width / 4);
    const float pixels = static_cast<float>(bar / unitsPerPixel);
    const float y = static_cast<float>(height - 16);
    gl.glColor4ub(kLabelColour.r, kLabelColour.g, kLabelColour.b, 255);
    gl.glLineWidth(2);
    gl.glBegin(GL_LINES);
    gl.glVertex2f(16, y);
    gl.glVertex2f(16 + pixels, y);
    gl.glVertex2f(16, y - 6);
    gl.glVertex2f(16, y + 1);
    gl.glVertex2f(16 + pixels, y - 6);
    gl.glVertex2f(16 + pixels, y + 1);
    gl.glEnd();
    char label[64];
    std::snprintf(label, sizeof label, "%g units", bar);
    Text(gl, 20, y - 11 * TextScale(width), label, kLabelColour, TextScale(width));
}

void Title(const Gl& gl, const std::string& title, int width) {
    if (!title.empty()) Text(gl, 12, 12, title, kLabelColour, TextScale(width));
}

void DrawCamera(const Gl& gl, const std::vector<SceneDraw>& draws, const std::vector<Marker>& markers,
                const SceneOptions& options) {
    const Matrix view = CameraView(options);
    const Matrix projection =
        Perspective(options.fieldOfView, static_cast<double>(options.width) / options.height, 1, 100000);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadMatrixd(projection.data());
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadMatrixd(view.data());
    Lights(gl);
    gl.glEnable(GL_DEPTH_TEST);
    // The background first, then the objects over it: the host draws the
    // sky and scenery behind whatever stands on the course.
    DrawMeshes(gl, draws, true);
    constexpr double kGridStep = 50, kGridReach = 3000;
    // The grid goes along with the eye, but its lines stay on multiples of 50 in the world, so
    // they do not slide when the eye moves.
    GroundGrid(gl, kGridStep, options.eye[0] - kGridReach, options.eye[0] + kGridReach, options.eye[2] - kGridReach,
               options.eye[2] + kGridReach);
    // Forgets the depth of background and grid, so that neither can cover an object, even where it
    // is nearer to the eye.
    gl.glClear(GL_DEPTH_BUFFER_BIT);
    DrawMeshes(gl, draws, false);
    for (const Marker& marker : markers) MarkerBox(gl, marker.position);

    const Matrix viewProjection = geometry::Multiply(projection, view);
    PixelOverlay(gl, options.width, options.height);
    for (const Marker& marker : markers) {
        // The label hangs on the top of the box; top and base together give the height of the box
        // in the picture.
        const Vec3 top{marker.position[0], static_cast<float>(marker.position[1] + kMarkerHeight), marker.position[2]};
        double x = 0, y = 0, baseX = 0, baseY = 0;
        if (!Project(viewProjection, top, options.width, options.height, x, y)) continue;
        if (!Project(viewProjection, marker.position, options.width, options.height, baseX, baseY)) continue;
        // Far markers stay unlabelled: their labels would pile up at the horizon.
        if (baseY - y < kLabelledMarkerPixels) continue;
        // A label starts near x and runs to the right, so one that begins up to 200 pixels left of
        // the picture may still reach into it.
        if (x < -200 || x > options.width || y < 0 || y > options.height + 20) continue;
        Text(gl, static_cast<float>(x) - 10, static_cast<float>(y) - 18, marker.label, kLabelColour, 0.75f * TextScale(options.width));
    }
    Title(gl, options.title, options.width);
}

void DrawTop(const Gl& gl, const std::vector<SceneDraw>& draws, const std::vector<Marker>& markers,
             const SceneOptions& options) {
    const TopRegion region = TopViewRegion(draws, markers, options.width, options.height);
    // Starting from 0 and 1 keeps the ground at y 0 within the depth range, even when all meshes
    // float above it or there are none.
    double lowest = 0, highest = 1;
    for (const SceneDraw& draw : draws) {
        if (draw.background) continue;
        for (const Vec3& p : draw.mesh->positions) {
            const double y = geometry::Transform(draw.transform, p)[1];
            lowest = std::min(lowest, y);
            highest = std::max(highest, y);
        }
    }
    // Looking straight down: x to the right, z downwards, y towards the eye.
    Matrix view{};
    view[0] = 1;    // x -> eye x
    view[9] = -1;   // z -> eye y (z grows downwards)
    view[6] = 1;    // y -> eye z
    // The eye is 10 above the highest point, and the depth range of the projection below leaves 10
    // under the lowest: with heights 0 to 30 the eye is at 40, the ground 40 away and the far
    // limit at 50.
    view[14] = -(highest + 10);
    view[15] = 1;
    const double right = region.left + region.unitsPerPixel * options.width;
    const double bottom = region.top + region.unitsPerPixel * options.height;
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    // Eye y is minus z, so the region's top and bottom go in negated; the smaller z ends up at the
    // top of the picture.
    gl.glOrtho(region.left, right, -bottom, -region.top, 0, highest - lowest + 20);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadMatrixd(view.data());
    Lights(gl);
    // Drawn before the depth test is enabled, so the grid writes no depth and meshes cover it even
    // where they lie below y 0. A region 600 units wide allows 75 and gets a line every 50.
    GroundGrid(gl, NiceLength(region.unitsPerPixel * options.width / 8), region.left, right, region.top, bottom);
    gl.glEnable(GL_DEPTH_TEST);
    DrawMeshes(gl, draws, false);

    PixelOverlay(gl, options.width, options.height);
    for (const Marker& marker : markers) {
        // The inverse of the region's mapping: with left at -100 and 0.5 units a pixel, a marker
        // at x 50 lands on pixel 300. Height plays no part, and markers lie over whatever stands
        // above them.
        const double x = (marker.position[0] - region.left) / region.unitsPerPixel;
        const double y = (marker.position[2] - region.top) / region.unitsPerPixel;
        Square(gl, x, y, kMarkerPixels, kMarkerRgba);
        Text(gl, static_cast<float>(x + kMarkerPixels), static_cast<float>(y - 7), marker.label, kLabelColour, 0.75f * TextScale(options.width));
    }
    ScaleBar(gl, options.height, region.unitsPerPixel, options.width);
    Title(gl, options.title, options.width);
}

}  // namespace

// Markers count as well as meshes, so no marker falls outside. Background meshes do not, as
// DrawTop leaves them out and they would only shrink the rest.
TopRegion TopViewRegion(const std::vector<SceneDraw>& draws, const std::vector<Marker>& markers, int width,
                        int height) {
    geometry::Bounds bounds;
    for (const Marker& marker : markers) bounds.Add(marker.position);
    for (const SceneDraw& draw : draws) {
        if (draw.background) continue;
        for (const auto& triangle : draw.mesh->triangles) {
            for (uint32_t corner : triangle) bounds.Add(geometry::Transform(draw.transform, draw.mesh->positions[corner]));
        }
    }
    // With nothing to show, the region is centred on the origin and the margin alone gives it a
    // size.
    if (bounds.empty) bounds.Add({0, 0, 0});
    const double spanX = double{bounds.max[0]} - bounds.min[0], spanZ = double{bounds.max[2]} - bounds.min[2];
    const double margin = std::max(std::max(spanX, spanZ) / 10, 10.0);
    TopRegion region;
    // The larger of the two scales fits both directions and keeps pixels square. Spans of 300 x
    // 300 have a margin of 30; at 800x600 that is 0.45 against 0.6, so 0.6 is taken and the
    // picture shows 480 x 360 units.
    region.unitsPerPixel = std::max((spanX + 2 * margin) / width, (spanZ + 2 * margin) / height);
    const double centreX = (double{bounds.min[0]} + bounds.max[0]) / 2;
    const double centreZ = (double{bounds.min[2]} + bounds.max[2]) / 2;
    region.left = centreX - region.unitsPerPixel * width / 2;
    region.top = centreZ - region.unitsPerPixel * height / 2;
    return region;
}

bool RenderScenePng(const std::vector<SceneDraw>& draws, const std::vector<Marker>& markers,
                    const SceneOptions& options, const std::string& path, std::string& error) {
    const int width = options.width, height = options.height;
    // Checked before the canvas allocates four bytes for each pixel, and before the height is used
    // as a divisor. An empty scene is no error here: it gives a picture of the grid.
    if (width < 16 || height < 16 || width > 8192 || height > 8192) {
        error = "expected a picture size from 16x16 to 8192x8192";
        return false;
    }
    const Gl* gl = LoadGl(error);
    if (gl == nullptr) return false;
    Canvas canvas;
    if (!canvas.Begin(*gl, width, height, error)) return false;
    gl->glViewport(0, 0, width, height);
    if (options.view == SceneView::Camera) {
        gl->glClearColor(0.16f, 0.17f, 0.19f, 1);
    } else {
        gl->glClearColor(0.20f, 0.24f, 0.20f, 1);
    }
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (options.view == SceneView::Camera) {
        DrawCamera(*gl, draws, markers, options);
    } else {
        DrawTop(*gl, draws, markers, options);
    }
    return canvas.Finish(path, error, options.title);
}

}  // namespace render
