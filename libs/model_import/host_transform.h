// A node's transform in the host's terms: position, three angles in the
// host's unit (65536 a turn, applied x, then y, then z) and scale.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "geometry.h"

struct HostTransform {
    geometry::Vec3 position{0, 0, 0};
    std::array<int32_t, 3> rotation{0, 0, 0};
    geometry::Vec3 scale{1, 1, 1};
    // How far the angles turn from the file's rotation, in degrees: 0 when
    // they hold it exactly, up to the tolerance when rounded to whole units.
    double roundedBy = 0;
};

// The default tolerance: half a host unit on each of the three angles.
inline constexpr double kDefaultRotationTolerance = 3 * 0.5 * 360.0 / 65536.0;

// The transform of `m` (column-major) with angles off by at most
// `toleranceDegrees`; `hint`, angles the file names for the node, is taken
// where it holds the rotation.  Empty when no angles are that near or the
// matrix shears (or has a zero scale): the caller bakes it into vertices.
std::optional<HostTransform> HostTransformOf(const geometry::Matrix& m, const std::array<int32_t, 3>* hint,
                                             double toleranceDegrees);

geometry::Matrix IdentityMatrix();
double Determinant3(const geometry::Matrix& m);
// The linear part's inverse transpose up to a positive factor: what turns
// normals, which are normalised afterwards.
geometry::Matrix NormalMatrix(const geometry::Matrix& m);
// T * R * S of a translation, a unit quaternion (x, y, z, w) and a scale.
geometry::Matrix ComposeMatrix(const geometry::Vec3& t, const std::array<double, 4>& q, const geometry::Vec3& s);
