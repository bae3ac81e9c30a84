// Parent, last segment and containment of the back end's path texts. The separator is
// the one the path itself uses (see shell/paths), and paths compare exactly.
import { separatorOf, trimTrailingSeparators } from '../../shell/paths';

export function lastSegment(path: string): string {
  const sep = separatorOf(path);
  const trimmed = trimTrailingSeparators(path, sep);
  const i = trimmed.lastIndexOf(sep);
  return i >= 0 ? trimmed.slice(i + 1) : trimmed;
}

// The folder that holds the path; the path itself when it has no parent.
export function parentOf(path: string): string {
  const sep = separatorOf(path);
  const trimmed = trimTrailingSeparators(path, sep);
  const i = trimmed.lastIndexOf(sep);
  if (i < 0) return trimmed;
  if (i === 0) return sep;
  const parent = trimmed.slice(0, i);
  // "C:" alone is no folder; keep its separator.
  return /^[A-Za-z]:$/.test(parent) ? parent + sep : parent;
}

// True when the path equals the root or lies below it.
export function isSameOrInside(path: string, root: string): boolean {
  const sep = separatorOf(root);
  const p = trimTrailingSeparators(path, sep);
  const r = trimTrailingSeparators(root, sep);
  if (p === r) return true;
  return p.startsWith(r + sep);
}

// True when the path lies directly in the folder.
export function isDirectlyIn(path: string, folder: string): boolean {
  const sep = separatorOf(folder);
  return trimTrailingSeparators(parentOf(path), sep) === trimTrailingSeparators(folder, sep);
}
