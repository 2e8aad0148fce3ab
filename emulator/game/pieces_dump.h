// The dump's `pieces`, which each race's account also reads for its layout.
#pragma once

#include <nlohmann/json.hpp>

// Per course "1" to "3", who owns its layout, its count and its pieces.
nlohmann::ordered_json DumpPieces();
