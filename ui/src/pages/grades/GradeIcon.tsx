// The grades page's icons: SVG files drawn as a mask in the current colour.
export type IconGroup = 'exam' | 'metrics' | 'charts' | 'student' | 'actions' | 'status';

export function GradeIcon({ group, name, size = 20, className }: { group: IconGroup; name: string; size?: number; className?: string }) {
  const url = `url("/grades-ui/icons/${group}/${name}.svg")`;
  return (
    <span
      aria-hidden="true"
      className={`gr-icon${className ? ' ' + className : ''}`}
      style={{ width: size, height: size, maskImage: url, WebkitMaskImage: url }}
    />
  );
}
