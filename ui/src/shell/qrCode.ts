// A text as a QR code (level M, one module of margin), an SVG image address in the colours
// and the width given.
import qrcode from 'qrcode-generator';

export interface QrLook {
  dark: string;
  light: string;
  width: number;
}

export function qrSvgAddress(text: string, { dark, light, width }: QrLook): string {
  const code = qrcode(0, 'M');
  code.addData(text, 'Byte');
  code.make();
  const count = code.getModuleCount();
  const size = count + 2;
  let modules = '';
  for (let row = 0; row < count; row++) {
    for (let col = 0; col < count; col++) {
      if (code.isDark(row, col)) modules += `M${col + 1} ${row + 1}h1v1h-1z`;
    }
  }
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${width}" viewBox="0 0 ${size} ${size}" shape-rendering="crispEdges">` +
    `<rect width="${size}" height="${size}" fill="${light}"/><path fill="${dark}" d="${modules}"/></svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}
