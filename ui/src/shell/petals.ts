// The falling petals of the sakura theme: 30 petals, each with its own start, speed,
// sway, size, delay, opacity, drift and depth.

export type PetalDepth = 'near' | 'mid' | 'far';

export interface Petal {
  left: number; // % of the width
  fall: number; // s
  sway: number; // s
  size: number; // px
  delay: number; // s, negative: already falling at start
  opacity: number;
  drift: number; // px
  swayWidth: number; // px
  depth: PetalDepth;
}

export const PETAL_COUNT = 30;

const between = (random: () => number, low: number, high: number, digits: number) =>
  Number((low + (high - low) * random()).toFixed(digits));

export function makePetals(random: () => number = Math.random): Petal[] {
  const depths: PetalDepth[] = ['near', 'mid', 'far'];
  return Array.from({ length: PETAL_COUNT }, () => ({
    left: between(random, 3, 96, 1),
    fall: between(random, 11.2, 16.4, 2),
    sway: between(random, 3.4, 5.6, 2),
    size: between(random, 11, 22, 1),
    delay: -between(random, 0.2, 9.5, 2),
    opacity: between(random, 0.38, 0.81, 2),
    drift: between(random, -58, 60, 0),
    swayWidth: between(random, 16, 44, 0),
    depth: depths[Math.min(2, Math.floor(random() * 3))] as PetalDepth,
  }));
}
