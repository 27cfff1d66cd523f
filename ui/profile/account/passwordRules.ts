export const PASSWORD_TOO_SHORT = 'Password must be at least 6 characters.';
export const PASSWORDS_DIFFER = 'Passwords do not match.';

/** The local checks before a password change, length first; null when it may be sent. */
export function passwordProblem(password: string, confirmation: string): string | null {
  if (Array.from(password).length < 6) return PASSWORD_TOO_SHORT;
  if (confirmation !== password) return PASSWORDS_DIFFER;
  return null;
}
