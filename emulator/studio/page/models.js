// The models panel: every model of the mod with its facts, one drawn alone,
// and the upload that replaces a slot's model.
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import * as api from './api.js';
import { paletteColour, textureIndexOf } from './view.js';

export class ModelsPanel {
  constructor(dialog, onReplaced) {
    this.dialog = dialog;
    this.onReplaced = onReplaced;
    this.list = dialog.querySelector('#model-list');
    this.facts = dialog.querySelector('#model-facts');
    this.messages = dialog.querySelector('#upload-messages');
    this.canvas = dialog.querySelector('#model-canvas');
    this.scene = new THREE.Scene();
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x445566, 1.6));
    const sun = new THREE.DirectionalLight(0xffffff, 1.4);
    sun.position.set(-0.5, 1, 0.7);
    this.scene.add(sun);
    this.camera = new THREE.PerspectiveCamera(40, this.canvas.width / this.canvas.height, 0.1, 100000);
    this.loader = new GLTFLoader();
    this.loader.setRequestHeader(api.tokenHeader);
    dialog.querySelector('#upload').addEventListener('submit', (event) => {
      event.preventDefault();
      this.upload(event.target.file.files[0]);
    });
  }

  async open() {
    // The panel's own drawing context, made when it is first needed.
    this.renderer ??= new THREE.WebGLRenderer({ canvas: this.canvas, antialias: true, preserveDrawingBuffer: true });
    if (!this.dialog.open) this.dialog.showModal();
    const { models } = await api.models();
    this.models = models;
    this.list.replaceChildren(...models.map((model) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.textContent = model.slot;
      button.dataset.slot = model.slot;
      button.addEventListener('click', () => this.choose(model.slot));
      item.append(button);
      return item;
    }));
    if (models.length) await this.choose(this.current && models.some((m) => m.slot === this.current) ? this.current : models[0].slot);
  }

  async choose(slot) {
    this.current = slot;
    const model = this.models.find((m) => m.slot === slot);
    for (const button of this.list.querySelectorAll('button')) button.classList.toggle('on', button.dataset.slot === slot);
    const fmt = (v) => (v || []).map((n) => Number(n).toFixed(1)).join(', ');
    const facts = [['Slot', model.slot], ['File', model.file], ['Triangles', model.triangles],
      ['Bounds', `${fmt(model.bounds?.min)} to ${fmt(model.bounds?.max)}`],
      ['Textures', (model.textures || []).join(', ') || 'none']];
    this.facts.replaceChildren(...facts.flatMap(([name, value]) => {
      const dt = document.createElement('dt'), dd = document.createElement('dd');
      dt.textContent = name;
      dd.textContent = String(value);
      return [dt, dd];
    }));
    await this.draw(model);
  }

  async draw(model) {
    for (const child of [...this.scene.children]) if (!child.isLight) this.scene.remove(child);
    if (!model.geometry) return this.renderer.render(this.scene, this.camera);
    // A fresh load: the slot's model may just have been replaced.
    const gltf = await this.loader.loadAsync(`${model.geometry}${model.geometry.includes('?') ? '&' : '?'}t=${Date.now()}`);
    gltf.scene.traverse((node) => {
      if (!node.isMesh) return;
      const index = textureIndexOf(node.material);
      node.material = new THREE.MeshLambertMaterial({
        color: index != null ? paletteColour(index) : 0xcccccc, side: THREE.DoubleSide,
      });
    });
    this.scene.add(gltf.scene);
    const box = new THREE.Box3().setFromObject(gltf.scene);
    const centre = box.getCenter(new THREE.Vector3());
    const size = Math.max(box.getSize(new THREE.Vector3()).length(), 1);
    this.camera.position.copy(centre).add(new THREE.Vector3(0.8, 0.6, -1).normalize().multiplyScalar(size * 1.3));
    this.camera.near = size / 100;
    this.camera.far = size * 10;
    this.camera.updateProjectionMatrix();
    this.camera.lookAt(centre);
    this.renderer.setClearColor(0x1d2430);
    this.renderer.render(this.scene, this.camera);
  }

  async upload(file) {
    if (!file || !this.current) return;
    this.say([`Importing ${file.name} into ${this.current} ...`]);
    try {
      const { warnings } = await api.uploadModel(this.current, file);
      const slot = this.current;
      await this.open();
      this.say([`${slot} replaced by ${file.name}.`, ...(warnings || []).map((w) => `warning: ${w}`)]);
      this.onReplaced?.(slot);
    } catch (error) {
      this.say([`${file.name} was not imported: ${error.message}`, ...error.details.map(String)], true);
    }
  }

  say(lines, failed = false) {
    this.messages.classList.toggle('error', failed);
    this.messages.replaceChildren(...lines.map((line) => {
      const item = document.createElement('li');
      item.textContent = line;
      return item;
    }));
  }
}
