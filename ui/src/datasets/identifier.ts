// The dataset identifier: the pod name (left out for remote runs) and the typed name, in the
// identifier form, cut so that "<user name>/<identifier>" fits in 70 characters.
import { IDENTIFIER_LIMIT, toDatasetIdentifier } from '../pods/identifiers';

export interface IdentifierParts {
  podName?: string | null;
  name: string;
  username?: string | null;
}

export const identifierLimit = (username?: string | null) => (username ? IDENTIFIER_LIMIT - (username.length + 1) : IDENTIFIER_LIMIT);

export function datasetIdentifier({ podName, name, username }: IdentifierParts): string {
  const text = podName ? `${podName}-${name}` : name;
  // A user name of 70 characters or more leaves no room at all (and a negative cut would
  // count from the end).
  return toDatasetIdentifier(text, Math.max(0, identifierLimit(username)));
}

export const NAME_WITHOUT_LETTERS = 'The name must contain at least one letter or digit';
export const NAME_LEAVES_NO_ROOM = 'Your user name is too long to leave room for this dataset name';

/**
 * Why a name cannot make an identifier of its own: one without a letter or digit adds nothing
 * to the pod name (or gives an empty identifier), and a user name that takes up the whole
 * length leaves the identifier empty or the bare pod name. Either would overwrite another
 * dataset's entry of the same identifier.
 */
export function identifierProblem(parts: IdentifierParts): string | undefined {
  if (!toDatasetIdentifier(parts.name)) return NAME_WITHOUT_LETTERS;
  const identifier = datasetIdentifier(parts);
  if (!identifier) return NAME_LEAVES_NO_ROOM;
  if (parts.podName) {
    const pod = toDatasetIdentifier(parts.podName);
    if (pod && !identifier.startsWith(`${pod}-`)) return NAME_LEAVES_NO_ROOM;
  }
  return undefined;
}
