// The texts shown when an EHR answers a login or token request with an OAuth `error` code.

const KNOWN: Record<string, (name: string) => string> = {
  access_denied: (name) =>
    `${name} reported that your credentials were incorrect or that you do not have permission to link ${name} to Corvanta. If the issue persists, please contact Corvanta.`,
  invalid_request: (name) => `${name} reported that the request was invalid.`,
  unauthorized_client: (name) =>
    `${name} reported that the Corvanta client was not authorized, please consult with Corvanta and your IT department to resolve this issue.`,
  unsupported_response_type: (name) =>
    `${name} reported that it does not support linking to Corvanta, please consult with Corvanta to resolve this issue.`,
  invalid_scope: (name) =>
    `${name} reported that certain data categories were unavailable, please consult with Corvanta to resolve this issue.`,
  server_error: (name) => `${name} reported that an error occurred, please retry and contact Corvanta if the issue persists.`,
  temporarily_unavailable: (name) =>
    `${name} reported that it is temporarily unavailable, please retry and contact Corvanta if the issue persists.`,
};

/** The text for `code`; `known` is false for a code outside the OAuth list. */
export function vendorErrorText(name: string, code: string, description?: string | null): { text: string; known: boolean } {
  const known = Object.hasOwn(KNOWN, code);
  if (!known) {
    return {
      known,
      text: `${name} reported that it experienced an unexpected error (reason: '${description || 'unknown'}'), please retry and contact Corvanta if the issue persists.`,
    };
  }
  const text = KNOWN[code]!(name);
  return { known, text: description ? `${text} Description: ${description}` : text };
}
