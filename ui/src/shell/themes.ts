// The five visual themes: metadata, the 66 colour and shadow tokens, the image assets
// and what each theme may animate. Applying a theme writes its custom properties and
// marks on the document root, for the stylesheet to select on.

export type ThemeId = 'purple' | 'blue' | 'green' | 'sakura' | 'water';
export const THEME_IDS: readonly ThemeId[] = ['purple', 'blue', 'green', 'sakura', 'water'];
export const DEFAULT_THEME_ID: ThemeId = 'sakura';

export const TOKEN_NAMES = [
  'colorPrimary',
  'colorPrimaryHover',
  'colorPrimaryActive',
  'colorPrimaryText',
  'colorPrimaryLight',
  'colorPrimaryGlow',
  'colorPrimarySoft',
  'colorPrimaryBorder',
  'colorSuccess',
  'colorSuccessSoft',
  'colorWarning',
  'colorWarningSoft',
  'colorDanger',
  'colorDangerSoft',
  'colorInfo',
  'colorInfoSoft',
  'pageBackground',
  'sidebarBackground',
  'sidebarBackgroundHover',
  'sidebarItemActiveBackground',
  'sidebarItemActiveText',
  'sidebarText',
  'sidebarTextMuted',
  'sidebarBorder',
  'topbarBackground',
  'topbarBorder',
  'surfacePrimary',
  'surfacePrimaryTranslucent',
  'surfaceSecondary',
  'surfaceElevated',
  'surfaceHover',
  'surfaceSelected',
  'surfaceDisabled',
  'headingPrimary',
  'textPrimary',
  'textSecondary',
  'textMuted',
  'textDisabled',
  'textOnPrimary',
  'borderDefault',
  'borderSubtle',
  'borderStrong',
  'inputBackground',
  'inputBorder',
  'inputHoverBorder',
  'inputFocusBorder',
  'inputPlaceholder',
  'buttonPrimaryBackground',
  'buttonPrimaryHover',
  'buttonPrimaryActive',
  'buttonPrimaryText',
  'buttonPrimaryDisabledBackground',
  'selectionBackground',
  'selectionText',
  'focusRing',
  'shadowCard',
  'shadowPopup',
  'shadowDialog',
  'heroTitle',
  'heroDescription',
  'heroShinyBase',
  'heroShinyGlint',
  'heroOverlayStrong',
  'heroOverlaySoft',
  'heroTintPrimary',
  'heroTintWarm',
] as const;

export type TokenName = (typeof TOKEN_NAMES)[number];
export type ThemeTokens = Record<TokenName, string>;

export interface ThemeAssets {
  heroBackground: string;
  heroBackgroundMobile: string;
  heroAmbientParticle: string | null;
  quoteDecoration: string | null;
  sidebarMark: string | null;
  emptyState: string;
  studentList: string;
}

export type HeroAmbientEffect = 'none' | 'falling-petals';

export interface ThemeDefinition {
  id: ThemeId;
  name: string;
  description: string;
  previewColors: readonly [string, string, string, string];
  enabled: boolean;
  tokens: ThemeTokens;
  className: string;
  assets: ThemeAssets;
  capabilities: { animatedHero: boolean; glassSurfaces: boolean; heroAmbientEffect: HeroAmbientEffect };
}

// ---- token derivation --------------------------------------------------------------

function rgb(hex: string): [number, number, number] {
  const h = hex.replace('#', '');
  return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
}

function hex(c: readonly number[]): string {
  return '#' + c.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0')).join('');
}

// a toward b by t (0..1).
function mix(a: string, b: string, t: number): string {
  const x = rgb(a);
  const y = rgb(b);
  return hex(x.map((v, i) => v + ((y[i] as number) - v) * t));
}

function alpha(color: string, a: number): string {
  const [r, g, b] = rgb(color);
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

interface Palette {
  primary: string;
  hover: string;
  active: string;
  primaryText: string;
  light: string;
  soft: string;
  border: string;
  page: string;
  heading: string;
  warm: string;
}

function deriveTokens(p: Palette): ThemeTokens {
  const white = '#ffffff';
  const borderDefault = mix(p.border, '#e4e4ea', 0.45);
  return {
    colorPrimary: p.primary,
    colorPrimaryHover: p.hover,
    colorPrimaryActive: p.active,
    colorPrimaryText: p.primaryText,
    colorPrimaryLight: p.light,
    colorPrimaryGlow: alpha(p.primary, 0.32),
    colorPrimarySoft: p.soft,
    colorPrimaryBorder: p.border,
    colorSuccess: '#2f9e62',
    colorSuccessSoft: '#e6f6ec',
    colorWarning: '#d98a1c',
    colorWarningSoft: '#fff4e0',
    colorDanger: '#d9475b',
    colorDangerSoft: '#fde9ec',
    colorInfo: '#2f7fd8',
    colorInfoSoft: '#e8f1fc',
    pageBackground: p.page,
    sidebarBackground: alpha(mix(p.page, white, 0.55), 0.86),
    sidebarBackgroundHover: p.soft,
    sidebarItemActiveBackground: p.light,
    sidebarItemActiveText: p.primaryText,
    sidebarText: mix(p.heading, white, 0.18),
    sidebarTextMuted: mix(p.heading, white, 0.5),
    sidebarBorder: mix(borderDefault, white, 0.35),
    topbarBackground: alpha(white, 0.72),
    topbarBorder: mix(borderDefault, white, 0.35),
    surfacePrimary: white,
    surfacePrimaryTranslucent: alpha(white, 0.82),
    surfaceSecondary: mix(p.page, white, 0.45),
    surfaceElevated: white,
    surfaceHover: p.soft,
    surfaceSelected: p.light,
    surfaceDisabled: '#f1f1f4',
    headingPrimary: p.heading,
    textPrimary: mix(p.heading, white, 0.06),
    textSecondary: mix(p.heading, white, 0.3),
    textMuted: mix(p.heading, white, 0.5),
    textDisabled: mix(p.heading, white, 0.68),
    textOnPrimary: white,
    borderDefault,
    borderSubtle: mix(borderDefault, white, 0.5),
    borderStrong: mix(p.primary, white, 0.45),
    inputBackground: white,
    inputBorder: borderDefault,
    inputHoverBorder: mix(p.primary, white, 0.45),
    inputFocusBorder: p.primary,
    inputPlaceholder: mix(p.heading, white, 0.62),
    buttonPrimaryBackground: p.primary,
    buttonPrimaryHover: p.hover,
    buttonPrimaryActive: p.active,
    buttonPrimaryText: white,
    buttonPrimaryDisabledBackground: mix(p.primary, white, 0.55),
    selectionBackground: p.light,
    selectionText: p.heading,
    focusRing: alpha(p.primary, 0.35),
    shadowCard: `0 1px 2px ${alpha(p.heading, 0.04)}, 0 8px 24px ${alpha(p.heading, 0.06)}`,
    shadowPopup: `0 12px 32px ${alpha(p.heading, 0.14)}`,
    shadowDialog: `0 24px 64px ${alpha(p.heading, 0.22)}`,
    heroTitle: p.heading,
    heroDescription: mix(p.heading, white, 0.3),
    heroShinyBase: p.heading,
    heroShinyGlint: white,
    heroOverlayStrong: alpha(p.page, 0.92),
    heroOverlaySoft: alpha(p.page, 0.4),
    heroTintPrimary: alpha(p.primary, 0.18),
    heroTintWarm: alpha(p.warm, 0.22),
  };
}

// ---- the themes --------------------------------------------------------------------

function assetsUnder(dir: string, hero: string, extra: Partial<ThemeAssets> = {}): ThemeAssets {
  return {
    heroBackground: `${dir}/${hero}`,
    heroBackgroundMobile: `${dir}/${hero}`,
    heroAmbientParticle: null,
    quoteDecoration: null,
    sidebarMark: null,
    emptyState: `${dir}/empty-state.svg`,
    studentList: `${dir}/student-list.svg`,
    ...extra,
  };
}

const ALL_ON = { animatedHero: true, glassSurfaces: true } as const;

export const THEMES: readonly ThemeDefinition[] = [
  {
    id: 'purple',
    name: '紫藤办公',
    description: 'Quorvane 默认的柔和紫色办公主题',
    previewColors: ['#8e6bdb', '#f2ecff', '#f7f3f6', '#242744'],
    enabled: true,
    tokens: deriveTokens({
      primary: '#8e6bdb',
      hover: '#7e5bcd',
      active: '#6c4bb9',
      primaryText: '#6a4cc0',
      light: '#f2ecff',
      soft: '#f7f3ff',
      border: '#dacdf6',
      page: '#f7f3f6',
      heading: '#242744',
      warm: '#ffc98a',
    }),
    className: 'theme-purple',
    assets: {
      ...assetsUnder('/themes/campus-morning', 'campus-morning-hero.png'),
      emptyState: '/teaching-assets/empty-folder-hero.svg',
    },
    capabilities: { ...ALL_ON, heroAmbientEffect: 'none' },
  },
  {
    id: 'blue',
    name: '晴空蓝',
    description: '晴朗天空与流云之下的清爽蓝色主题',
    previewColors: ['#0a84f7', '#2e87ff', '#ddeeff', '#183a7a'],
    enabled: true,
    tokens: deriveTokens({
      primary: '#0a84f7',
      hover: '#0873db',
      active: '#0661bc',
      primaryText: '#0a6ccb',
      light: '#ddeeff',
      soft: '#eef6ff',
      border: '#b7d8fb',
      page: '#f2f7fe',
      heading: '#183a7a',
      warm: '#ffd79a',
    }),
    className: 'theme-blue',
    assets: assetsUnder('/themes/skyblue', 'quorvane-skyblue-hero.png'),
    capabilities: { ...ALL_ON, heroAmbientEffect: 'none' },
  },
  {
    id: 'green',
    name: '春日清新',
    description: '春日草地与四叶草点缀的清新绿色主题',
    previewColors: ['#49b96a', '#eaf7ed', '#fff3c8', '#1e4330'],
    enabled: true,
    tokens: deriveTokens({
      primary: '#49b96a',
      hover: '#3ea85d',
      active: '#33914f',
      primaryText: '#2e8a4c',
      light: '#eaf7ed',
      soft: '#f3faf4',
      border: '#c3e7cd',
      page: '#f6faf3',
      heading: '#1e4330',
      warm: '#fff3c8',
    }),
    className: 'theme-green',
    assets: assetsUnder('/themes/fresh-green', 'quorvane-fresh-green-hero.png', {
      quoteDecoration: '/themes/fresh-green/clover-line.svg',
      sidebarMark: '/themes/fresh-green/clover-filled.svg',
    }),
    capabilities: { ...ALL_ON, heroAmbientEffect: 'none' },
  },
  {
    id: 'sakura',
    name: '晨樱书桌',
    description: '晨光里的书桌与窗外飘落的樱花',
    previewColors: ['#f27c96', '#fde7ed', '#fff8fa', '#342832'],
    enabled: true,
    tokens: deriveTokens({
      primary: '#f27c96',
      hover: '#e86784',
      active: '#d45372',
      primaryText: '#cf4f6c',
      light: '#fde7ed',
      soft: '#fff2f5',
      border: '#f7c7d3',
      page: '#fff8fa',
      heading: '#342832',
      warm: '#ffd3a8',
    }),
    className: 'theme-sakura',
    assets: assetsUnder('/themes/sakura', 'quorvane-sakura-hero.png', {
      heroAmbientParticle: '/themes/sakura/sakura-petal.svg',
      sidebarMark: '/themes/sakura/sakura-petal.svg',
      quoteDecoration: '/themes/sakura/sakura-branch.svg',
    }),
    capabilities: { ...ALL_ON, heroAmbientEffect: 'falling-petals' },
  },
  {
    id: 'water',
    name: '水漾顺心',
    description: '清澈水面与层层涟漪的宁静青绿主题',
    previewColors: ['#58b99f', '#e4f7f1', '#e9f7f9', '#2c3440'],
    enabled: true,
    tokens: deriveTokens({
      primary: '#347e6c',
      hover: '#2c6d5d',
      active: '#245c4f',
      primaryText: '#2d7362',
      light: '#e4f7f1',
      soft: '#effaf6',
      border: '#bde5d9',
      page: '#eef8f8',
      heading: '#2c3440',
      warm: '#ffdca8',
    }),
    className: 'theme-water',
    assets: assetsUnder('/themes/water', 'quorvane-water-hero.png', {
      quoteDecoration: '/themes/water/water-wave-line.svg',
      sidebarMark: '/themes/water/water-drop.svg',
    }),
    capabilities: { ...ALL_ON, heroAmbientEffect: 'none' },
  },
];

export function resolveThemeId(value: unknown): ThemeId {
  return typeof value === 'string' && (THEME_IDS as readonly string[]).includes(value) ? (value as ThemeId) : DEFAULT_THEME_ID;
}

export function themeById(id: unknown): ThemeDefinition {
  const resolved = resolveThemeId(id);
  return THEMES.find((t) => t.id === resolved) as ThemeDefinition;
}

export function offeredThemes(): ThemeDefinition[] {
  return THEMES.filter((t) => t.enabled);
}

// ---- custom properties -------------------------------------------------------------

const ALIASES: Partial<Record<TokenName, readonly string[]>> = {
  pageBackground: ['--page-bg', '--color-canvas'],
  sidebarBackground: ['--sidebar-bg', '--ui-shell-sidebar'],
  borderDefault: ['--border-default', '--color-border', '--card-border'],
};

function kebab(name: string): string {
  return name.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
}

// The custom properties one token sets.
export function tokenProperties(name: TokenName): readonly string[] {
  return ALIASES[name] ?? [`--${kebab(name)}`];
}

const RESOURCE_PROPERTIES: ReadonlyArray<readonly [string, keyof ThemeAssets]> = [
  ['--ui-resource-hero-background', 'heroBackground'],
  ['--ui-resource-hero-background-mobile', 'heroBackgroundMobile'],
  ['--ui-resource-hero-ambient-particle', 'heroAmbientParticle'],
  ['--ui-resource-quote-decoration', 'quoteDecoration'],
  ['--ui-resource-sidebar-mark', 'sidebarMark'],
  ['--ui-resource-empty-state', 'emptyState'],
  ['--ui-resource-student-list', 'studentList'],
];

export function cssUrl(path: string | null): string {
  return path ? `url("${path.replace(/["\\]/g, (c) => '\\' + c)}")` : 'none';
}

export interface RootMarks {
  homeLayoutId: string;
  density: string;
  reducedMotion: boolean;
  homeroomEnabled: boolean;
}

export function applyTheme(root: HTMLElement, theme: ThemeDefinition, marks?: RootMarks): void {
  for (const t of THEMES) root.classList.remove(t.className);
  root.classList.add(theme.className);
  root.removeAttribute('data-theme-id');
  root.removeAttribute('data-color-scheme');
  root.setAttribute('data-theme', theme.id);
  for (const name of TOKEN_NAMES) {
    for (const property of tokenProperties(name)) root.style.setProperty(property, theme.tokens[name]);
  }
  for (const [property, key] of RESOURCE_PROPERTIES) root.style.setProperty(property, cssUrl(theme.assets[key]));
  if (marks) {
    root.setAttribute('data-home-layout', marks.homeLayoutId);
    root.setAttribute('data-density', marks.density);
    root.setAttribute('data-reduced-motion', marks.reducedMotion ? 'true' : 'false');
    root.setAttribute('data-homeroom-enabled', marks.homeroomEnabled ? 'true' : 'false');
  }
}
