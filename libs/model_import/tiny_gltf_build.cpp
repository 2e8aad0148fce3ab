// tinygltf's code, built once, without its image and file-system parts (the
// target's definitions say so): the importer names images and reads files
// through its own callbacks.
// Its writer uses file streams without including them.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#include "tiny_gltf.h"
