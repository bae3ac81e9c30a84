import { useMemo, type CSSProperties } from 'react';
import { makePetals } from './petals';

export function FallingPetals() {
  const petals = useMemo(() => makePetals(), []);
  return (
    <div className="petals" aria-hidden="true">
      {petals.map((p, i) => (
        <span
          key={i}
          className={`petal petal--${p.depth}`}
          style={
            {
              '--petal-left': `${p.left}%`,
              '--petal-fall': `${p.fall}s`,
              '--petal-sway': `${p.sway}s`,
              '--petal-size': `${p.size}px`,
              '--petal-delay': `${p.delay}s`,
              '--petal-opacity': p.opacity,
              '--petal-drift': `${p.drift}px`,
              '--petal-sway-width': `${p.swayWidth}px`,
            } as CSSProperties
          }
        />
      ))}
    </div>
  );
}
