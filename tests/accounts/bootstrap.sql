-- What a hosted project already holds before its migrations run, reduced to what the
-- migrations and the access rules rely on. For tests only: never apply it to a hosted
-- project, which has all of this already.
--
--   anon           the role of requests without a signed-in user
--   authenticated  the role of requests carrying a user's access token
--   authenticator  the role the HTTP layer logs in as; it holds no rights of its own and
--                  switches to one of the two above for each request
--   auth.uid()     the caller's id, from the "sub" claim of the verified token, which the
--                  HTTP layer puts in the transaction-local setting request.jwt.claims

create role anon nologin noinherit;
create role authenticated nologin noinherit;
create role authenticator login noinherit;
grant anon, authenticated to authenticator;

create schema auth;
grant usage on schema auth to anon, authenticated;

create function auth.uid() returns uuid
  language sql stable
as $$
  select nullif(
    coalesce(
      current_setting('request.jwt.claim.sub', true),
      current_setting('request.jwt.claims', true)::jsonb ->> 'sub'
    ),
    ''
  )::uuid
$$;

create function auth.role() returns text
  language sql stable
as $$
  select nullif(
    coalesce(
      current_setting('request.jwt.claim.role', true),
      current_setting('request.jwt.claims', true)::jsonb ->> 'role'
    ),
    ''
  )::text
$$;

grant execute on function auth.uid(), auth.role() to anon, authenticated;

-- The hosted default: everything created in public is open to both API roles unless a
-- migration says otherwise. Reproduced so that the migration's own grants are what
-- decides, as they do there.
grant usage on schema public to anon, authenticated;
alter default privileges in schema public grant all on tables to anon, authenticated;
alter default privileges in schema public grant all on sequences to anon, authenticated;
alter default privileges in schema public grant all on functions to anon, authenticated;
