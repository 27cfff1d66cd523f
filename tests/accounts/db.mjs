// Helpers shared by the tests that talk to the private PostgreSQL directly.

/** The claims the HTTP layer puts in request.jwt.claims for a caller. */
export function callerClaims(userId, role) {
  return userId ? { role, sub: userId } : { role };
}

/** The same connection URL, logging in as another role. */
export function pgUrlAs(url, user) {
  const u = new URL(url);
  u.username = user;
  return u.toString();
}
