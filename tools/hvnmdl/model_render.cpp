#include "model_render.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include "assets/model_file.h"
#include "command_line.h"
#include "geometry.h"
#include "render.h"
#include "texture_sets.h"

int RenderModelFile(const std::string& in, const std::string& out, const std::string& size, const std::string& view,
                    std::string textureSet, bool wireframe) {
    render::Options options;
    char end = 0;
    if (std::sscanf(size.c_str(), "%dx%d%c", &options.width, &options.height, &end) != 2) {
        ReportError("hvnmdl render", "--size " + size + ": expected WIDTHxHEIGHT, e.g. 800x600");
        return 2;
    }
    const std::map<std::string, std::pair<double, double>> views = {
        {"front", {0, 0}}, {"side", {90, 0}}, {"top", {0, 90}}, {"iso", {45, 30}}};
    const auto named = views.find(view);
    if (named != views.end()) {
        options.yaw = named->second.first;
        options.pitch = named->second.second;
    } else if (std::sscanf(view.c_str(), "%lf,%lf%c", &options.yaw, &options.pitch, &end) != 2) {
        ReportError("hvnmdl render", "--view " + view + ": expected front, side, top, iso or YAW,PITCH in degrees");
        return 2;
    }
    if (!textureSet.empty() && FindTextureSet(textureSet) == nullptr) {
        ReportError("hvnmdl render", "unknown texture set \"" + textureSet + "\"; the sets are " + TextureSetNames());
        return 2;
    }
    if (textureSet.empty()) textureSet = DefaultTextureSet(in);
    if (const TextureSet* set = FindTextureSet(textureSet)) options.textureNames = TextureNamesOf(*set);
    options.wireframe = wireframe;
    options.title = std::filesystem::path(in).filename().string();

    const ModelFile model(in.c_str());
    if (model.root == nullptr) {
        ReportError("hvnmdl render", in + ": the mod loads no model from this file (hvnmdl check tells why)");
        return 1;
    }
    const geometry::BlockBytes bytes(model.buffers.front().data(), model.buffers.front().size(),
                                     reinterpret_cast<uintptr_t>(model.buffers.front().data()));
    const geometry::Scene scene = geometry::ReadScene(bytes, static_cast<geometry::Format>(model.format),
                                                      reinterpret_cast<uintptr_t>(model.root), geometry::Detail::Full);
    std::vector<render::Draw> draws;
    for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
        if (scene.nodes[i].model == 0) continue;
        for (const geometry::Mesh& mesh : scene.records.at(scene.nodes[i].model).meshes) draws.push_back({scene.world[i], &mesh});
    }
    std::string error;
    if (!render::RenderPng(draws, options, out, error)) {
        ReportError("hvnmdl render", in + ": " + error);
        return 1;
    }
    return 0;
}
