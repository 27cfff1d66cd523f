-- Per-user token balances: one row per (account, provider), kept by the profile page's
-- Token Management section. The account id is the auth user's id as text.
--
-- Access: a signed-in caller reads and writes only the rows whose user_id is their own
-- id; an anonymous caller reads and writes nothing. The WITH CHECK on update keeps a row
-- from being handed to another account, and the insert check keeps a caller from
-- writing rows in someone else's name (an upsert passes both).

create table public.user_tokens (
  user_id       text        not null,
  provider      text        not null,
  balance       integer     not null default 0,
  monthly_limit integer,
  reset_date    date,
  notes         text,
  updated_at    timestamptz not null default now(),
  constraint user_tokens_pkey primary key (user_id, provider)
);

comment on table public.user_tokens is 'Token balances per account and provider, written by the desktop console.';

alter table public.user_tokens enable row level security;

-- New tables in public are open to every API role by default; this one is for
-- signed-in callers only.
revoke all on table public.user_tokens from public, anon, authenticated;
grant select, insert, update, delete on table public.user_tokens to authenticated;

-- "(select auth.uid())" is evaluated once per statement rather than once per row.
create policy user_tokens_select_own on public.user_tokens
  for select to authenticated
  using (user_id = (select auth.uid())::text);

create policy user_tokens_insert_own on public.user_tokens
  for insert to authenticated
  with check (user_id = (select auth.uid())::text);

create policy user_tokens_update_own on public.user_tokens
  for update to authenticated
  using (user_id = (select auth.uid())::text)
  with check (user_id = (select auth.uid())::text);

create policy user_tokens_delete_own on public.user_tokens
  for delete to authenticated
  using (user_id = (select auth.uid())::text);
