/*
 * Generates simple solids and appends their vertices and triangles to a mesh. AddShape chooses a
 * recipe by kind and runs it on a Builder, whose recipes work in local coordinates with y up.
 * Vertex adds the shape's position and uv scale, and Triangle applies the inside flag, so the
 * recipes need not repeat either. Round walls come from Revolve and flat round faces from Disc.
 * Indices start from the mesh's current size, so several shapes can share one mesh.
 */
#include "shapes.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

constexpr float kTau = 2 * std::numbers::pi_v<float>;

// Holds references to the caller's mesh and shape, so it must not outlive the AddShape call that
// makes it.
struct Builder {
    MeshSource& mesh;
    const ShapeSpec& shape;

    uint32_t Vertex(float x, float y, float z, float u, float v) {
        mesh.positions.push_back({shape.at[0] + x, shape.at[1] + y, shape.at[2] + z});
        mesh.uvs.push_back({u * shape.uvScale, v * shape.uvScale});
        return static_cast<uint32_t>(mesh.positions.size() - 1);
    }
    // a, b, c counter-clockwise seen from the front.
    void Triangle(uint32_t a, uint32_t b, uint32_t c) {
        // Swapping two corners reverses the winding and so turns the face to the other side.
        if (shape.inside) {
            mesh.triangles.push_back({a, c, b});
        } else {
            mesh.triangles.push_back({a, b, c});
        }
    }
    // Split along a-c. The corners must follow the outline in order, or the two halves would
    // overlap.
    void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        Triangle(a, b, c);
        Triangle(a, c, d);
    }

    // Rows of vertices around the vertical axis, `rows[i](t)` giving (radius, y)
    // at the row's height, joined into bands.
    template <typename Profile>
    void Revolve(int rows, Profile profile) {
        // Fewer than three segments enclose no area.
        const int segments = shape.segments < 3 ? 3 : shape.segments;
        const uint32_t first = static_cast<uint32_t>(mesh.positions.size());
        for (int row = 0; row <= rows; ++row) {
            // One vertex more than there are segments: the last lies where the first does but has
            // u = 1 instead of 0. Sharing them would squeeze the whole texture backwards into the
            // last segment.
            for (int s = 0; s <= segments; ++s) {
                const float angle = kTau * static_cast<float>(s) / static_cast<float>(segments);
                const auto [radius, y] = profile(row, angle);
                // The minus on z makes growing angles run counter-clockwise seen from above, which
                // the winding in Quad below and in Disc relies on.
                Vertex(radius * std::cos(angle), y, -radius * std::sin(angle),
                       static_cast<float>(s) / static_cast<float>(segments),
                       1.0f - static_cast<float>(row) / static_cast<float>(rows));
            }
        }
        const uint32_t stride = static_cast<uint32_t>(segments + 1);
        for (int row = 0; row < rows; ++row) {
            for (int s = 0; s < segments; ++s) {
                const uint32_t a = first + static_cast<uint32_t>(row) * stride + static_cast<uint32_t>(s);
                // Faces outwards only if the profile's rows go upwards. Where a row has radius 0,
                // as at a cone's tip, one of the two triangles has no area.
                Quad(a, a + 1, a + 1 + stride, a + stride);
            }
        }
    }

    void Disc(float y, float outer, float inner, bool up) {
        const int segments = shape.segments < 3 ? 3 : shape.segments;
        const uint32_t first = static_cast<uint32_t>(mesh.positions.size());
        for (int s = 0; s <= segments; ++s) {
            const float angle = kTau * static_cast<float>(s) / static_cast<float>(segments);
            const float c = std::cos(angle), n = std::sin(angle);
            // Outer and inner vertices alternate, so segment s starts at first + 2s. The uvs lay
            // the disc flat on the image: with outer 2 and inner 1, the inner vertex at angle 0
            // has u = 0.75.
            Vertex(outer * c, y, -outer * n, 0.5f + 0.5f * c, 0.5f + 0.5f * n);
            Vertex(inner * c, y, -inner * n, 0.5f + 0.5f * c * inner / outer, 0.5f + 0.5f * n * inner / outer);
        }
        for (int s = 0; s < segments; ++s) {
            const uint32_t a = first + static_cast<uint32_t>(s) * 2;
            if (up) {
                // Outer edge forwards, then inner edge back, is counter-clockwise from above. With
                // inner 0 the second triangle shrinks to nothing.
                Quad(a, a + 2, a + 3, a + 1);
            } else {
                Quad(a, a + 1, a + 3, a + 2);
            }
        }
    }

    void Box() {
        // Centred in x and z, but standing on y = 0.
        const float x = shape.size[0] / 2, h = shape.size[1], z = shape.size[2] / 2;
        const float corners[8][3] = {{-x, 0, -z}, {x, 0, -z}, {x, 0, z}, {-x, 0, z},
                                     {-x, h, -z}, {x, h, -z}, {x, h, z}, {-x, h, z}};
        // Each face's corners counter-clockwise seen from outside.
        const int faces[6][4] = {{3, 2, 6, 7}, {1, 0, 4, 5}, {2, 1, 5, 6},
                                 {0, 3, 7, 4}, {7, 6, 5, 4}, {0, 1, 2, 3}};
        const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (const auto& face : faces) {
            uint32_t v[4];
            for (int k = 0; k < 4; ++k) {
                const float* c = corners[face[k]];
                // Corners are not shared between faces, giving 24 vertices rather than 8, because
                // each face needs its own uvs.
                v[k] = Vertex(c[0], c[1], c[2], uv[k][0], uv[k][1]);
            }
            Quad(v[0], v[1], v[2], v[3]);
        }
    }

    void Pyramid() {
        const float x = shape.size[0] / 2, h = shape.size[1], z = shape.size[2] / 2;
        const float base[4][2] = {{-x, z}, {x, z}, {x, -z}, {-x, -z}};
        for (int k = 0; k < 4; ++k) {
            const float* a = base[k];
            const float* b = base[(k + 1) % 4];
            // C++ does not fix the order in which these Vertex calls run, so the numbering may
            // vary; each call returns its own index, so the triangle is the same.
            Triangle(Vertex(a[0], 0, a[1], 0, 1), Vertex(b[0], 0, b[1], 1, 1), Vertex(0, h, 0, 0.5f, 0));
        }
        Quad(Vertex(-x, 0, -z, 0, 0), Vertex(x, 0, -z, 1, 0), Vertex(x, 0, z, 1, 1), Vertex(-x, 0, z, 0, 1));
    }
};

}  // namespace

// AddShape puts this text in its error, so it must be kept in step with the kinds tested there.
const char* ShapeKinds() { return "box, pyramid, cylinder, cone, dome, sphere, disc or hills"; }

void AddShape(MeshSource& mesh, const ShapeSpec& shape) {
    Builder b{mesh, shape};
    const float r = shape.radius;
    // At least one, because the row fraction is divided by it.
    const int rings = shape.rings < 1 ? 1 : shape.rings;
    if (shape.kind == "box") {
        b.Box();
    } else if (shape.kind == "pyramid") {
        b.Pyramid();
    } else if (shape.kind == "cylinder") {
        b.Revolve(1, [&](int row, float) { return std::pair{r, row == 0 ? 0.0f : shape.height}; });
        if (shape.caps) {
            b.Disc(shape.height, r, 0, true);
            b.Disc(0, r, 0, false);
        }
    } else if (shape.kind == "cone") {
        b.Revolve(1, [&](int row, float) { return std::pair{row == 0 ? r : 0.0f, row == 0 ? 0.0f : shape.height}; });
        b.Disc(0, r, 0, false);
    } else if (shape.kind == "dome" || shape.kind == "sphere") {
        const bool sphere = shape.kind == "sphere";
        // A sphere ignores the height; a dome without a positive one is a half sphere.
        const float height = shape.height > 0 && !sphere ? shape.height : r;
        b.Revolve(rings, [&](int row, float) {
            const float t = static_cast<float>(row) / static_cast<float>(rings);
            // A sphere sweeps from -90 to 90 degrees, a dome from 0 to 90. A sphere of radius 1
            // with 4 rings has row 1 at -45 degrees: radius 0.707, y = 1 - 0.707 = 0.293. Adding r
            // puts its lowest point at y = 0.
            const float polar = sphere ? std::numbers::pi_v<float> * (t - 0.5f) : std::numbers::pi_v<float> / 2 * t;
            return std::pair{r * std::cos(polar), (sphere ? r : 0.0f) + height * std::sin(polar)};
        });
    } else if (shape.kind == "disc") {
        b.Disc(0, r, shape.inner, !shape.inside);
    } else if (shape.kind == "hills") {
        b.Revolve(1, [&](int row, float angle) {
            // Over a full turn the sine's argument covers count times pi, giving one hump per
            // count: 5 gives five hilltops. The top edge stays between 0.3 and 1 times the height.
            const float wave = std::fabs(std::sin(angle * static_cast<float>(shape.count) / 2));
            return std::pair{r, row == 0 ? 0.0f : shape.height * (0.3f + 0.7f * wave)};
        });
    } else {
        throw std::runtime_error("unknown shape \"" + shape.kind + "\"; expected " + ShapeKinds());
    }
}
