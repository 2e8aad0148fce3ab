// Mesa's OSMesa and the OpenGL entry points the pictures use, opened at run
// time; text and sizes shared by the model pictures and the scene pictures.
#pragma once

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <cstdint>
#include <string>
#include <vector>

#include "geometry.h"

namespace render {

// The stable colour of a texture index, as 0xRRGGBB.
uint32_t TextureColour(uint16_t texture);

struct Gl {
#define RENDER_GL_FUNCTIONS(X)                                                                                     \
    X(glViewport) X(glClearColor) X(glClear) X(glEnable) X(glDisable) X(glMatrixMode) X(glLoadIdentity) X(glOrtho) \
    X(glRotated) X(glTranslated) X(glScaled) X(glMultMatrixd) X(glBegin) X(glEnd) X(glVertex3f) X(glVertex2f)     \
    X(glNormal3f) X(glColor4ub) X(glLightfv) X(glLightModeli) X(glLightModelfv) X(glColorMaterial) X(glBlendFunc)  \
    X(glDepthMask) X(glPolygonMode) X(glLineWidth) X(glFinish) X(glShadeModel) X(glPushMatrix) X(glPopMatrix)      \
    X(glLoadMatrixd) X(glVertex3d) X(glFrontFace)
#define RENDER_DECLARE(name) decltype(&::name) name = nullptr;
    RENDER_GL_FUNCTIONS(RENDER_DECLARE)
#undef RENDER_DECLARE
    decltype(&::OSMesaCreateContextExt) OSMesaCreateContextExt = nullptr;
    decltype(&::OSMesaMakeCurrent) OSMesaMakeCurrent = nullptr;
    decltype(&::OSMesaDestroyContext) OSMesaDestroyContext = nullptr;
    bool loaded = false;
};

// Mesa's entry points, taken from the library when the first picture is
// made: a program that makes none never loads it.  Null with the reason.
const Gl* LoadGl(std::string& error);

// An offscreen RGBA picture that the OpenGL calls draw into between Begin and
// Finish; Finish writes it as PNG.  A canvas left unfinished frees its context.
class Canvas {
public:
    Canvas() = default;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas();
    // False with the reason when Mesa cannot make a drawing context.
    bool Begin(const Gl& gl, int width, int height, std::string& error);
    // Waits for the drawing, frees the context and writes the picture.
    bool Finish(const std::string& path, std::string& error, const std::string& title = "");

private:
    const Gl* gl_ = nullptr;
    OSMesaContext context_ = nullptr;
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
};

struct Rgba {
    uint8_t r, g, b, a;
};

// Text in pixels (y down) at `scale` pixels a font unit, stb's easy font.
void Text(const Gl& gl, float x, float y, const std::string& text, Rgba colour, float scale = 2);

// One mesh under `transform` (multiplied onto the current modelview):
// Lambert-lit from its normals (face normals where it has none), its diffuse
// colour times its texture's colour times its corner colours, or the whole
// mesh in `tint` (ARGB) when one is given; alpha only for translucent meshes.
void DrawMesh(const Gl& gl, const geometry::Mesh& mesh, const geometry::Matrix& transform, const uint32_t* tint);

// The largest of 1, 2, 5 times a power of ten at most `most`.
double NiceLength(double most);

}  // namespace render
