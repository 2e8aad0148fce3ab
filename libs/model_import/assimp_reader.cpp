/*
 * Turns a model file into an ImportScene by way of assimp. ReadWithAssimp first finds the reader
 * assimp would pick and runs the guards that fit it, and only then lets assimp parse the file.
 * Adaptor afterwards walks the resulting aiScene and copies materials, meshes and nodes, keeping
 * assimp's index order so that the numbers meshes and nodes refer to stay valid. The logger and
 * the file access hold references to lists owned outside them, so those lists must outlive both.
 * Failures leave as exceptions that carry the path.
 */
#include "assimp_reader.h"

#include <assimp/BaseImporter.h>
#include <assimp/DefaultIOStream.h>
#include <assimp/DefaultIOSystem.h>
#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/Logger.hpp>
#include <assimp/scene.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <stdexcept>

#include "assimp_guards.h"
#include "collada_guard.h"
#include "display_colour.h"
#include "fbx_guard.h"
#include "host_transform.h"
#include "import_files.h"
#include "memory_bound.h"
#include "regular_file.h"

namespace {

// assimp's warnings and errors, collected for the course maker.
class CaptureLogger final : public Assimp::Logger {
public:
    explicit CaptureLogger(std::vector<std::string>& messages) : messages_(messages) {}
    // Accepted but ignored: messages reach the list through OnWarn and OnError, not through
    // attached streams.
    bool attachStream(Assimp::LogStream*, unsigned int) override { return true; }
    bool detachStream(Assimp::LogStream*, unsigned int) override { return true; }

private:
    void OnDebug(const char*) override {}
    void OnVerboseDebug(const char*) override {}
    void OnInfo(const char*) override {}
    // Warnings and errors share one list, in the order they arrive and with nothing to tell them
    // apart.
    void OnWarn(const char* message) override { messages_.push_back(message); }
    void OnError(const char* message) override { messages_.push_back(message); }
    std::vector<std::string>& messages_;
};

// assimp's file access, opening only regular files, without blocking.
class RegularFileStream final : public Assimp::DefaultIOStream {
public:
    // DefaultIOStream's constructor from an open FILE* is protected, so a derived class is needed
    // to reach it. The base class closes the file when the stream is destroyed.
    RegularFileStream(FILE* file, const std::string& name) : DefaultIOStream(file, name) {}
};

class RegularFilesOnly final : public Assimp::DefaultIOSystem {
public:
    explicit RegularFilesOnly(std::vector<std::string>& refused) : refused_(refused) {}

    bool Exists(const char* file) const override {
        struct stat status {};
        // stat follows symbolic links, so a link to a regular file counts as existing, while a
        // directory or a pipe does not.
        return file != nullptr && ::stat(file, &status) == 0 && S_ISREG(status.st_mode);
    }

    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (file == nullptr || mode == nullptr) return nullptr;
        // The importer writes nothing.
        if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr) return nullptr;
        // The flag tells a file that is there but not regular from one that merely failed to open;
        // both give assimp a null stream, but just the former is listed. A file asked for twice is
        // listed twice.
        bool notRegular = false;
        std::FILE* stream = OpenRegularFile(file, &notRegular, PathText::Utf8);
        if (notRegular) refused_.push_back(file);
        return stream == nullptr ? nullptr : new RegularFileStream(stream, file);
    }

private:
    std::vector<std::string>& refused_;
};

using Matrix = geometry::Matrix;

// The initialiser runs down assimp's columns: a2 lands at index 4, and the translation a4, b4, c4
// at indices 12, 13 and 14.
Matrix FromAssimp(const aiMatrix4x4& m) {
    // aiMatrix4x4 is row-major; geometry::Matrix column-major.
    return {m.a1, m.b1, m.c1, m.d1, m.a2, m.b2, m.c2, m.d2, m.a3, m.b3, m.c3, m.d3, m.a4, m.b4, m.c4, m.d4};
}

// Names assimp makes up for a root that a file does not name.
bool MadeUpName(const std::string& name) {
    // The empty test must come first, since front() on an empty string is undefined. The
    // comparisons are case-sensitive.
    return name.empty() || name.front() == '<' || name == "RootNode" || name == "ROOT" || name == "Scene";
}

// Good for one Run, which moves the result out. It keeps a reference to the aiScene, so the
// Importer that owns the scene must stay alive until Run returns.
class Adaptor {
public:
    Adaptor(const std::string& path, const aiScene& scene) : path_(path), scene_(scene) {
        // assimp ties a camera or light to its node by name alone, so the names are gathered here
        // for Node to look up.
        for (unsigned i = 0; i < scene.mNumCameras; ++i) skipped_.insert(scene.mCameras[i]->mName.C_Str());
        for (unsigned i = 0; i < scene.mNumLights; ++i) skipped_.insert(scene.mLights[i]->mName.C_Str());
    }

    ImportScene Run(double unitScale) {
        for (unsigned m = 0; m < scene_.mNumMaterials; ++m) out_.materials.push_back(Material(*scene_.mMaterials[m]));
        for (unsigned m = 0; m < scene_.mNumMeshes; ++m) out_.meshes.push_back(Mesh(*scene_.mMeshes[m]));
        // Dereferenced unchecked: the caller has already refused a scene without a root.
        const aiNode& root = *scene_.mRootNode;
        const std::string name = root.mName.C_Str();
        const bool madeUp = MadeUpName(name) || name == FileName();
        // A root assimp made to gather the file's roots is left out:
        // its children are the model's root and its siblings.
        if (madeUp && root.mNumMeshes == 0 && root.mNumChildren > 0) {
            for (unsigned c = 0; c < root.mNumChildren; ++c) {
                out_.roots.push_back(Node(*root.mChildren[c], 0));
                // The gathering root is dropped, so its transform has to be folded into each child
                // or it would be lost.
                Scale(out_.roots.back(), FromAssimp(root.mTransformation), unitScale);
            }
        } else {
            // A made-up root that carries meshes itself is kept, as leaving it out would lose
            // them. Its own transform is already in the node's matrix, hence the identity as
            // parent.
            out_.roots.push_back(Node(root, 0));
            Scale(out_.roots.back(), IdentityMatrix(), unitScale);
        }
        return std::move(out_);
    }

private:
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // the name.
    std::string FileName() const { return path_.substr(path_.find_last_of("/\\") + 1); }

    // The gathering root's transform and the file's unit, on a root.
    static void Scale(SceneNode& node, const Matrix& parent, double unitScale) {
        if (parent == IdentityMatrix() && unitScale == 1) return;
        Matrix units = IdentityMatrix();
        // Indices 0, 5 and 10 are the diagonal; index 15 stays 1. As the unit stands leftmost in
        // the product it scales translations too: at 0.01 a root moved by 250 ends at 2.5.
        // Children follow through their parents, so scaling the roots is enough.
        for (int i = 0; i < 3; ++i) units[i * 5] = unitScale;
        node.matrix = geometry::Multiply(geometry::Multiply(units, parent), node.matrix);
    }

    SceneMaterial Material(const aiMaterial& material) {
        SceneMaterial out;
        aiString name;
        material.Get(AI_MATKEY_NAME, name);
        out.name = name.C_Str();
        // Get leaves its output alone when the property is missing, so a material without colour
        // or opacity comes out opaque white.
        aiColor4D colour(1, 1, 1, 1);
        float opacity = 1;
        if (material.Get(AI_MATKEY_BASE_COLOR, colour) != AI_SUCCESS) material.Get(AI_MATKEY_COLOR_DIFFUSE, colour);
        if (material.Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS) colour.a *= opacity;
        // Linear factors, as Blender writes and reads them.
        out.colour = {static_cast<float>(DisplayFromLinear(colour.r)), static_cast<float>(DisplayFromLinear(colour.g)),
                      static_cast<float>(DisplayFromLinear(colour.b)), colour.a};
        aiString file;
        if (material.GetTexture(aiTextureType_DIFFUSE, 0, &file) == AI_SUCCESS ||
            material.GetTexture(aiTextureType_BASE_COLOR, 0, &file) == AI_SUCCESS) {
            // The texture is the colour: what a textured material's colour
            // says is the unconnected value Blender writes beside it.
            out.colour[0] = out.colour[1] = out.colour[2] = 1;
            const std::string texture = file.C_Str();
            out.textureShown = texture;
            // An embedded texture ("*N") by the file name it carries.
            if (texture.size() > 1 && texture[0] == '*') {
                // "*3" gives index 3. An index past the texture list, or a texture that carries no
                // file name, keeps the "*3" text as its name.
                const unsigned long index = std::strtoul(texture.c_str() + 1, nullptr, 10);
                if (index < scene_.mNumTextures && scene_.mTextures[index]->mFilename.length > 0) {
                    out.texture = StemOf(scene_.mTextures[index]->mFilename.C_Str());
                } else {
                    out.texture = texture;
                }
            } else {
                out.texture = StemOf(texture);
            }
        }
        return out;
    }

    SceneMesh Mesh(const aiMesh& mesh) {
        SceneMesh out;
        out.name = mesh.mName.C_Str();
        // Checked here so that the stored index is sure to fit the materials Run has already
        // copied.
        if (mesh.mMaterialIndex >= scene_.mNumMaterials) {
            throw std::runtime_error(path_ + ": mesh \"" + out.name + "\" names material " +
                                     std::to_string(mesh.mMaterialIndex) + " of " + std::to_string(scene_.mNumMaterials));
        }
        out.material = static_cast<int>(mesh.mMaterialIndex);
        out.positions.resize(mesh.mNumVertices);
        for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
            out.positions[v] = {mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z};
        }
        if (mesh.mNormals != nullptr) {
            out.normals.resize(mesh.mNumVertices);
            for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
                out.normals[v] = {mesh.mNormals[v].x, mesh.mNormals[v].y, mesh.mNormals[v].z};
            }
        }
        if (const aiVector3D* uvs = mesh.mTextureCoords[0]) {
            out.uvs.resize(mesh.mNumVertices);
            // assimp counts v from the bottom of the image.
            for (unsigned v = 0; v < mesh.mNumVertices; ++v) out.uvs[v] = {uvs[v].x, 1.0f - uvs[v].y};
        }
        // Records only that corner colours exist; their values are not copied.
        out.hasColours = mesh.mColors[0] != nullptr;
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            // Corners of all faces lie end to end, and faceSizes parts them: a triangle and a quad
            // give seven corners and the sizes 3, 4. Faces of fewer than three corners may hold
            // indices that CheckFaceCorners did not check.
            out.corners.insert(out.corners.end(), face.mIndices, face.mIndices + face.mNumIndices);
            out.faceSizes.push_back(face.mNumIndices);
        }
        return out;
    }

    SceneNode Node(const aiNode& node, int depth) {
        const std::string name = node.mName.C_Str();
        // assimp's readers nest no deeper than their files; this bounds
        // the conversion's recursion all the same.
        if (depth > 1000) throw std::runtime_error(path_ + ": its node hierarchy is deeper than 1000 levels");
        SceneNode out;
        out.name = MadeUpName(name) || name == FileName() ? StemOf(path_) : name;
        out.separate = false;
        out.matrix = FromAssimp(node.mTransformation);
        // Looked up under assimp's name, not out.name, which may have been replaced by the file's
        // stem.
        out.cameraOrLight = skipped_.count(name) != 0;
        for (unsigned i = 0; i < node.mNumMeshes; ++i) {
            if (node.mMeshes[i] >= scene_.mNumMeshes) {
                throw std::runtime_error(path_ + ": node \"" + out.name + "\" names mesh " +
                                         std::to_string(node.mMeshes[i]) + " of " + std::to_string(scene_.mNumMeshes));
            }
            out.meshes.push_back(static_cast<int>(node.mMeshes[i]));
        }
        for (unsigned c = 0; c < node.mNumChildren; ++c) out.children.push_back(Node(*node.mChildren[c], depth + 1));
        return out;
    }

    std::string path_;
    const aiScene& scene_;
    ImportScene out_;
    std::set<std::string> skipped_;
};

}  // namespace

ImportScene ReadWithAssimp(const std::string& path, std::vector<std::string>& messages) {
    // Declared before the importer so that it is destroyed after it: the importer owns the file
    // access, which writes into this list.
    std::vector<std::string> notRegular;  // the files assimp asked for that are no regular files
    Assimp::Importer importer;
    importer.SetIOHandler(new RegularFilesOnly(notRegular));
    // With pivots not preserved, the FBX reader folds them into the node transforms instead of
    // adding helper nodes to the hierarchy.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    // Before assimp's messages are gathered: asking its readers which
    // one takes the file is no part of the import.
    const Assimp::BaseImporter* chosen = ChosenReader(importer, path);
    // Also throws when no reader was chosen, so the guards below run for a known reader. They must
    // precede ReadFile, which is where the damaged file would be parsed.
    CheckReaderFitsName(path, importer, chosen);
    const std::optional<std::uint64_t> plyData = CheckPlyHeader(path, importer, chosen);
    if (chosen != nullptr && chosen == importer.GetImporter("fbx")) CheckFbxStructure(path);
    if (chosen != nullptr && chosen == importer.GetImporter("dae")) CheckColladaAccessors(path);
    Assimp::DefaultLogger::set(new CaptureLogger(messages));
    // DefaultLogger owns the logger and is global to the process. Resetting it in a destructor
    // removes it on a throw as well, so no logger is left holding a reference to the caller's
    // list.
    struct Unset {
        ~Unset() { Assimp::DefaultLogger::set(nullptr); }
    } unset;
    // No post-processing flags: faces are not triangulated here, so polygons keep their corner
    // counts. The scene belongs to the importer.
    const aiScene* scene = importer.ReadFile(path, 0);
    for (const std::string& file : notRegular) messages.push_back("\"" + file + "\" is not a regular file; it is read as missing");
    if (scene == nullptr || scene->mRootNode == nullptr) {
        // assimp catches every exception of its readers and keeps it.
        if (importer.GetException()) {
            try {
                std::rethrow_exception(importer.GetException());
            } catch (const std::bad_alloc&) {
                // Running out of memory is reported as such; other exceptions fall through to the
                // general message built from assimp's error text.
                throw OutOfMemory(path);
            } catch (...) {
            }
        }
        std::string why = importer.GetErrorString();
        if (!notRegular.empty()) why += " (\"" + notRegular.front() + "\" is not a regular file)";
        throw std::runtime_error(path + ": the importer cannot read it: " + why);
    }
    // Must come before the conversion, which copies corner indices without looking at them.
    CheckFaceCorners(path, *scene, plyData);
    // FBX gives its unit in centimetres: Blender's default file says 1 and
    // scales its roots by 100, so a model is as tall as Blender shows it in
    // metres at a hundredth.
    double unitScale = 1;
    if (scene->mMetaData != nullptr && LowerExtension(path) == ".fbx") {
        double factor = 0;
        float single = 0;
        // Metadata's Get fails when the stored type differs, so the factor is tried as a double
        // and then as a float. A factor of 100 gives 1 and 2.54 gives 0.0254; a missing, zero or
        // negative one leaves the scale at 1.
        if (scene->mMetaData->Get("UnitScaleFactor", factor) && factor > 0) {
            unitScale = factor / 100;
        } else if (scene->mMetaData->Get("UnitScaleFactor", single) && single > 0) {
            unitScale = double{single} / 100;
        }
    }
    return Adaptor(path, *scene).Run(unitScale);
}
