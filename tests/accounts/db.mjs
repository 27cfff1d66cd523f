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

/** The private server's URL that scripts/with-postgres.sh hands to the tests. */
export function testPgUrl() {
  const url = process.env.CORVELLA_TEST_PG_URL;
  if (!url) throw new Error('CORVELLA_TEST_PG_URL is not set: run the tests under scripts/with-postgres.sh');
  return url;
}
