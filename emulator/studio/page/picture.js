// "Save picture": the view as drawn, its labels written over it, as a PNG
// download.
export async function picturePng(canvas, labels) {
  const picture = document.createElement('canvas');
  picture.width = canvas.width;
  picture.height = canvas.height;
  const context = picture.getContext('2d');
  context.drawImage(canvas, 0, 0);
  const scaleX = canvas.width / canvas.clientWidth, scaleY = canvas.height / canvas.clientHeight;
  context.font = `${Math.round(12 * scaleY)}px sans-serif`;
  context.textBaseline = 'top';
  for (const label of labels) {
    const x = label.x * scaleX, y = label.y * scaleY;
    context.fillStyle = 'rgba(0, 0, 0, 0.6)';
    context.fillRect(x, y, label.w * scaleX, label.h * scaleY);
    context.fillStyle = '#f0f0f0';
    context.fillText(label.text, x + 3 * scaleX, y + 2 * scaleY);
  }
  return new Promise((resolve) => picture.toBlob(resolve, 'image/png'));
}

export function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}
