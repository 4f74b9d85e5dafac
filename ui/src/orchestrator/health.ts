// The checked body of the orchestrator's `/health`: each field is checked on its own so that every
// wrong field is reported with its path, the type expected and the value found.
import { z } from '../config/zod';

export interface OrchestratorHealthResponse {
  orchestrator_version?: string;
  installation_uuid: string;
  hardware_acceleration: string;
  orchestrator_pid: number;
  orchestrator_memory: number;
  pod_pid: number | null;
  pod_memory: number | null;
  [more: string]: unknown;
}

interface FieldCheck {
  path: string;
  expected: string;
  schema: z.ZodType;
}

const FIELDS: FieldCheck[] = [
  { path: 'orchestrator_version', expected: '(string | undefined)', schema: z.string().optional() },
  { path: 'installation_uuid', expected: 'string', schema: z.string() },
  { path: 'hardware_acceleration', expected: 'string', schema: z.string() },
  { path: 'orchestrator_pid', expected: 'number', schema: z.number() },
  { path: 'orchestrator_memory', expected: 'number', schema: z.number() },
  { path: 'pod_pid', expected: '(null | number)', schema: z.number().nullable() },
  { path: 'pod_memory', expected: '(null | number)', schema: z.number().nullable() },
];

function shown(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined) return 'undefined';
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

export type HealthCheck = { ok: true; value: OrchestratorHealthResponse } | { ok: false; issues: string };

/** Checks a `/health` body; the issues are joined with "; ". */
export function checkHealthResponse(body: unknown): HealthCheck {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) {
    return { ok: false, issues: `Expected '' to be object but got '${shown(body)}'` };
  }
  const record = body as Record<string, unknown>;
  const issues = FIELDS.filter((field) => !field.schema.safeParse(record[field.path]).success).map(
    (field) => `Expected '${field.path}' to be ${field.expected} but got '${shown(record[field.path])}'`,
  );
  if (issues.length) return { ok: false, issues: issues.join('; ') };
  return { ok: true, value: record as OrchestratorHealthResponse };
}
