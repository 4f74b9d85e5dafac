// Dataset identifiers: lower-case letters, digits and single hyphens, within a length limit.
export const IDENTIFIER_LIMIT = 70;

export function toDatasetIdentifier(text: string, limit = IDENTIFIER_LIMIT): string {
  return text
    .toLowerCase()
    .replace(/[^0-9a-z]/g, '-')
    .replace(/-+/g, '-')
    .slice(0, limit)
    .replace(/^-/, '')
    .replace(/-$/, '');
}

/**
 * New names for the names that do not fit beside the user name in a full identifier
 * ("<username>/<name>" within 70 characters); names that fit are never touched.
 */
export function shortenDatasetNames(username: string, names: string[]): Map<string, string> {
  const limit = IDENTIFIER_LIMIT - username.length - 1;
  const taken = new Set(names);
  const renamed = new Map<string, string>();
  for (const name of names) {
    if (name.length <= limit) continue;
    taken.delete(name);
    let candidate = toDatasetIdentifier(name, limit);
    for (let k = 1; taken.has(candidate); k += 1) {
      const suffix = `-${k}`;
      candidate = `${toDatasetIdentifier(name, limit - suffix.length)}${suffix}`;
    }
    taken.add(candidate);
    renamed.set(name, candidate);
  }
  return renamed;
}
