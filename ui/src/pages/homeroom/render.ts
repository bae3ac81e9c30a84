// Pictures of a page element: PNG bytes at twice the pixel size on white, and an A4
// PDF holding that picture. The renderer and the PDF writer load with the first export.

export async function renderElementToPngDataUrl(element: HTMLElement): Promise<string> {
  const { toPng } = await import('html-to-image');
  return toPng(element, { pixelRatio: 2, backgroundColor: '#ffffff', cacheBust: true });
}

export function dataUrlBytes(dataUrl: string): Uint8Array {
  const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1);
  const binary = atob(base64);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export async function renderElementToPng(element: HTMLElement): Promise<Uint8Array> {
  return dataUrlBytes(await renderElementToPngDataUrl(element));
}

export interface A4Placement {
  orientation: 'landscape' | 'portrait';
  x: number;
  y: number;
  width: number;
  height: number;
}

// Landscape for a picture at least as wide as high; scaled to fit inside 8 mm margins.
export function a4Placement(imageWidth: number, imageHeight: number): A4Placement {
  const orientation = imageWidth >= imageHeight ? 'landscape' : 'portrait';
  const pageWidth = orientation === 'landscape' ? 297 : 210;
  const pageHeight = orientation === 'landscape' ? 210 : 297;
  const scale = Math.min((pageWidth - 16) / imageWidth, (pageHeight - 16) / imageHeight);
  return { orientation, x: 8, y: 8, width: imageWidth * scale, height: imageHeight * scale };
}

function imageSize(dataUrl: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => reject(new Error('图片生成失败'));
    img.src = dataUrl;
  });
}

export async function renderElementToA4Pdf(element: HTMLElement, title: string): Promise<Uint8Array> {
  const png = await renderElementToPngDataUrl(element);
  const size = await imageSize(png);
  const at = a4Placement(size.width, size.height);
  const { jsPDF } = await import('jspdf');
  const pdf = new jsPDF({ orientation: at.orientation, unit: 'mm', format: 'a4' });
  pdf.addImage(png, 'PNG', at.x, at.y, at.width, at.height);
  pdf.setProperties({ title, creator: 'Quorvane Platform' });
  return new Uint8Array(pdf.output('arraybuffer'));
}
