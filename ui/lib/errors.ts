// Failures as the interface shows them: the host, the account service and the page's own
// code reject with different things, and every view wants one plain text.

/** The plain text of a rejection: the host rejects with a string; anything else is turned into one. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  const message = typeof error === 'object' && error !== null ? (error as Record<string, unknown>).message : undefined;
  if (typeof message === 'string') return message;
  try {
    return String(error);
  } catch {
    return 'Unknown error';
  }
}
