/*
 * Draws meshes off-screen with Mesa's OSMesa library and saves the picture as a PNG. RenderPng
 * measures the transformed triangles, fits an orthographic camera round them, draws opaque then
 * translucent meshes, adds axes, scale bar, title and texture legend, and hands the pixels to
 * WritePng. The GL calls go through a table of function pointers that LoadGl fills on first use.
 * That table and the text buffer are static and shared between calls, so calls must not overlap.
 * Drawing relies on GL state set by earlier steps, which makes the order of the steps matter.
 */
#include "render.h"

#include <GL/gl.h>
#include <GL/osmesa.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "stb_parts.h"

#ifdef __SANITIZE_ADDRESS__
// Mesa keeps the records of every buffer it has drawn into until the library
// is unloaded, which a process never does: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }
// Keeps LeakSanitizer from printing the list of matched suppressions into the program's output.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace render {

namespace {

// Mesa's entry points, taken from the library when the first picture is
// made: a program that makes none never loads it.
struct Gl {
// One list serves both the declarations and the loading, so a GL function added here gets both.
// The OSMesa functions are declared and loaded by name instead and need both places edited.
#define GL_FUNCTIONS(X)                                                                                            \
    X(glViewport) X(glClearColor) X(glClear) X(glEnable) X(glDisable) X(glMatrixMode) X(glLoadIdentity) X(glOrtho) \
    X(glRotated) X(glTranslated) X(glScaled) X(glMultMatrixd) X(glBegin) X(glEnd) X(glVertex3f) X(glVertex2f)     \
    X(glNormal3f) X(glColor4ub) X(glLightfv) X(glLightModeli) X(glLightModelfv) X(glColorMaterial) X(glBlendFunc)  \
    X(glDepthMask) X(glPolygonMode) X(glLineWidth) X(glFinish) X(glShadeModel) X(glPushMatrix) X(glPopMatrix)
// The type comes from the GL headers; the leading :: is needed because the member has the same
// name as the function.
#define DECLARE(name) decltype(&::name) name = nullptr;
    GL_FUNCTIONS(DECLARE)
#undef DECLARE
    decltype(&::OSMesaCreateContextExt) OSMesaCreateContextExt = nullptr;
    decltype(&::OSMesaMakeCurrent) OSMesaMakeCurrent = nullptr;
    decltype(&::OSMesaDestroyContext) OSMesaDestroyContext = nullptr;
    // True only when all entry points were found; LoadGl hands out no table otherwise.
    bool loaded = false;
};

// Tries the library once per process and remembers the outcome, a failure included. On success
// `error` is cleared. The library is never closed, so the pointers stay valid.
const Gl* LoadGl(std::string& error) {
    static Gl gl;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // The versioned name is what the runtime package installs; the plain name is the second
        // try.
        void* library = dlopen("libOSMesa.so.8", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) library = dlopen("libOSMesa.so", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            failure = "Mesa's OSMesa library (libosmesa6) is not installed";
        } else {
            bool all = true;
// The lookup stands left of the &&, so it runs even after a miss, and one miss keeps `all` false
// to the end.
#define LOAD(name) all = (gl.name = reinterpret_cast<decltype(gl.name)>(dlsym(library, #name))) != nullptr && all;
            GL_FUNCTIONS(LOAD)
            LOAD(OSMesaCreateContextExt) LOAD(OSMesaMakeCurrent) LOAD(OSMesaDestroyContext)
#undef LOAD
            gl.loaded = all;
            if (!all) failure = "Mesa's OSMesa library lacks an entry point";
        }
    }
    error = failure;
    return gl.loaded ? &gl : nullptr;
}

struct Rgba {
    uint8_t r, g, b, a;
};

// Scales the colour channels and passes alpha through. 0x80FF8040 with 0x808080 gives red
// 255*128/255 = 128, green 64, blue 32 and alpha 128. An `rgb` of 0xFFFFFF changes nothing and
// merely unpacks the colour.
Rgba Multiply(uint32_t argb, uint32_t rgb) {
    auto channel = [](uint32_t a, uint32_t b) { return static_cast<uint8_t>((a & 0xFF) * (b & 0xFF) / 255); };
    return {channel(argb >> 16, rgb >> 16), channel(argb >> 8, rgb >> 8), channel(argb, rgb),
            static_cast<uint8_t>(argb >> 24)};
}

// The face normal of triangle a, b, c, not of unit length: (0,0,0), (1,0,0), (0,1,0) gives
// (0,0,1), pointing to the side from which the corners run counter-clockwise. A triangle without
// area gives zero.
geometry::Vec3 Cross(const geometry::Vec3& a, const geometry::Vec3& b, const geometry::Vec3& c) {
    const double u[3] = {double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
    const double v[3] = {double{c[0]} - a[0], double{c[1]} - a[1], double{c[2]} - a[2]};
    return {static_cast<float>(u[1] * v[2] - u[2] * v[1]), static_cast<float>(u[2] * v[0] - u[0] * v[2]),
            static_cast<float>(u[0] * v[1] - u[1] * v[0])};
}

// The largest of 1, 2, 5 times a power of ten at most `most`.
double NiceLength(double most) {
    // Written as a negation so that NaN is caught too; the logarithm below needs a positive
    // number.
    if (!(most > 0)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(most)));
    // Tried from the largest down: for 37 the power is 10, 50 is too long and 20 fits. For 0.7 the
    // power is 0.1 and 0.5 fits.
    for (double step : {5.0, 2.0, 1.0}) {
        if (step * power <= most) return step * power;
    }
    return power;
}

// Expects the pixel projection with lighting off. The static buffer takes 937 quads of 64 bytes;
// stb_easy_font drops what does not fit.
void Text(const Gl& gl, float x, float y, const std::string& text, Rgba colour) {
    static char buffer[60000];
    // stb_easy_font takes a writable, zero-terminated string, hence the copy.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer, sizeof buffer);
    gl.glPushMatrix();
    // GL applies the later call first: glyphs are doubled in size about their own origin, then
    // moved, so x and y stay in picture pixels.
    gl.glTranslated(x, y, 0);
    gl.glScaled(2, 2, 1);
    gl.glColor4ub(colour.r, colour.g, colour.b, colour.a);
    gl.glBegin(GL_QUADS);
    for (int i = 0; i < quads * 4; ++i) {
        // A vertex takes 16 bytes: three floats and a four-byte colour. Only x and y are used; the
        // colour comes from glColor4ub.
        const float* vertex = reinterpret_cast<const float*>(buffer + 16 * i);
        gl.glVertex2f(vertex[0], vertex[1]);
    }
    gl.glEnd();
    gl.glPopMatrix();
}

}  // namespace

// Depends on the index alone, so the mesh and its legend entry get the same colour without sharing
// a table.
uint32_t TextureColour(uint16_t texture) {
    // Hues a golden angle apart: neighbouring indices differ clearly.
    const double h = std::fmod(texture * 0.6180339887498949, 1.0) * 6;
    // Fixed saturation and brightness keep the channels between 0.38 and 0.95. Texture 0 has hue 0
    // and gives 242, 97, 97.
    const double s = 0.6, v = 0.95;
    const int sector = static_cast<int>(h) % 6;
    const double f = h - std::floor(h), p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    const double rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    auto byte = [](double c) { return static_cast<uint32_t>(std::lround(c * 255)); };
    return byte(rgb[sector][0]) << 16 | byte(rgb[sector][1]) << 8 | byte(rgb[sector][2]);
}

// Each draw needs a mesh whose triangle corners are valid indexes into `positions`, and into
// `normals` and `colours` where those are not empty. Size and bounds are checked before Mesa is
// loaded, so bad input fails without it.
bool RenderPng(const std::vector<Draw>& draws, const Options& options, const std::string& path, std::string& error) {
    const int width = options.width, height = options.height;
    // At the upper limit the pixel buffer takes 8192*8192*4 bytes, 256 MiB.
    if (width < 16 || height < 16 || width > 8192 || height > 8192) {
        error = "expected a picture size from 16x16 to 8192x8192";
        return false;
    }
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
    // The cast makes the product a size_t from the start. Mesa draws straight into this buffer, so
    // it must not be resized and must outlive the context.
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    // 24 bits of depth, no stencil or accumulation buffer. Rows come bottom first, the order
    // WritePng expects.
    OSMesaContext context = gl->OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (context == nullptr || !gl->OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, width, height)) {
        if (context != nullptr) gl->OSMesaDestroyContext(context);
        error = "OSMesa cannot make a drawing context";
        return false;
    }

    // Framing: the shorter side of the picture spans 2.2 times the radius of
    // the sphere round the bounds, centred on the bounds' centre.
    double centre[3], radius = 0;
    for (int i = 0; i < 3; ++i) {
        centre[i] = (double{bounds.min[i]} + bounds.max[i]) / 2;
        radius += (double{bounds.max[i]} - bounds.min[i]) * (double{bounds.max[i]} - bounds.min[i]);
    }
    // Half the box's diagonal: a 2 by 3 by 6 box sums to 49 and gives 3.5. The lower bound keeps
    // the projection from collapsing when all corners coincide.
    radius = std::max(std::sqrt(radius) / 2, 1e-3);
    const double aspect = static_cast<double>(width) / height;
    // For radius 10, a 200x100 picture gets half sizes 22 by 11 and a 100x200 one 11 by 22, so the
    // shorter side decides.
    const double halfHeight = 1.1 * radius * (aspect >= 1 ? 1 : 1 / aspect);
    const double halfWidth = halfHeight * aspect;

    gl->glViewport(0, 0, width, height);
    gl->glClearColor(0.16f, 0.17f, 0.19f, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
    // The model lies within one radius of the centre at any angle, so a depth of four radii either
    // way does not clip it.
    gl->glOrtho(-halfWidth, halfWidth, -halfHeight, halfHeight, -4 * radius, 4 * radius);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    // A light from the upper left, fixed to the camera.
    const float light[4] = {-0.4f, 0.6f, 1.0f, 0};
    // The two add up to 1, so a surface facing the light shows its full colour and one turned away
    // keeps 35 percent.
    const float white[4] = {0.65f, 0.65f, 0.65f, 1}, ambient[4] = {0.35f, 0.35f, 0.35f, 1};
    // GL transforms the position by the current modelview matrix, so this has to come before the
    // rotations; after them the light would turn with the model.
    gl->glLightfv(GL_LIGHT0, GL_POSITION, light);
    gl->glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    gl->glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    // Lights back faces with the reversed normal, so inward-facing triangles are not left in
    // ambient light alone.
    gl->glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    // Takes effect in reverse: the model is moved to the centre, turned about y, then tilted about
    // x.
    gl->glRotated(options.pitch, 1, 0, 0);
    gl->glRotated(-options.yaw, 0, 1, 0);
    gl->glTranslated(-centre[0], -centre[1], -centre[2]);
    gl->glEnable(GL_DEPTH_TEST);
    gl->glEnable(GL_LIGHTING);
    gl->glEnable(GL_LIGHT0);
    // Needed because Cross returns normals of any length and a draw's transform may scale them.
    gl->glEnable(GL_NORMALIZE);
    gl->glEnable(GL_COLOR_MATERIAL);
    gl->glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    gl->glShadeModel(GL_SMOOTH);
    if (options.wireframe) gl->glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);

    // Sorted and without repeats, so the legend lists a texture once however many meshes use it.
    std::set<uint16_t> textures;
    // Opaque meshes go first to fill the depth buffer. Translucent ones are then tested against it
    // but do not write to it, so they cannot hide one another; they blend in the order of `draws`.
    for (int pass = 0; pass < 2; ++pass) {
        const bool translucent = pass == 1;
        if (translucent) {
            gl->glEnable(GL_BLEND);
            gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            gl->glDepthMask(GL_FALSE);
        }
        for (const Draw& draw : draws) {
            const geometry::Mesh& mesh = *draw.mesh;
            if (mesh.translucent != translucent) continue;
            uint32_t tint = 0xFFFFFF;
            if (mesh.texture != geometry::kUntextured) {
                tint = TextureColour(mesh.texture);
                textures.insert(mesh.texture);
            }
            gl->glPushMatrix();
            gl->glMultMatrixd(draw.transform.data());
            gl->glBegin(GL_TRIANGLES);
            for (const auto& triangle : mesh.triangles) {
                // Without stored normals the triangle gets one face normal for its three corners.
                // It is computed before the transform, which GL applies to normals as well.
                const bool flat = mesh.normals.empty();
                if (flat) {
                    const geometry::Vec3 n = Cross(mesh.positions[triangle[0]], mesh.positions[triangle[1]],
                                                   mesh.positions[triangle[2]]);
                    gl->glNormal3f(n[0], n[1], n[2]);
                }
                for (uint32_t corner : triangle) {
                    Rgba c = Multiply(mesh.colour, tint);
                    if (!mesh.colours.empty()) {
                        const Rgba k = Multiply(mesh.colours[corner], 0xFFFFFF);
                        // Vertex colour multiplies the tinted mesh colour, alpha included: 200
                        // with 128 gives 200*128/255 = 100.
                        c = {static_cast<uint8_t>(c.r * k.r / 255), static_cast<uint8_t>(c.g * k.g / 255),
                             static_cast<uint8_t>(c.b * k.b / 255), static_cast<uint8_t>(c.a * k.a / 255)};
                    }
                    gl->glColor4ub(c.r, c.g, c.b, translucent ? c.a : 255);
                    if (!flat) gl->glNormal3f(mesh.normals[corner][0], mesh.normals[corner][1], mesh.normals[corner][2]);
                    const geometry::Vec3& p = mesh.positions[corner];
                    gl->glVertex3f(p[0], p[1], p[2]);
                }
            }
            gl->glEnd();
            gl->glPopMatrix();
        }
    }
    gl->glDepthMask(GL_TRUE);
    gl->glDisable(GL_BLEND);
    // Undoes the wireframe mode; otherwise the text and the legend's squares would be drawn as
    // outlines.
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    // Axes at the origin: x red, y green, z blue.
    gl->glDisable(GL_LIGHTING);
    gl->glLineWidth(2);
    gl->glBegin(GL_LINES);
    // Sized by the model but placed at the world origin. The depth test is still on, so the model
    // can cover the axes.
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
    // Top and bottom are swapped to make y run down from the upper edge, one unit per pixel.
    gl->glOrtho(0, width, height, 0, -1, 1);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    // An orthographic view has one scale at every depth, so the bar holds for the whole model.
    // With half width 22 and 200 pixels a pixel is 0.22 units; a quarter of the width is 11,
    // rounded down to 10, drawn about 45 pixels long.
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
    // The y position of the next overlay line, moved down by title and legend entries; without a
    // title the legend starts at the top.
    float row = 12;
    if (!options.title.empty()) {
        Text(*gl, 12, row, options.title, light_grey);
        row += 22;
    }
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
        // The list of names may be shorter than the index or hold empty names; such a texture
        // shows its number alone.
        if (texture < options.textureNames.size() && !options.textureNames[texture].empty()) {
            text += " " + options.textureNames[texture];
        }
        Text(*gl, 32, row, text, light_grey);
        row += 20;
    }
    // Waits until drawing has reached `pixels`, which is read after the context is gone.
    gl->glFinish();
    gl->OSMesaDestroyContext(context);

    const bool written = WritePng(path, width, height, pixels.data());
    if (!written) error = path + ": cannot be written";
    return written;
}

}  // namespace render
