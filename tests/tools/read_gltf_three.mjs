// Reads glTF files with three.js's GLTFLoader, as a page would, and prints
// one JSON line per file: its triangles and bounds, or the loader's error.
//   node read_gltf_three.mjs FILE...
import { readFileSync } from "node:fs";
import * as THREE from "three";
import { GLTFLoader } from "three/addons/loaders/GLTFLoader.js";

// three's FileLoader reports progress with the browser's ProgressEvent, which
// node lacks; it fetches a .gltf file's data URIs as a page would.
globalThis.ProgressEvent ??= class ProgressEvent extends Event {
  constructor(type, init = {}) {
    super(type);
    Object.assign(this, init);
  }
};

const loader = new GLTFLoader();
for (const path of process.argv.slice(2)) {
  const bytes = readFileSync(path);
  const data = path.endsWith(".gltf") ? bytes.toString("utf8") : bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
  try {
    const gltf = await new Promise((resolve, reject) => loader.parse(data, "", resolve, reject));
    let triangles = 0;
    gltf.scene.updateMatrixWorld(true);
    gltf.scene.traverse((object) => {
      if (!object.isMesh) return;
      const geometry = object.geometry;
      triangles += (geometry.index ? geometry.index.count : geometry.attributes.position.count) / 3;
    });
    const box = new THREE.Box3().setFromObject(gltf.scene);
    console.log(JSON.stringify({ path, triangles, min: box.min.toArray(), max: box.max.toArray() }));
  } catch (error) {
    console.log(JSON.stringify({ path, error: String(error && error.message || error) }));
  }
}
