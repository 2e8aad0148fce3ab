/*
 * Draws a set of meshes into one PNG with an orthographic camera that frames them by itself.
 * RenderPng first measures the transformed triangles, then opens the library and a canvas, sets
 * camera and lights, and draws opaque meshes, translucent meshes and axes in the model's space. It
 * then switches to pixel coordinates for the scale bar, title and texture legend. The OpenGL state
 * carries over from step to step, so each stage has to undo what the next must not inherit.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "opengl.h"

namespace render {

bool RenderPng(const std::vector<Draw>& draws, const Options& options, const std::string& path, std::string& error) {
    const int width = options.width, height = options.height;
    if (width < 16 || height < 16 || width > 8192 || height > 8192) {
        error = "expected a picture size from 16x16 to 8192x8192";
        return false;
    }
    // Only corners that triangles use count, so stray positions do not widen the frame. This comes
    // before the library is opened, so an empty model fails without it.
    geometry::Bounds bounds;
    for (const Draw& draw : draws) {
        for (const auto& triangle : draw.mesh->triangles) {
            for (uint32_t corner : triangle) bounds.Add(geometry::Transform(draw.transform, draw.mesh->positions[corner]));
        }
    }
    if (bounds.empty) {
        error = "nothing to draw: the model has no triangles";
        return false;
    }
    const Gl* gl = LoadGl(error);
    if (gl == nullptr) return false;
    Canvas canvas;
    if (!canvas.Begin(*gl, width, height, error)) return false;

    // Framing: the shorter side of the picture spans 2.2 times the radius of
    // the sphere round the bounds, centred on the bounds' centre.
    double centre[3], radius = 0;
    // radius first gathers the squared diagonal of the bounds and is then halved: a 6 x 8 x 0 box
    // gives 100, then 5. The floor of 1e-3 keeps the projection from having no size when all
    // corners coincide.
    for (int i = 0; i < 3; ++i) {
        centre[i] = (double{bounds.min[i]} + bounds.max[i]) / 2;
        radius += (double{bounds.max[i]} - bounds.min[i]) * (double{bounds.max[i]} - bounds.min[i]);
    }
    radius = std::max(std::sqrt(radius) / 2, 1e-3);
    const double aspect = static_cast<double>(width) / height;
    // At 800x600 the half height is 1.1 radii and the half width 1.47; at 600x800 the two swap.
    const double halfHeight = 1.1 * radius * (aspect >= 1 ? 1 : 1 / aspect);
    const double halfWidth = halfHeight * aspect;

    gl->glViewport(0, 0, width, height);
    gl->glClearColor(0.16f, 0.17f, 0.19f, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
    gl->glOrtho(-halfWidth, halfWidth, -halfHeight, halfHeight, -4 * radius, 4 * radius);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    // A light from the upper left, fixed to the camera.
    const float light[4] = {-0.4f, 0.6f, 1.0f, 0};
    const float white[4] = {0.65f, 0.65f, 0.65f, 1}, ambient[4] = {0.35f, 0.35f, 0.35f, 1};
    // OpenGL transforms a light's position by the modelview of the moment. It is still the
    // identity here; set after the rotations below, the light would turn with the model.
    gl->glLightfv(GL_LIGHT0, GL_POSITION, light);
    gl->glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    gl->glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    gl->glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    // The last call acts on the points first: the centre moves to the origin, then yaw turns the
    // model, then pitch tips it.
    gl->glRotated(options.pitch, 1, 0, 0);
    gl->glRotated(-options.yaw, 0, 1, 0);
    gl->glTranslated(-centre[0], -centre[1], -centre[2]);
    gl->glEnable(GL_DEPTH_TEST);
    gl->glEnable(GL_LIGHTING);
    gl->glEnable(GL_LIGHT0);
    // Needed because face normals are not of unit length and transforms may scale normals.
    gl->glEnable(GL_NORMALIZE);
    gl->glEnable(GL_COLOR_MATERIAL);
    gl->glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    gl->glShadeModel(GL_SMOOTH);
    if (options.wireframe) gl->glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);

    std::set<uint16_t> textures;
    for (int pass = 0; pass < 2; ++pass) {
        const bool translucent = pass == 1;
        if (translucent) {
            gl->glEnable(GL_BLEND);
            gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            // Translucent meshes are still hidden by opaque ones in front, but do not hide each
            // other. They blend in the order of `draws`, not by distance.
            gl->glDepthMask(GL_FALSE);
        }
        for (const Draw& draw : draws) {
            const geometry::Mesh& mesh = *draw.mesh;
            if (mesh.translucent != translucent) continue;
            if (mesh.texture != geometry::kUntextured) textures.insert(mesh.texture);
            DrawMesh(*gl, mesh, draw.transform, nullptr);
        }
    }
    gl->glDepthMask(GL_TRUE);
    gl->glDisable(GL_BLEND);
    // Without this, a wireframe picture would have its text and legend squares drawn as outlines.
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    // Axes at the origin: x red, y green, z blue.
    gl->glDisable(GL_LIGHTING);
    gl->glLineWidth(2);
    gl->glBegin(GL_LINES);
    const double axis = radius * 0.6;
    const Rgba axisColours[3] = {{230, 60, 60, 255}, {60, 200, 60, 255}, {70, 110, 240, 255}};
    for (int i = 0; i < 3; ++i) {
        gl->glColor4ub(axisColours[i].r, axisColours[i].g, axisColours[i].b, 255);
        gl->glVertex3f(0, 0, 0);
        gl->glVertex3f(i == 0 ? static_cast<float>(axis) : 0, i == 1 ? static_cast<float>(axis) : 0,
                       i == 2 ? static_cast<float>(axis) : 0);
    }
    gl->glEnd();

    // Overlays in pixels, y down: scale bar, legend, title.
    gl->glDisable(GL_DEPTH_TEST);
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
    gl->glOrtho(0, width, height, 0, -1, 1);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    // The bar is at most a quarter of the picture's width. With radius 100 at 800x600 a pixel is
    // 0.367 units, a quarter is 73.3 units, and the bar is 50 units or 136 pixels long.
    const double unitsPerPixel = 2 * halfWidth / width;
    const double bar = NiceLength(unitsPerPixel * width / 4);
    const float barPixels = static_cast<float>(bar / unitsPerPixel);
    const Rgba light_grey{225, 225, 225, 255};
    gl->glColor4ub(light_grey.r, light_grey.g, light_grey.b, 255);
    gl->glBegin(GL_LINES);
    const float y = static_cast<float>(height - 16);
    gl->glVertex2f(16, y);
    gl->glVertex2f(16 + barPixels, y);
    gl->glVertex2f(16, y - 6);
    gl->glVertex2f(16, y + 1);
    gl->glVertex2f(16 + barPixels, y - 6);
    gl->glVertex2f(16 + barPixels, y + 1);
    gl->glEnd();
    char label[64];
    std::snprintf(label, sizeof label, "%g units", bar);
    Text(*gl, 20, y - 22, label, light_grey);
    float row = 12;
    if (!options.title.empty()) {
        Text(*gl, 12, row, options.title, light_grey);
        row += 22;
    }
    // The set holds each index once and in ascending order, which fixes the order of the legend.
    for (uint16_t texture : textures) {
        const uint32_t c = TextureColour(texture);
        gl->glColor4ub(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 255);
        gl->glBegin(GL_QUADS);
        gl->glVertex2f(12, row);
        gl->glVertex2f(26, row);
        gl->glVertex2f(26, row + 14);
        gl->glVertex2f(12, row + 14);
        gl->glEnd();
        std::string text = "texture " + std::to_string(texture);
        // The list of names may be shorter than the highest index; such textures show their number
        // alone.
        if (texture < options.textureNames.size() && !options.textureNames[texture].empty()) {
            text += " " + options.textureNames[texture];
        }
        Text(*gl, 32, row, text, light_grey);
        row += 20;
    }
    return canvas.Finish(path, error);
}

}  // namespace render
