/*
 * Splits a column-major 4x4 matrix into position, scale and three whole-unit angles, and builds
 * such matrices from their parts. The split measures the column lengths, divides them out and
 * tests that the rest is a rotation before it reads angles from it. Both the hint and the computed
 * angles are turned back into a matrix by geometry::NodeMatrix and compared, so that function
 * decides whether they fit.
 */
#include "host_transform.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using Matrix = geometry::Matrix;

Matrix RotationOf(const std::array<int32_t, 3>& angles) {
    geometry::Node node;
    node.rotation = angles;
    return geometry::NodeMatrix(node);
}

// The angle in degrees of the rotation that takes `a` to `b` (both pure
// rotations, upper 3x3); large for anything that is not a rotation.
double AngleBetween(const Matrix& a, const Matrix& b) {
    double trace = 0;  // of a^T b
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) trace += a[c * 4 + r] * b[c * 4 + r];
    }
    // A turn by t has trace 1 + 2 cos t, so 3 gives 0 degrees and 1 gives 90. Rounding can push
    // the quotient just past 1, where acos would return NaN.
    const double cosine = std::clamp((trace - 1) / 2, -1.0, 1.0);
    return std::acos(cosine) * 180 / std::numbers::pi;
}

int32_t Units(double radians) {
    return static_cast<int32_t>(std::lround(radians * geometry::kAngleUnitsPerTurn / (2 * std::numbers::pi)));
}

bool Orthonormal(const Matrix& r) {
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            double dot = 0;
            for (int k = 0; k < 3; ++k) dot += r[a * 4 + k] * r[b * 4 + k];
            if (std::fabs(dot - (a == b ? 1 : 0)) > 1e-5) return false;
        }
    }
    return true;
}

}  // namespace

Matrix IdentityMatrix() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

double Determinant3(const Matrix& m) {
    return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) + m[8] * (m[1] * m[6] - m[5] * m[2]);
}

Matrix NormalMatrix(const Matrix& m) {
    // The cofactor matrix: the inverse transpose times the determinant.
    Matrix out = IdentityMatrix();
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            const int c1 = (c + 1) % 3, c2 = (c + 2) % 3, r1 = (r + 1) % 3, r2 = (r + 2) % 3;
            // Cyclic indices carry the cofactor's sign, so no alternating minus is needed. Scales
            // 2, 3, 4 give 12, 8, 6, which is 24 times 1/2, 1/3, 1/4.
            out[c * 4 + r] = m[c1 * 4 + r1] * m[c2 * 4 + r2] - m[c2 * 4 + r1] * m[c1 * 4 + r2];
        }
    }
    // A mirror's negative determinant would reverse the normals, so its sign is taken out.
    if (Determinant3(m) < 0) {
        for (int i = 0; i < 12; ++i) out[i] = -out[i];
    }
    return out;
}

Matrix ComposeMatrix(const geometry::Vec3& t, const std::array<double, 4>& q, const geometry::Vec3& s) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    Matrix m = IdentityMatrix();
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
        m[12 + c] = t[c];
    }
    return m;
}

std::optional<HostTransform> HostTransformOf(const Matrix& m, const std::array<int32_t, 3>* hint,
                                             double toleranceDegrees) {
    HostTransform out;
    for (int i = 0; i < 3; ++i) out.position[i] = static_cast<float>(m[12 + i]);
    double scale[3];
    for (int c = 0; c < 3; ++c) {
        scale[c] = std::sqrt(m[c * 4] * m[c * 4] + m[c * 4 + 1] * m[c * 4 + 1] + m[c * 4 + 2] * m[c * 4 + 2]);
        // Written as a negation so that NaN fails too; the division below needs a finite, nonzero
        // length.
        if (!(scale[c] > 0) || !std::isfinite(scale[c])) return std::nullopt;
    }
    // A mirror is a negative x scale.
    if (Determinant3(m) < 0) scale[0] = -scale[0];
    Matrix r = IdentityMatrix();
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row) r[c * 4 + row] = m[c * 4 + row] / scale[c];
    }
    if (!Orthonormal(r)) return std::nullopt;  // a shear
    for (int i = 0; i < 3; ++i) out.scale[i] = static_cast<float>(scale[i]);
    // Many triples give one rotation, so a matching hint is kept rather than replaced by the equal
    // angles worked out below.
    if (hint != nullptr && AngleBetween(RotationOf(*hint), r) <= 1e-3) {
        out.rotation = *hint;
        return out;
    }
    // r = Rz Ry Rx: r[row 2][col 0] = -sin y.
    const double sy = std::clamp(-r[2], -1.0, 1.0);
    const double y = std::asin(sy);
    double x = 0, z = 0;
    // Near y = ±90 degrees cos y vanishes and x and z turn about the same axis, so z stays 0 and x
    // takes the whole turn.
    if (std::fabs(sy) < 0.999999) {
        x = std::atan2(r[6], r[10]);
        z = std::atan2(r[1], r[0]);
    } else {
        x = std::atan2(-r[9], r[5]);
    }
    out.rotation = {Units(x), Units(y), Units(z)};
    const double off = AngleBetween(RotationOf(out.rotation), r);
    // Below this the angles hold the rotation as exactly as floats can.
    constexpr double kExact = 1e-4;
    // An error within kExact passes even at tolerance 0.
    if (off > kExact && off > toleranceDegrees) return std::nullopt;
    out.roundedBy = off > kExact ? off : 0;
    return out;
}
