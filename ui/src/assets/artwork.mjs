// The interface's artwork, drawn here as SVG: the brand icon, the five theme hero
// pictures and their decorations, the empty-folder and student-list illustrations and
// the file-type icons. `node src/assets/artwork.mjs` (in ui/) writes the SVG files and
// renders the PNG forms with Chromium; the results are kept with the sources.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const pub = join(ui, 'public');
const fileTypes = join(ui, 'src', 'assets', 'file-types');

const svg = (w, h, body, defs = '') =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">` +
  (defs ? `<defs>${defs}</defs>` : '') +
  body +
  '</svg>\n';

const linear = (id, stops, x2 = 0, y2 = 1) =>
  `<linearGradient id="${id}" x1="0" y1="0" x2="${x2}" y2="${y2}">` +
  stops.map(([o, c, a = 1]) => `<stop offset="${o}" stop-color="${c}" stop-opacity="${a}"/>`).join('') +
  '</linearGradient>';

const radial = (id, stops, cx = 0.5, cy = 0.5, r = 0.5) =>
  `<radialGradient id="${id}" cx="${cx}" cy="${cy}" r="${r}">` +
  stops.map(([o, c, a = 1]) => `<stop offset="${o}" stop-color="${c}" stop-opacity="${a}"/>`).join('') +
  '</radialGradient>';

// A soft cloud from overlapping circles, its flat base at y.
function cloud(x, y, s, fill, opacity = 1) {
  return (
    `<g fill="${fill}" opacity="${opacity}">` +
    `<ellipse cx="${x}" cy="${y}" rx="${70 * s}" ry="${18 * s}"/>` +
    `<circle cx="${x - 30 * s}" cy="${y - 12 * s}" r="${24 * s}"/>` +
    `<circle cx="${x + 4 * s}" cy="${y - 26 * s}" r="${32 * s}"/>` +
    `<circle cx="${x + 38 * s}" cy="${y - 10 * s}" r="${22 * s}"/>` +
    '</g>'
  );
}

// A five-petalled blossom.
function blossom(x, y, r, petal, centre, rotate = 0) {
  let petals = '';
  for (let i = 0; i < 5; i++) {
    petals += `<ellipse cx="0" cy="${-r * 0.55}" rx="${r * 0.42}" ry="${r * 0.58}" transform="rotate(${i * 72})"/>`;
  }
  return (
    `<g transform="translate(${x} ${y}) rotate(${rotate})"><g fill="${petal}">${petals}</g>` +
    `<circle r="${r * 0.2}" fill="${centre}"/></g>`
  );
}

// A cherry petal centred on 0,0: two lobes at the top around its notch, a point below.
const PETAL_PATH = 'M0 10 C-6.5 6.5 -8.5 -2.5 -5.5 -8.5 C-4 -10.5 -2 -10 -0.8 -7.2 L0 -5.6 L0.8 -7.2 C2 -10 4 -10.5 5.5 -8.5 C8.5 -2.5 6.5 6.5 0 10 Z';

function cloverLeaf(r) {
  // A heart-shaped leaf whose point touches the centre; it grows upward.
  const k = (v) => (v * r).toFixed(2);
  return (
    `M0 0 C${k(-0.25)} ${k(-0.15)} ${k(-0.95)} ${k(-0.35)} ${k(-0.78)} ${k(-0.86)}` +
    ` C${k(-0.62)} ${k(-1.22)} ${k(-0.12)} ${k(-1.2)} 0 ${k(-0.84)}` +
    ` C${k(0.12)} ${k(-1.2)} ${k(0.62)} ${k(-1.22)} ${k(0.78)} ${k(-0.86)}` +
    ` C${k(0.95)} ${k(-0.35)} ${k(0.25)} ${k(-0.15)} 0 0 Z`
  );
}

function clover(x, y, r, fill, rotate = 0, leaves = 4) {
  let out = `<g transform="translate(${x} ${y}) rotate(${rotate})" fill="${fill}">`;
  for (let i = 0; i < leaves; i++) out += `<path d="${cloverLeaf(r)}" transform="rotate(${(360 / leaves) * i + 45})"/>`;
  return out + '</g>';
}

// ---- brand -------------------------------------------------------------------------

function brandIcon() {
  const defs =
    linear('tile', [
      [0, '#9b7be4'],
      [1, '#f27c96'],
    ], 1, 1) +
    linear('shine', [
      [0, '#ffffff', 0.35],
      [1, '#ffffff', 0],
    ]);
  const body =
    '<rect x="16" y="16" width="224" height="224" rx="60" fill="url(#tile)"/>' +
    '<rect x="16" y="16" width="224" height="112" rx="60" fill="url(#shine)"/>' +
    // The Q: an open ring with a leaf-shaped tail, the mark of a growing idea.
    '<circle cx="124" cy="122" r="58" fill="none" stroke="#ffffff" stroke-width="24"/>' +
    '<path d="M150 152 C170 160 184 178 190 200 C168 200 148 188 138 168 Z" fill="#ffffff"/>' +
    '<path d="M190 64 l6 14 14 6 -14 6 -6 14 -6 -14 -14 -6 14 -6 z" fill="#fff6c8"/>';
  return svg(256, 256, body, defs);
}

// ---- hero pictures (1600 × 560, the art to the right of the greeting) ---------------

// The scene fades out toward the left, where the greeting stands.
function heroSvg(defs, sky, art) {
  const fade =
    '<linearGradient id="fadeGradient" x1="0" y1="0" x2="1" y2="0">' +
    '<stop offset="0.26" stop-color="#fff" stop-opacity="0"/><stop offset="0.6" stop-color="#fff" stop-opacity="1"/>' +
    '</linearGradient>' +
    '<mask id="fade" maskUnits="userSpaceOnUse" x="0" y="0" width="1600" height="560">' +
    '<rect width="1600" height="560" fill="url(#fadeGradient)"/></mask>';
  return svg(1600, 560, sky + `<g mask="url(#fade)">${art}</g>`, defs + fade);
}

function heroCampus() {
  const defs =
    linear('sky', [
      [0, '#ece4ff'],
      [0.6, '#f7eef8'],
      [1, '#fdf3f4'],
    ]) +
    radial('sun', [
      [0, '#fff4d6'],
      [0.45, '#ffe2c4', 0.8],
      [1, '#ffe2c4', 0],
    ]) +
    linear('hillA', [
      [0, '#c9b5f2'],
      [1, '#b39ce8'],
    ]) +
    linear('hillB', [
      [0, '#a98ee2'],
      [1, '#8e6bdb'],
    ]);
  const building =
    '<g transform="translate(1060 238)">' +
    '<rect x="0" y="70" width="300" height="150" rx="6" fill="#ffffff"/>' +
    '<rect x="110" y="10" width="80" height="210" rx="6" fill="#f6f1ff"/>' +
    '<path d="M100 16 L150 -30 L200 16 Z" fill="#8e6bdb"/>' +
    '<circle cx="150" cy="52" r="20" fill="#ffffff" stroke="#8e6bdb" stroke-width="5"/>' +
    '<path d="M150 40 V52 H160" stroke="#8e6bdb" stroke-width="4" fill="none" stroke-linecap="round"/>' +
    '<path d="M-10 74 H310" stroke="#d9cbf7" stroke-width="8" stroke-linecap="round"/>' +
    [20, 62, 214, 256]
      .map((x) => [98, 150].map((y) => `<rect x="${x}" y="${y}" width="28" height="32" rx="5" fill="#e6dcfb"/>`).join(''))
      .join('') +
    '<rect x="130" y="160" width="40" height="60" rx="18" fill="#cdbcf3"/>' +
    '</g>';
  const tree = (x, y, s, c) =>
    `<g transform="translate(${x} ${y}) scale(${s})"><rect x="-5" y="0" width="10" height="46" rx="4" fill="#9d86c9"/>` +
    `<circle cx="0" cy="-14" r="34" fill="${c}"/><circle cx="-22" cy="4" r="22" fill="${c}"/><circle cx="22" cy="4" r="24" fill="${c}"/></g>`;
  const sky = '<rect width="1600" height="560" fill="url(#sky)"/>';
  const art =
    '<circle cx="1250" cy="150" r="190" fill="url(#sun)"/>' +
    cloud(900, 150, 1.1, '#ffffff', 0.85) +
    cloud(1430, 110, 0.8, '#ffffff', 0.75) +
    cloud(680, 90, 0.6, '#ffffff', 0.55) +
    '<path d="M0 500 C300 440 420 470 560 470 C760 360 960 360 1160 420 C1330 470 1470 400 1600 380 V560 H560 Z" fill="url(#hillA)" opacity="0.7"/>' +
    building +
    tree(1010, 420, 1, '#b9a2ee') +
    tree(1420, 418, 1.15, '#a78be6') +
    tree(1520, 440, 0.8, '#c3aff1') +
    '<path d="M0 560 C300 520 520 520 700 560 C860 470 1080 450 1280 480 C1420 500 1520 470 1600 450 V560 Z" fill="url(#hillB)" opacity="0.85"/>' +
    '<path d="M900 560 C1020 520 1160 512 1300 530 C1420 545 1520 530 1600 520 V560 Z" fill="#7c5ccd" opacity="0.55"/>' +
    [
      [820, 210],
      [860, 190],
    ]
      .map(([x, y]) => `<path d="M${x} ${y} q10 -10 20 0 q10 -10 20 0" fill="none" stroke="#8e6bdb" stroke-width="3" stroke-linecap="round" opacity="0.6"/>`)
      .join('');
  return heroSvg(defs, sky, art);
}

function heroSkyblue() {
  const defs =
    linear('sky', [
      [0, '#bfe0ff'],
      [0.55, '#e3f1ff'],
      [1, '#f5faff'],
    ]) +
    radial('glow', [
      [0, '#ffffff'],
      [1, '#ffffff', 0],
    ]) +
    linear('plane', [
      [0, '#ffffff'],
      [1, '#dcecff'],
    ], 1, 1);
  const sky = '<rect width="1600" height="560" fill="url(#sky)"/>';
  const art =
    '<circle cx="1320" cy="120" r="220" fill="url(#glow)" opacity="0.8"/>' +
    cloud(1180, 250, 1.7, '#ffffff', 0.95) +
    cloud(1460, 190, 1.1, '#ffffff', 0.9) +
    cloud(860, 160, 0.9, '#ffffff', 0.75) +
    cloud(1000, 420, 2.2, '#ffffff', 0.9) +
    cloud(1460, 470, 1.8, '#f2f8ff', 1) +
    '<path d="M0 540 C300 500 460 520 620 560 C800 470 980 470 1120 500 C1300 540 1460 490 1600 470 V560 Z" fill="#a9d2fb" opacity="0.55"/>' +
    '<path d="M840 330 C940 300 1020 240 1090 190" fill="none" stroke="#2e87ff" stroke-width="3" stroke-dasharray="2 12" stroke-linecap="round" opacity="0.7"/>' +
    '<g transform="translate(1090 186) rotate(-28)">' +
    '<path d="M0 0 L-92 -30 L-60 2 Z" fill="url(#plane)" stroke="#0a84f7" stroke-width="3" stroke-linejoin="round"/>' +
    '<path d="M0 0 L-60 2 L-70 26 Z" fill="#bcdcff" stroke="#0a84f7" stroke-width="3" stroke-linejoin="round"/>' +
    '</g>' +
    [
      [760, 220, 1],
      [800, 200, 0.8],
      [1390, 320, 0.9],
    ]
      .map(([x, y, s]) => `<path d="M${x} ${y} q${9 * s} ${-9 * s} ${18 * s} 0 q${9 * s} ${-9 * s} ${18 * s} 0" fill="none" stroke="#183a7a" stroke-width="3" stroke-linecap="round" opacity="0.45"/>`)
      .join('');
  return heroSvg(defs, sky, art);
}

function heroFreshGreen() {
  const defs =
    linear('sky', [
      [0, '#fff6d2'],
      [0.55, '#f3fae8'],
      [1, '#eaf7ed'],
    ]) +
    radial('sun', [
      [0, '#fff3c8'],
      [0.5, '#ffeaa0', 0.7],
      [1, '#ffeaa0', 0],
    ]) +
    linear('hillA', [
      [0, '#bfe5c6'],
      [1, '#9bd6a8'],
    ]) +
    linear('hillB', [
      [0, '#7cc98f'],
      [1, '#49b96a'],
    ]);
  const flower = (x, y, c) =>
    `<path d="M${x} ${y} v-34" stroke="#3f9c5b" stroke-width="3" stroke-linecap="round"/>` + blossom(x, y - 38, 16, c, '#ffd55a');
  const sky = '<rect width="1600" height="560" fill="url(#sky)"/>';
  const art =
    '<circle cx="1300" cy="140" r="200" fill="url(#sun)"/>' +
    '<circle cx="1300" cy="140" r="56" fill="#fff0b0"/>' +
    cloud(980, 150, 0.9, '#ffffff', 0.8) +
    cloud(1500, 230, 0.7, '#ffffff', 0.7) +
    '<path d="M0 500 C300 450 450 480 600 470 C780 380 980 370 1150 420 C1320 470 1460 400 1600 380 V560 H600 Z" fill="url(#hillA)"/>' +
    '<path d="M0 560 C300 530 560 530 760 560 C900 470 1100 450 1280 480 C1420 505 1520 470 1600 455 V560 Z" fill="url(#hillB)"/>' +
    clover(1140, 480, 34, '#3f9c5b', 12) +
    clover(1470, 500, 26, '#37894f', -20) +
    clover(960, 520, 22, '#56b774', 30, 3) +
    flower(1040, 520, '#ffffff') +
    flower(1240, 510, '#ffd8e2') +
    flower(1560, 540, '#ffffff') +
    '<g opacity="0.8" transform="translate(900 260)"><path d="M0 0 c-14 -18 -34 -10 -30 6 c4 14 24 10 30 -6 z M0 0 c14 -18 34 -10 30 6 c-4 14 -24 10 -30 -6 z" fill="#ffd55a"/><path d="M0 -4 v16" stroke="#7a5a14" stroke-width="3" stroke-linecap="round"/></g>';
  return heroSvg(defs, sky, art);
}

function heroSakura() {
  const defs =
    linear('wall', [
      [0, '#ffe4ec'],
      [0.6, '#fff2f5'],
      [1, '#fff8fa'],
    ]) +
    radial('light', [
      [0, '#ffffff', 0.9],
      [1, '#ffffff', 0],
    ]) +
    linear('desk', [
      [0, '#f3c7b6'],
      [1, '#e4ad9c'],
    ]);
  const branch =
    '<g>' +
    '<path d="M1600 40 C1480 70 1400 120 1320 200 C1280 240 1230 262 1170 270" fill="none" stroke="#8a5a5f" stroke-width="10" stroke-linecap="round"/>' +
    '<path d="M1420 110 C1400 150 1398 190 1410 230" fill="none" stroke="#8a5a5f" stroke-width="6" stroke-linecap="round"/>' +
    '<path d="M1300 214 C1270 180 1240 170 1210 172" fill="none" stroke="#8a5a5f" stroke-width="5" stroke-linecap="round"/>' +
    [
      [1540, 60, 30, 10],
      [1470, 96, 34, -14],
      [1400, 140, 28, 20],
      [1412, 232, 26, 0],
      [1330, 196, 32, 34],
      [1250, 248, 28, -8],
      [1180, 270, 24, 16],
      [1210, 172, 22, 40],
      [1500, 130, 20, 5],
    ]
      .map(([x, y, r, rot]) => blossom(x, y, r, '#f8b3c4', '#e0607f', rot))
      .join('') +
    [
      [1360, 120, 12],
      [1280, 280, 10],
      [1450, 190, 11],
    ]
      .map(([x, y, r]) => `<circle cx="${x}" cy="${y}" r="${r}" fill="#fbd0da"/>`)
      .join('') +
    '</g>';
  const books =
    '<g transform="translate(1000 372)">' +
    '<rect x="0" y="44" width="190" height="30" rx="6" fill="#f27c96"/>' +
    '<rect x="12" y="14" width="170" height="30" rx="6" fill="#ffffff" stroke="#f3c0cc" stroke-width="3"/>' +
    '<rect x="24" y="-14" width="150" height="28" rx="6" fill="#f9c9d4"/>' +
    '<path d="M20 52 H170 M30 22 H160" stroke="#ffffff" stroke-width="3" opacity="0.7" stroke-linecap="round"/>' +
    '</g>' +
    '<g transform="translate(1250 376)">' +
    '<path d="M0 0 H70 V54 A20 20 0 0 1 50 74 H20 A20 20 0 0 1 0 54 Z" fill="#ffffff" stroke="#f3c0cc" stroke-width="3"/>' +
    '<path d="M70 14 C96 14 96 48 70 48" fill="none" stroke="#f3c0cc" stroke-width="6"/>' +
    '<path d="M22 -14 C14 -28 30 -34 22 -48 M44 -14 C36 -28 52 -34 44 -48" fill="none" stroke="#e9a7b7" stroke-width="3" stroke-linecap="round" opacity="0.8"/>' +
    '</g>' +
    '<g transform="translate(1420 300)">' +
    '<path d="M0 146 H60" stroke="#c58f95" stroke-width="8" stroke-linecap="round"/>' +
    '<path d="M30 146 V40 L70 10" fill="none" stroke="#c58f95" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>' +
    '<path d="M46 10 L108 -4 L96 40 Z" fill="#f27c96"/>' +
    '</g>';
  const sky = '<rect width="1600" height="560" fill="url(#wall)"/>';
  const art =
    '<rect x="860" y="40" width="420" height="300" rx="18" fill="#ffffff" opacity="0.55"/>' +
    '<path d="M1070 40 V340 M860 190 H1280" stroke="#fde2e9" stroke-width="10"/>' +
    '<circle cx="1070" cy="190" r="260" fill="url(#light)" opacity="0.7"/>' +
    branch +
    '<path d="M0 446 H1600 V560 H0 Z" fill="url(#desk)"/>' +
    '<path d="M0 446 H1600" stroke="#f6d6cb" stroke-width="6"/>' +
    books +
    [
      [940, 120, 16, 30],
      [1130, 300, 12, -40],
      [780, 250, 10, 70],
      [1500, 380, 14, 10],
    ]
      .map(([x, y, s, r]) => `<path d="${PETAL_PATH}" transform="translate(${x} ${y}) rotate(${r}) scale(${s / 10})" fill="#f8b3c4" opacity="0.85"/>`)
      .join('');
  return heroSvg(defs, sky, art);
}

function heroWater() {
  const defs =
    linear('sky', [
      [0, '#dff4f3'],
      [0.5, '#ecf9f7'],
      [1, '#e4f7f1'],
    ]) +
    linear('water', [
      [0, '#b7e5d7'],
      [1, '#7fcbb5'],
    ]) +
    radial('sun', [
      [0, '#fffbea'],
      [1, '#fffbea', 0],
    ]);
  const wave = (y, amp, color, opacity) => {
    let d = `M0 ${y}`;
    for (let x = 0; x < 1600; x += 100) d += ` q25 ${-amp} 50 0 t50 0`;
    return `<path d="${d} V560 H0 Z" fill="${color}" opacity="${opacity}"/>`;
  };
  const ripple = (x, y, s) =>
    [1, 0.66, 0.36]
      .map((k, i) => `<ellipse cx="${x}" cy="${y}" rx="${90 * s * k}" ry="${22 * s * k}" fill="none" stroke="#ffffff" stroke-width="${3 - i * 0.6}" opacity="${0.5 + i * 0.15}"/>`)
      .join('');
  const sky = '<rect width="1600" height="560" fill="url(#sky)"/>';
  const art =
    '<circle cx="1260" cy="170" r="200" fill="url(#sun)"/>' +
    '<circle cx="1260" cy="170" r="60" fill="#fff7dc" opacity="0.9"/>' +
    cloud(960, 140, 0.8, '#ffffff', 0.8) +
    cloud(1480, 100, 0.6, '#ffffff', 0.7) +
    '<path d="M0 330 C300 320 450 336 600 330 C800 300 960 320 1120 310 C1300 298 1460 318 1600 300 V560 H600 Z" fill="#cdeee6" opacity="0.7"/>' +
    wave(360, 10, 'url(#water)', 0.7) +
    wave(420, 12, '#8fd3bf', 0.6) +
    wave(480, 14, '#58b99f', 0.55) +
    '<path d="M1200 350 H1320 M1220 380 H1300 M1236 410 H1284" stroke="#ffffff" stroke-width="5" stroke-linecap="round" opacity="0.55"/>' +
    ripple(1040, 440, 1.1) +
    ripple(1420, 500, 0.8) +
    '<g transform="translate(1180 430)"><ellipse cx="0" cy="-28" rx="70" ry="26" fill="#4ea88f"/><path d="M0 -28 L58 -42 A70 26 0 0 1 64 -20 Z" fill="#cdeee6"/><path d="M0 -28 L-40 -40 M0 -28 L-46 -18 M0 -28 L10 -6" stroke="#7fc6b0" stroke-width="3" stroke-linecap="round"/></g>' +
    '<g transform="translate(1330 420)">' +
    blossom(0, 0, 30, '#ffffff', '#f6c9a8') +
    '</g>';
  return heroSvg(defs, sky, art);
}

// ---- theme decorations ---------------------------------------------------------------

function cloverLine() {
  return svg(
    160,
    120,
    `<g fill="none" stroke="#49b96a" stroke-width="3" stroke-linecap="round" stroke-linejoin="round">` +
      `<path d="M10 100 C50 96 90 80 112 50"/>` +
      `<g transform="translate(112 48) rotate(20)">${[0, 90, 180, 270].map((r) => `<path d="${cloverLeaf(20)}" transform="rotate(${r})"/>`).join('')}</g>` +
      `<g transform="translate(52 90) rotate(-30)">${[0, 120, 240].map((r) => `<path d="${cloverLeaf(12)}" transform="rotate(${r})"/>`).join('')}</g>` +
      '</g>',
  );
}

function cloverFilled() {
  return svg(
    120,
    120,
    clover(60, 56, 34, '#49b96a', 15) + '<path d="M64 62 C70 80 72 96 66 112" fill="none" stroke="#3a9a57" stroke-width="5" stroke-linecap="round"/>',
  );
}

function sakuraPetal() {
  const defs = linear('petal', [
    [0, '#ffd3de'],
    [1, '#f27c96'],
  ], 0.4, 1);
  return svg(40, 40, `<path d="${PETAL_PATH}" transform="translate(20 20) rotate(-18) scale(1.8)" fill="url(#petal)"/>`, defs);
}

function sakuraBranch() {
  return svg(
    220,
    120,
    '<path d="M6 100 C60 90 110 60 150 30 C170 16 190 10 214 8" fill="none" stroke="#9b6a6f" stroke-width="4" stroke-linecap="round"/>' +
      '<path d="M96 70 C104 90 100 104 92 112" fill="none" stroke="#9b6a6f" stroke-width="3" stroke-linecap="round"/>' +
      blossom(150, 30, 18, '#f8b3c4', '#e0607f', 12) +
      blossom(200, 12, 13, '#fbc8d4', '#e0607f', -20) +
      blossom(94, 70, 15, '#f8b3c4', '#e0607f', 30) +
      blossom(92, 112, 10, '#fbc8d4', '#e0607f', 0) +
      '<circle cx="52" cy="88" r="6" fill="#fbc8d4"/>',
  );
}

function waterWaveLine() {
  let d = 'M4 40';
  for (let i = 0; i < 8; i++) d += ' q12 -14 24 0 t24 0';
  return svg(
    200,
    80,
    `<path d="${d}" fill="none" stroke="#58b99f" stroke-width="3" stroke-linecap="round" transform="translate(-6 0) scale(0.52 1)"/>` +
      `<path d="${d}" fill="none" stroke="#347e6c" stroke-width="2.4" stroke-linecap="round" opacity="0.6" transform="translate(10 18) scale(0.45 1)"/>`,
  );
}

function waterDrop() {
  const defs = linear('drop', [
    [0, '#bfece0'],
    [1, '#347e6c'],
  ], 0.3, 1);
  return svg(
    80,
    100,
    '<path d="M40 6 C58 34 70 50 70 66 A30 30 0 0 1 10 66 C10 50 22 34 40 6 Z" fill="url(#drop)"/>' +
      '<path d="M24 58 C22 66 25 74 32 78" fill="none" stroke="#ffffff" stroke-width="5" stroke-linecap="round" opacity="0.7"/>',
    defs,
  );
}

// ---- illustrations ---------------------------------------------------------------------

function emptyFolder(p) {
  const defs =
    linear('back', [
      [0, p.mid],
      [1, p.deep],
    ]) +
    linear('front', [
      [0, p.light],
      [1, p.mid],
    ]) +
    radial('floor', [
      [0, p.deep, 0.22],
      [1, p.deep, 0],
    ]);
  const sparkle = (x, y, s) => `<path d="M${x} ${y - s} L${x + s * 0.3} ${y - s * 0.3} L${x + s} ${y} L${x + s * 0.3} ${y + s * 0.3} L${x} ${y + s} L${x - s * 0.3} ${y + s * 0.3} L${x - s} ${y} L${x - s * 0.3} ${y - s * 0.3} Z" fill="${p.accent}"/>`;
  return svg(
    320,
    220,
    '<ellipse cx="160" cy="196" rx="118" ry="16" fill="url(#floor)"/>' +
      '<path d="M62 62 A12 12 0 0 1 74 50 H128 L146 68 H246 A12 12 0 0 1 258 80 V176 A12 12 0 0 1 246 188 H74 A12 12 0 0 1 62 176 Z" fill="url(#back)"/>' +
      '<rect x="92" y="40" width="120" height="96" rx="8" fill="#ffffff" transform="rotate(-6 152 88)"/>' +
      '<rect x="110" y="52" width="120" height="96" rx="8" fill="#ffffff" stroke="' + p.soft + '" stroke-width="2" transform="rotate(5 170 100)"/>' +
      `<path d="M128 76 H196 M128 92 H206 M128 108 H180" stroke="${p.soft}" stroke-width="5" stroke-linecap="round" transform="rotate(5 170 100)"/>` +
      '<path d="M50 100 A12 12 0 0 1 62 88 H258 A12 12 0 0 1 270 100 L258 176 A12 12 0 0 1 246 188 H74 A12 12 0 0 1 62 176 Z" fill="url(#front)"/>' +
      `<path d="M140 138 H180" stroke="#ffffff" stroke-width="6" stroke-linecap="round" opacity="0.8"/>` +
      sparkle(56, 44, 10) +
      sparkle(272, 54, 7) +
      `<circle cx="286" cy="120" r="5" fill="${p.soft}"/><circle cx="34" cy="128" r="4" fill="${p.soft}"/>`,
    defs,
  );
}

function studentList(p) {
  const row = (y, w, hue) =>
    `<circle cx="92" cy="${y}" r="15" fill="${hue}"/><circle cx="92" cy="${y - 4}" r="5.5" fill="#ffffff"/>` +
    `<path d="M83 ${y + 9} a9 7 0 0 1 18 0" fill="#ffffff"/>` +
    `<rect x="120" y="${y - 9}" width="${w}" height="8" rx="4" fill="${p.mid}"/>` +
    `<rect x="120" y="${y + 4}" width="${w * 0.6}" height="6" rx="3" fill="${p.soft}"/>`;
  return svg(
    300,
    240,
    `<ellipse cx="150" cy="222" rx="110" ry="12" fill="${p.deep}" opacity="0.12"/>` +
      `<rect x="58" y="28" width="184" height="190" rx="18" fill="#ffffff" stroke="${p.soft}" stroke-width="3"/>` +
      `<rect x="112" y="16" width="76" height="26" rx="10" fill="${p.mid}"/>` +
      `<circle cx="150" cy="29" r="5" fill="#ffffff"/>` +
      row(76, 92, p.deep) +
      row(122, 76, p.accent) +
      row(168, 100, p.mid) +
      `<circle cx="234" cy="196" r="22" fill="${p.deep}"/><path d="M224 196 l7 7 13 -14" fill="none" stroke="#ffffff" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>`,
  );
}

const PALETTES = {
  'campus-morning': { light: '#e9defd', mid: '#b79cf0', deep: '#8e6bdb', soft: '#ddd0f8', accent: '#f6b85c' },
  skyblue: { light: '#d5e9ff', mid: '#7db8fb', deep: '#0a84f7', soft: '#cfe4fd', accent: '#ffc861' },
  'fresh-green': { light: '#dcf2e1', mid: '#8fd1a1', deep: '#49b96a', soft: '#cdebd5', accent: '#ffd55a' },
  sakura: { light: '#fde3ea', mid: '#f7a8bb', deep: '#f27c96', soft: '#fbd3dd', accent: '#ffc27a' },
  water: { light: '#d7f1ea', mid: '#86cdb9', deep: '#347e6c', soft: '#cbeae1', accent: '#f6c978' },
};

// ---- file-type icons (48 × 48) -----------------------------------------------------------

function fileIcon(color, glyph) {
  return svg(
    48,
    48,
    '<path d="M12 4 H29 L40 15 V41 A3 3 0 0 1 37 44 H12 A3 3 0 0 1 9 41 V7 A3 3 0 0 1 12 4 Z" fill="#ffffff" stroke="#d8dae3" stroke-width="1.5"/>' +
      '<path d="M29 4 V12 A3 3 0 0 0 32 15 H40" fill="#eef0f5" stroke="#d8dae3" stroke-width="1.5" stroke-linejoin="round"/>' +
      `<rect x="5" y="22" width="26" height="16" rx="4" fill="${color}"/>` +
      glyph,
  );
}

const text = (t, size = 9) =>
  `<text x="18" y="33.2" text-anchor="middle" font-family="Arial, Helvetica, sans-serif" font-size="${size}" font-weight="700" fill="#ffffff">${t}</text>`;

const FILE_TYPES = {
  document: fileIcon('#2f6fdb', '<path d="M10 27 l2.6 7 2.4-6 2.4 6 2.6-7" fill="none" stroke="#fff" stroke-width="1.8" stroke-linejoin="round" stroke-linecap="round"/><path d="M23 27h5M23 30.5h5M23 34h4" stroke="#fff" stroke-width="1.6" stroke-linecap="round"/>'),
  spreadsheet: fileIcon('#1f9d55', '<rect x="10" y="26" width="16" height="9" rx="1.5" fill="none" stroke="#fff" stroke-width="1.6"/><path d="M10 30.5h16M15.5 26v9M21 26v9" stroke="#fff" stroke-width="1.4"/>'),
  presentation: fileIcon('#e8702a', '<rect x="10" y="26" width="16" height="9" rx="1.5" fill="none" stroke="#fff" stroke-width="1.6"/><path d="M13 33v-2.5M16.5 33v-4.5M20 33v-3M23 33v-5" stroke="#fff" stroke-width="1.6" stroke-linecap="round"/>'),
  pdf: fileIcon('#d9364c', text('PDF', 8.5)),
  image: fileIcon('#8e6bdb', '<path d="M10 35 l5-6 3.5 4 2.5-3 5 5z" fill="#fff"/><circle cx="22.5" cy="27.5" r="1.8" fill="#fff"/>'),
  video: fileIcon('#7a4fd6', '<path d="M15 26.5 v9 l8-4.5z" fill="#fff"/>'),
  audio: fileIcon('#0f9bb5', '<path d="M15.5 34.5 V27 l7-1.6 V33" fill="none" stroke="#fff" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/><circle cx="14" cy="34.5" r="2" fill="#fff"/><circle cx="21" cy="33" r="2" fill="#fff"/>'),
  archive: fileIcon('#a0773a', '<path d="M18 24v2M18 28v2M18 32v2" stroke="#fff" stroke-width="2" stroke-linecap="round"/><rect x="15.5" y="33.5" width="5" height="3.5" rx="1" fill="#fff"/>'),
  text: fileIcon('#6b7387', '<path d="M10 27h16M10 30.5h16M10 34h10" stroke="#fff" stroke-width="1.6" stroke-linecap="round"/>'),
  code: fileIcon('#39475f', '<path d="M14 27 l-3.5 3.5 3.5 3.5M22 27 l3.5 3.5 -3.5 3.5" fill="none" stroke="#fff" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/>'),
  generic: fileIcon('#9aa1b2', '<circle cx="13" cy="30" r="1.6" fill="#fff"/><circle cx="18" cy="30" r="1.6" fill="#fff"/><circle cx="23" cy="30" r="1.6" fill="#fff"/>'),
  folder: svg(
    48,
    48,
    '<path d="M5 12 A3 3 0 0 1 8 9 H19 L23 13 H40 A3 3 0 0 1 43 16 V37 A3 3 0 0 1 40 40 H8 A3 3 0 0 1 5 37 Z" fill="#f3b73b"/>' +
      '<path d="M5 18 A3 3 0 0 1 8 15 H40 A3 3 0 0 1 43 18 V37 A3 3 0 0 1 40 40 H8 A3 3 0 0 1 5 37 Z" fill="#ffd36b"/>' +
      '<path d="M9 19 H39" stroke="#ffe7a8" stroke-width="2" stroke-linecap="round"/>',
  ),
};

// ---- writing ------------------------------------------------------------------------------

function write(path, content) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content);
}

function renderPng(svgText, width, height, out) {
  const dir = mkdtempSync(join(tmpdir(), 'qv-art-'));
  try {
    const source = join(dir, 'art.svg');
    writeFileSync(source, svgText);
    mkdirSync(dirname(out), { recursive: true });
    execFileSync(
      process.env.CHROMIUM ?? '/usr/bin/chromium',
      [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--hide-scrollbars',
        '--force-device-scale-factor=1',
        `--window-size=${width},${height}`,
        '--default-background-color=00000000',
        `--screenshot=${out}`,
        `file://${source}`,
      ],
      { stdio: 'ignore' },
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function main() {
  renderPng(brandIcon(), 256, 256, join(pub, 'brand', 'quorvane-icon-transparent.png'));

  const heroes = [
    ['campus-morning', 'campus-morning-hero.png', heroCampus],
    ['skyblue', 'quorvane-skyblue-hero.png', heroSkyblue],
    ['fresh-green', 'quorvane-fresh-green-hero.png', heroFreshGreen],
    ['sakura', 'quorvane-sakura-hero.png', heroSakura],
    ['water', 'quorvane-water-hero.png', heroWater],
  ];
  for (const [dir, name, draw] of heroes) renderPng(draw(), 1600, 560, join(pub, 'themes', dir, name));

  write(join(pub, 'themes', 'fresh-green', 'clover-line.svg'), cloverLine());
  write(join(pub, 'themes', 'fresh-green', 'clover-filled.svg'), cloverFilled());
  write(join(pub, 'themes', 'sakura', 'sakura-petal.svg'), sakuraPetal());
  write(join(pub, 'themes', 'sakura', 'sakura-branch.svg'), sakuraBranch());
  write(join(pub, 'themes', 'water', 'water-wave-line.svg'), waterWaveLine());
  write(join(pub, 'themes', 'water', 'water-drop.svg'), waterDrop());

  write(join(pub, 'teaching-assets', 'empty-folder-hero.svg'), emptyFolder(PALETTES['campus-morning']));
  for (const [dir, palette] of Object.entries(PALETTES)) {
    if (dir !== 'campus-morning') write(join(pub, 'themes', dir, 'empty-state.svg'), emptyFolder(palette));
    write(join(pub, 'themes', dir, 'student-list.svg'), studentList(palette));
  }

  for (const [name, content] of Object.entries(FILE_TYPES)) write(join(fileTypes, `${name}.svg`), content);
}

main();
