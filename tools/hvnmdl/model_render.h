// `hvnmdl render`: a picture of a model file's whole hierarchy.
#pragma once

#include <string>

// Exit status: 0 written, 1 the model or the picture failed, 2 a bad option.
// `view`: front, side, top, iso or YAW,PITCH in degrees; `size`: WxH.
int RenderModelFile(const std::string& in, const std::string& out, const std::string& size, const std::string& view,
                    std::string textureSet, bool wireframe);
