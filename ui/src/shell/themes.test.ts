import { describe, expect, it } from 'vitest';
import { THEMES, TOKEN_NAMES, applyTheme, resolveThemeId, tokenProperties } from './themes';

// Enough of an element for the theme to be applied to.
function fakeRoot() {
  const classes = new Set<string>(['theme-blue', 'keep-me']);
  const attrs = new Map<string, string>([['data-color-scheme', 'dark'], ['data-theme-id', 'blue']]);
  const props = new Map<string, string>();
  return {
    classes,
    attrs,
    props,
    el: {
      classList: { add: (c: string) => classes.add(c), remove: (c: string) => classes.delete(c) },
      setAttribute: (k: string, v: string) => attrs.set(k, v),
      removeAttribute: (k: string) => attrs.delete(k),
      style: { setProperty: (k: string, v: string) => props.set(k, v) },
    } as unknown as HTMLElement,
  };
}

describe('themes', () => {
  it('are offered in order, all enabled, each with 66 tokens and a value for every one', () => {
    expect(THEMES.map((t) => t.id)).toEqual(['purple', 'blue', 'green', 'sakura', 'water']);
    expect(TOKEN_NAMES).toHaveLength(66);
    expect(new Set(TOKEN_NAMES).size).toBe(66);
    for (const theme of THEMES) {
      expect(theme.enabled).toBe(true);
      expect(theme.className).toBe(`theme-${theme.id}`);
      expect(Object.keys(theme.tokens).sort()).toEqual([...TOKEN_NAMES].sort());
      for (const name of TOKEN_NAMES) expect(theme.tokens[name], `${theme.id}.${name}`).toMatch(/^(#[0-9a-f]{6}|rgba\(|0 )/);
      expect(theme.capabilities.animatedHero && theme.capabilities.glassSurfaces).toBe(true);
    }
  });

  it.each<[string, string, string, string]>([
    ['purple', '紫藤办公', '#8e6bdb', '/themes/campus-morning/campus-morning-hero.png'],
    ['blue', '晴空蓝', '#0a84f7', '/themes/skyblue/quorvane-skyblue-hero.png'],
    ['green', '春日清新', '#49b96a', '/themes/fresh-green/quorvane-fresh-green-hero.png'],
    ['sakura', '晨樱书桌', '#f27c96', '/themes/sakura/quorvane-sakura-hero.png'],
    ['water', '水漾顺心', '#347e6c', '/themes/water/quorvane-water-hero.png'],
  ])('%s is %s with its primary colour and hero', (id, name, primary, hero) => {
    const theme = THEMES.find((t) => t.id === id)!;
    expect(theme.name).toBe(name);
    expect(theme.tokens.colorPrimary).toBe(primary);
    expect(theme.assets.heroBackground).toBe(hero);
  });

  it('only sakura lets petals fall', () => {
    expect(THEMES.filter((t) => t.capabilities.heroAmbientEffect === 'falling-petals').map((t) => t.id)).toEqual(['sakura']);
  });

  it.each<[unknown, string]>([
    ['water', 'water'],
    ['ocean', 'sakura'],
    ['', 'sakura'],
    [null, 'sakura'],
    ['PURPLE', 'sakura'],
  ])('the stored id %j resolves to %s', (stored, id) => {
    expect(resolveThemeId(stored)).toBe(id);
  });

  it('tokens set their kebab-case property, a few also their aliases', () => {
    expect(tokenProperties('colorPrimary')).toEqual(['--color-primary']);
    expect(tokenProperties('pageBackground')).toEqual(['--page-bg', '--color-canvas']);
    expect(tokenProperties('sidebarBackground')).toEqual(['--sidebar-bg', '--ui-shell-sidebar']);
    expect(tokenProperties('borderDefault')).toEqual(['--border-default', '--color-border', '--card-border']);
  });

  it('applying replaces the class and marks, and sets tokens and the seven resources', () => {
    const root = fakeRoot();
    const water = THEMES.find((t) => t.id === 'water')!;
    applyTheme(root.el, water);
    expect([...root.classes].sort()).toEqual(['keep-me', 'theme-water']);
    expect(root.attrs.get('data-theme')).toBe('water');
    expect(root.attrs.has('data-color-scheme')).toBe(false);
    expect(root.attrs.has('data-theme-id')).toBe(false);
    expect(root.attrs.has('data-density')).toBe(false);
    expect(root.props.get('--color-primary')).toBe('#347e6c');
    expect(root.props.get('--card-border')).toBe(water.tokens.borderDefault);
    expect(root.props.get('--ui-resource-sidebar-mark')).toBe('url("/themes/water/water-drop.svg")');
    expect(root.props.get('--ui-resource-hero-ambient-particle')).toBe('none');
    expect([...root.props.keys()].filter((k) => k.startsWith('--ui-resource-'))).toHaveLength(7);

    applyTheme(root.el, water, { homeLayoutId: 'workbench-v1', density: 'compact', reducedMotion: false, homeroomEnabled: true });
    expect(root.attrs.get('data-density')).toBe('compact');
    expect(root.attrs.get('data-reduced-motion')).toBe('false');
    expect(root.attrs.get('data-homeroom-enabled')).toBe('true');
    expect(root.attrs.get('data-home-layout')).toBe('workbench-v1');
  });
});
