// The interface's own icon set on a 24 × 24 grid. Every icon has a line form and a
// filled form: in the filled form the body is filled and the details on it are cut
// out in the surface colour.
import type { ReactElement } from 'react';

type Shape =
  | { role: 'body' | 'detail' | 'outer'; d: string }
  | { role: 'body' | 'detail' | 'outer'; circle: [number, number, number] };

function gearPath(): string {
  // Eight rounded teeth around a ring: outer radius 9, inner 6.9.
  const teeth = 8;
  const points: string[] = [];
  for (let i = 0; i < teeth * 4; i++) {
    const angle = (Math.PI * 2 * i) / (teeth * 4) - Math.PI / 2;
    const r = i % 4 === 0 || i % 4 === 1 ? 9 : 6.9;
    const a = angle - (Math.PI * 2) / (teeth * 8);
    points.push(`${(12 + r * Math.cos(a)).toFixed(2)} ${(12 + r * Math.sin(a)).toFixed(2)}`);
  }
  return `M${points.join('L')}Z`;
}

const SHAPES = {
  today: [
    { role: 'body', d: 'M6.5 5h11a3 3 0 0 1 3 3v9.5a3 3 0 0 1-3 3h-11a3 3 0 0 1-3-3V8a3 3 0 0 1 3-3z' },
    { role: 'detail', d: 'M3.5 10h17' },
    { role: 'outer', d: 'M8 3v4M16 3v4' },
    { role: 'detail', d: 'M10.6 15h2.8' },
  ],
  teaching: [
    { role: 'body', d: 'M12 6.5C10 5 7.2 4.5 4 4.8v13.4c3.2-.3 6 .2 8 1.7 2-1.5 4.8-2 8-1.7V4.8c-3.2-.3-6 .2-8 1.7z' },
    { role: 'detail', d: 'M12 6.5v13.4' },
  ],
  resources: [
    { role: 'body', d: 'M12 3.5l8.5 4.5-8.5 4.5L3.5 8z' },
    { role: 'outer', d: 'M3.5 12.2l8.5 4.5 8.5-4.5M3.5 16.2l8.5 4.5 8.5-4.5' },
  ],
  transactions: [
    { role: 'body', d: 'M7 5h10a2.5 2.5 0 0 1 2.5 2.5v11A2.5 2.5 0 0 1 17 21H7a2.5 2.5 0 0 1-2.5-2.5v-11A2.5 2.5 0 0 1 7 5z' },
    { role: 'body', d: 'M9.5 3.5h5a1 1 0 0 1 1 1V6a1 1 0 0 1-1 1h-5a1 1 0 0 1-1-1V4.5a1 1 0 0 1 1-1z' },
    { role: 'detail', d: 'M8.5 13.5l2.5 2.5 4.5-5' },
  ],
  grades: [
    { role: 'outer', d: 'M3.5 20.5h17' },
    { role: 'body', d: 'M5.5 12.5h3v5.5h-3zM10.5 7h3v11h-3zM15.5 10h3v8h-3z' },
  ],
  homeroom: [
    { role: 'body', circle: [9, 8.5, 3.2] },
    { role: 'body', d: 'M3.5 19.5c.6-3.4 2.8-5.3 5.5-5.3s4.9 1.9 5.5 5.3z' },
    { role: 'outer', d: 'M15.5 5.6a3 3 0 0 1 0 5.8M17.5 14.6c1.7.7 2.7 2.3 3 4.9' },
  ],
  toolbox: [
    { role: 'outer', d: 'M9 8.5v-2A1.5 1.5 0 0 1 10.5 5h3A1.5 1.5 0 0 1 15 6.5v2' },
    { role: 'body', d: 'M4.5 8.5h15A1.5 1.5 0 0 1 21 10v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-8a1.5 1.5 0 0 1 1.5-1.5z' },
    { role: 'detail', d: 'M3 13.5h18M12 12v3' },
  ],
  recycle: [
    { role: 'outer', d: 'M4 6.5h16M9.5 6.5V5A1.5 1.5 0 0 1 11 3.5h2A1.5 1.5 0 0 1 14.5 5v1.5' },
    { role: 'body', d: 'M6 6.5h12l-.9 12.2a2 2 0 0 1-2 1.8H8.9a2 2 0 0 1-2-1.8z' },
    { role: 'detail', d: 'M10 10.5v6M14 10.5v6' },
  ],
  settings: [
    { role: 'body', d: gearPath() },
    { role: 'detail', circle: [12, 12, 2.8] },
  ],
  personal: [
    { role: 'body', circle: [12, 12, 8.5] },
    { role: 'detail', circle: [12, 10, 2.9] },
    { role: 'detail', d: 'M6.9 18.1c1.2-2.2 3-3.3 5.1-3.3s3.9 1.1 5.1 3.3' },
  ],
  bell: [
    { role: 'body', d: 'M12 3.5a5.5 5.5 0 0 0-5.5 5.5v3.6L5 16h14l-1.5-3.4V9A5.5 5.5 0 0 0 12 3.5z' },
    { role: 'outer', d: 'M9.8 19a2.3 2.3 0 0 0 4.4 0' },
  ],
  palette: [
    {
      role: 'body',
      d: 'M12 3.5a8.5 8.5 0 1 0 0 17c1.2 0 1.8-.8 1.8-1.7 0-1.2-1-1.5-1-2.6 0-1 .8-1.7 1.8-1.7h2.2A3.7 3.7 0 0 0 20.5 11 8 7.5 0 0 0 12 3.5z',
    },
    { role: 'detail', circle: [8, 11, 1.1] },
    { role: 'detail', circle: [10.5, 7.5, 1.1] },
    { role: 'detail', circle: [14.8, 7.8, 1.1] },
  ],
  folderPlus: [
    { role: 'body', d: 'M3.5 7a2 2 0 0 1 2-2h4l2 2.2h7a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z' },
    { role: 'detail', d: 'M12 10.5v5M9.5 13h5' },
  ],
  folderOpen: [
    { role: 'body', d: 'M3.5 7a2 2 0 0 1 2-2h4l2 2.2h6a2 2 0 0 1 2 2v1.3H8.2a2 2 0 0 0-1.9 1.4L4.4 18.7A1.4 1.4 0 0 1 3.5 17.5z' },
    { role: 'outer', d: 'M6.3 11.9a2 2 0 0 1 1.9-1.4h12.4a1 1 0 0 1 .95 1.3l-1.9 5.8a2 2 0 0 1-1.9 1.4H4.4' },
  ],
  check: [{ role: 'outer', d: 'M5 12.5l4.5 4.5L19 7.5' }],
  chevronDown: [{ role: 'outer', d: 'M7 10l5 5 5-5' }],
  close: [{ role: 'outer', d: 'M6.5 6.5l11 11M17.5 6.5l-11 11' }],
  workspace: [
    { role: 'body', d: 'M4 6.5A2.5 2.5 0 0 1 6.5 4h11A2.5 2.5 0 0 1 20 6.5v11a2.5 2.5 0 0 1-2.5 2.5h-11A2.5 2.5 0 0 1 4 17.5z' },
    { role: 'detail', d: 'M4 9.5h16M8 13.5h4M8 16.5h7' },
  ],
} satisfies Record<string, Shape[]>;

export type IconName = keyof typeof SHAPES;

function draw(shape: Shape, filled: boolean, key: number): ReactElement {
  const onBody = filled && shape.role === 'detail';
  const fill = filled && shape.role === 'body' ? 'currentColor' : 'none';
  const stroke = onBody ? 'var(--icon-cut, #fff)' : 'currentColor';
  const common = { key, fill, stroke };
  if ('circle' in shape) {
    const [cx, cy, r] = shape.circle;
    return <circle {...common} cx={cx} cy={cy} r={r} />;
  }
  return <path {...common} d={shape.d} />;
}

export function Icon({ name, filled = false, size = 20 }: { name: IconName; filled?: boolean; size?: number }) {
  const shapes: Shape[] = SHAPES[name];
  return (
    <svg
      className={`icon icon-${name}${filled ? ' icon-filled' : ''}`}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {shapes.map((s, i) => draw(s, filled, i))}
    </svg>
  );
}
