/*
 * Opens Mesa's OSMesa library at most once per process and draws through the table of functions
 * taken from it. LoadGl hands out that table, and Canvas, Text and DrawMesh make their OpenGL
 * calls through it. Canvas owns the drawing context and the pixels the context draws into: Begin
 * has to succeed before anything is drawn, and Finish ends the context before it writes the pixels
 * out. Text and DrawMesh set up no projection or lights, so they depend on the state the caller
 * has left.
 */
#include "opengl.h"

#include <dlfcn.h>

#include <cmath>
#include <vector>

#include "png_writer.h"
#include "stb_parts.h"

#ifdef __SANITIZE_ADDRESS__
// Mesa keeps the records of every buffer it has drawn into until the library
// is unloaded, which a process never does: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }
// LeakSanitizer would otherwise list the suppressions it matched when the process ends.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace render {

uint32_t TextureColour(uint16_t texture) {
    // Hues a golden angle apart: neighbouring indices differ clearly.
    const double h = std::fmod(texture * 0.6180339887498949, 1.0) * 6;
    // Saturation and brightness are fixed, so only the hue tells textures apart. Index 0 has h =
    // 0, sector 0 and gives 0xF26161; index 1 has h = 3.708, sector 3 and gives 0x618BF2.
    const double s = 0.6, v = 0.95;
    const int sector = static_cast<int>(h) % 6;
    const double f = h - std::floor(h), p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    const double rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    auto byte = [](double c) { return static_cast<uint32_t>(std::lround(c * 255)); };
    return byte(rgb[sector][0]) << 16 | byte(rgb[sector][1]) << 8 | byte(rgb[sector][2]);
}

Canvas::~Canvas() {
    if (context_ != nullptr) gl_->OSMesaDestroyContext(context_);
}

bool Canvas::Begin(const Gl& gl, int width, int height, std::string& error) {
    gl_ = &gl;
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    context_ = gl.OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    // OSMesa draws straight into pixels_, so the vector must keep its size and place until Finish.
    // If only the second call fails, context_ is already set and the destructor frees it.
    if (context_ == nullptr || !gl.OSMesaMakeCurrent(context_, pixels_.data(), GL_UNSIGNED_BYTE, width, height)) {
        error = "OSMesa cannot make a drawing context";
        return false;
    }
    return true;
}

bool Canvas::Finish(const std::string& path, std::string& error, const std::string& title) {
    gl_->glFinish();
    gl_->OSMesaDestroyContext(context_);
    // Cleared so that the destructor does not destroy the context a second time.
    context_ = nullptr;
    return WritePng(path, width_, height_, pixels_.data(), error, title);
}

const Gl* LoadGl(std::string& error) {
    static Gl gl;
    static std::string failure;
    // The outcome of the first attempt is kept, failure included: later calls return the same
    // table or the same message without trying the library again.
    static bool tried = false;
    if (!tried) {
        tried = true;
        void* library = dlopen("libOSMesa.so.8", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) library = dlopen("libOSMesa.so", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            failure = "Mesa's OSMesa library (libosmesa6) is not installed";
        } else {
            bool all = true;
// The lookup stands left of `&& all`, so every name is looked up even after one was missing.
#define RENDER_LOAD(name) all = (gl.name = reinterpret_cast<decltype(gl.name)>(dlsym(library, #name))) != nullptr && all;
            RENDER_GL_FUNCTIONS(RENDER_LOAD)
            RENDER_LOAD(OSMesaCreateContextExt) RENDER_LOAD(OSMesaMakeCurrent) RENDER_LOAD(OSMesaDestroyContext)
#undef RENDER_LOAD
            gl.loaded = all;
            if (!all) failure = "Mesa's OSMesa library lacks an entry point";
        }
    }
    error = failure;
    return gl.loaded ? &gl : nullptr;
}

void Text(const Gl& gl, float x, float y, const std::string& text, Rgba colour, float scale) {
    static char buffer[60000];
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    // The font writes four vertices of 16 bytes for each quad, so the buffer holds 937 quads;
    // longer text is cut off there.
    const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer, sizeof buffer);
    gl.glPushMatrix();
    gl.glTranslated(x, y, 0);
    gl.glScaled(scale, scale, 1);
    gl.glColor4ub(colour.r, colour.g, colour.b, colour.a);
    gl.glBegin(GL_QUADS);
    for (int i = 0; i < quads * 4; ++i) {
        // Each vertex starts with its x and y as floats; the colour stored behind them is not
        // used, since glColor4ub has set one for the whole text.
        const float* vertex = reinterpret_cast<const float*>(buffer + 16 * i);
        gl.glVertex2f(vertex[0], vertex[1]);
    }
    gl.glEnd();
    gl.glPopMatrix();
}

namespace {

Rgba Multiply(uint32_t argb, uint32_t rgb) {
    // Scales each channel as a fraction of 255, rounding down: 255 leaves the other factor as it
    // is, 128 with 128 gives 64. Alpha comes from the first colour alone.
    auto channel = [](uint32_t a, uint32_t b) { return static_cast<uint8_t>((a & 0xFF) * (b & 0xFF) / 255); };
    return {channel(argb >> 16, rgb >> 16), channel(argb >> 8, rgb >> 8), channel(argb, rgb),
            static_cast<uint8_t>(argb >> 24)};
}

geometry::Vec3 Cross(const geometry::Vec3& a, const geometry::Vec3& b, const geometry::Vec3& c) {
    // The normal is not of unit length, so the caller must have GL_NORMALIZE enabled.
    const double u[3] = {double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
    const double v[3] = {double{c[0]} - a[0], double{c[1]} - a[1], double{c[2]} - a[2]};
    return {static_cast<float>(u[1] * v[2] - u[2] * v[1]), static_cast<float>(u[2] * v[0] - u[0] * v[2]),
            static_cast<float>(u[0] * v[1] - u[1] * v[0])};
}

}  // namespace

void DrawMesh(const Gl& gl, const geometry::Mesh& mesh, const geometry::Matrix& transform, const uint32_t* tint) {
    uint32_t textureTint = 0xFFFFFF;
    if (mesh.texture != geometry::kUntextured) textureTint = TextureColour(mesh.texture);
    const bool flat = mesh.normals.empty();
    // A mirroring transform turns the triangles' winding on screen: their
    // front is then the clockwise side, or two-sided lighting lights the
    // inside.
    const double* m = transform.data();
    // The determinant of the upper 3x3 part, stored by columns; below zero means mirroring. The
    // modelview already in place is not looked at, so it must not mirror.
    const double det = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
                       m[8] * (m[1] * m[6] - m[5] * m[2]);
    gl.glFrontFace(det < 0 ? GL_CW : GL_CCW);
    gl.glPushMatrix();
    gl.glMultMatrixd(transform.data());
    gl.glBegin(GL_TRIANGLES);
    for (const auto& triangle : mesh.triangles) {
        if (flat) {
            const geometry::Vec3 n =
                Cross(mesh.positions[triangle[0]], mesh.positions[triangle[1]], mesh.positions[triangle[2]]);
            gl.glNormal3f(n[0], n[1], n[2]);
        }
        for (uint32_t corner : triangle) {
            Rgba c = tint != nullptr ? Multiply(*tint, 0xFFFFFF) : Multiply(mesh.colour, textureTint);
            if (tint == nullptr && !mesh.colours.empty()) {
                const Rgba k = Multiply(mesh.colours[corner], 0xFFFFFF);
                c = {static_cast<uint8_t>(c.r * k.r / 255), static_cast<uint8_t>(c.g * k.g / 255),
                     static_cast<uint8_t>(c.b * k.b / 255), static_cast<uint8_t>(c.a * k.a / 255)};
            }
            gl.glColor4ub(c.r, c.g, c.b, mesh.translucent ? c.a : 255);
            if (!flat) gl.glNormal3f(mesh.normals[corner][0], mesh.normals[corner][1], mesh.normals[corner][2]);
            const geometry::Vec3& p = mesh.positions[corner];
            gl.glVertex3f(p[0], p[1], p[2]);
        }
    }
    gl.glEnd();
    gl.glPopMatrix();
    // Put back for what is drawn next without DrawMesh, such as the marker boxes.
    gl.glFrontFace(GL_CCW);
}

double NiceLength(double most) {
    // Written as a negation so that NaN also gives 1.
    if (!(most > 0)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(most)));
    // Tried from the largest down: 70 has power 10 and gives 50, while 130 has power 100 and gives
    // 100.
    for (double step : {5.0, 2.0, 1.0}) {
        if (step * power <= most) return step * power;
    }
    return power;
}

}  // namespace render
