// Debian's chromium, found on PATH (never a downloaded browser), as the
// studio's tests launch it.
import fs from 'node:fs';
import path from 'node:path';

export function whichChromium() {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(folder, 'chromium');
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {
      // not in this folder
    }
  }
  return null;
}

export function launchOptions(executablePath) {
  // WebGL headless draws through SwiftShader; chromium's sandbox cannot run as root.
  const args = ['--enable-unsafe-swiftshader', '--use-angle=swiftshader'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return { executablePath, args, headless: true };
}
