// Token answers of EHR servers pass through here before any log line carries them: only the
// fields that describe the answer stay readable, every other one keeps just its shape.
import { maskValue } from '../telemetry/masking';

const READABLE = new Set(['token_type', 'expires_in', 'scope', 'error', 'error_description', 'error_uri']);

export function redactTokenResponse(answer: unknown): unknown {
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) return maskValue(answer);
  return Object.fromEntries(
    Object.entries(answer as Record<string, unknown>).map(([field, value]) => [field, READABLE.has(field) ? value : maskValue(value)]),
  );
}

/** The redacted answer as the JSON text log lines carry. */
export const redactedText = (answer: unknown): string => JSON.stringify(redactTokenResponse(answer)) ?? '';
