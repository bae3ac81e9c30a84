// Path texts as the back end gives them. The separator comes from the back end's own
// paths (a root beginning with "/" is a POSIX path), never from a guess about the
// platform, and paths are compared exactly: on Linux "\" is an ordinary character
// and names differing only in case are different files.

export function separatorOf(backendPath: string | null | undefined): '/' | '\\' {
  if (!backendPath) return '/';
  if (backendPath.startsWith('/')) return '/';
  if (/^[A-Za-z]:[\\/]/.test(backendPath) || backendPath.startsWith('\\\\')) return '\\';
  return '/';
}

export function trimTrailingSeparators(path: string, separator: string): string {
  let end = path.length;
  while (end > 0 && path[end - 1] === separator) end -= 1;
  return path.slice(0, end);
}

export function joinPath(separator: string, base: string, ...parts: string[]): string {
  return [trimTrailingSeparators(base, separator), ...parts].join(separator);
}

export function samePath(a: string, b: string): boolean {
  return a === b;
}

// Characters file names may not hold become "-".
export function cleanFileName(name: string): string {
  return name.replace(/[\\/:*?<>|"]/g, '-');
}
