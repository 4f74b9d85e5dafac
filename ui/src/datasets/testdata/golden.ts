// The golden cases: a form as the user filled it and the entry it must give. Dates are written
// {"$date": "yyyy-mm-dd"} and read as local midnight, the way a date picker hands them over.
import type { DatasourceEntry } from '../../pods/types';

export interface GoldenCase {
  file: string;
  about: string;
  type: string;
  pod: string;
  user: string;
  remote: boolean;
  values: Record<string, unknown>;
  entry: DatasourceEntry;
}

const files = import.meta.glob<GoldenCase>('./golden/*.json', { eager: true, import: 'default' });

const revive = (value: unknown): unknown => {
  if (typeof value === 'object' && value !== null && '$date' in value) {
    const [y, m, d] = String((value as { $date: string }).$date).split('-').map(Number);
    return new Date(y!, m! - 1, d!);
  }
  return value;
};

export const GOLDEN_CASES: GoldenCase[] = Object.entries(files).map(([path, golden]) => ({ ...golden, file: path.replace(/^.*\//, '') }));

/** The form values of a case, its dates made in the zone in force now. */
export const formValues = (golden: GoldenCase) => Object.fromEntries(Object.entries(golden.values).map(([id, value]) => [id, revive(value)]));
