// Semantic version texts of the pod configuration format: exactly three whole numbers joined by
// "." ("1.2.3"); nothing before, after or between them.
export interface SemVer {
  major: number;
  minor: number;
  patch: number;
}

export function parseSemVer(text: string): SemVer {
  const parts = text.split('.');
  if (parts.length !== 3 || !parts.every((part) => /^\d+$/.test(part))) throw new Error(`Could not parse semantic version '${text}'`);
  const [major, minor, patch] = parts.map(Number) as [number, number, number];
  return { major, minor, patch };
}

export const compareSemVer = (a: SemVer, b: SemVer): number => a.major - b.major || a.minor - b.minor || a.patch - b.patch;
