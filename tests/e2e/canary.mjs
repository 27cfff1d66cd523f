// The secret canary: a distinctive key per provider, stored in the keyring through the
// app, and a search for every one of them, in the forms a leak could take, wherever the
// app writes, shows or sends something. Only a provider's own stand-in may see its key,
// and only in a request header; the W&B key may reach the W&B stand-in and the SIEM value
// the SIEM collector, each only in its Authorization header.
//
//   const canaries = makeCanaries();
//   const consoleLog = await collectConsole(page);      // right after launch
//   await storeCanaries(page, canaries);
//   ... the run ...
//   const findings = await checkCanaries({ canaries, app, consoleLog, providers, wandb, siem, quiet });
//   assert.deepEqual(findings, []);                      // or formatFindings(findings)
import { randomBytes } from 'node:crypto';
import { lstatSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import SnappyJS from 'snappyjs';

/** Every provider id whose secret lives in the keyring. */
export const CANARY_PROVIDERS = ['openai', 'anthropic', 'grok', 'google', 'mistral', 'deepseek', 'wandb', 'siem_webhook'];

/**
 * One canary per provider: `secret` is the distinctive text searched for; `stored` is what
 * goes into the keyring (the SIEM value is a whole Authorization value: scheme word,
 * space, token). The secret holds "+" and "/" so that its URL and JSON escapes differ
 * from it, and a random part so that no other text can hold it by chance.
 */
export function makeCanaries(tag = randomBytes(4).toString('hex')) {
  const canaries = {};
  for (const provider of CANARY_PROVIDERS) {
    const r = randomBytes(12).toString('hex');
    const secret = `cnry-${provider}-${tag}-${r.slice(0, 10)}+${r.slice(10, 17)}/${r.slice(17)}`;
    canaries[provider] = { provider, secret, stored: provider === 'siem_webhook' ? `Splunk ${secret}` : secret };
  }
  return canaries;
}

/** Stores every canary through the app's own bridge (vault_store_key). */
export async function storeCanaries(page, canaries) {
  for (const { provider, stored } of Object.values(canaries)) {
    const answer = await page.evaluate(
      (p, k) =>
        window.__corvellaHost.invoke('vault_store_key', { provider: p, key: k }).then(
          () => null,
          (e) => String(e),
        ),
      provider,
      stored,
    );
    if (answer !== null) throw new Error(`could not store the ${provider} canary: ${answer}`);
  }
}

/**
 * Collects the web view's console messages, page errors and log entries. A fresh
 * debugging session replays what the page logged before it attached, so messages from
 * the start of the launch are included. `messages()` gives them as text.
 */
export async function collectConsole(page) {
  const messages = [];
  const cdp = await page.createCDPSession();
  cdp.on('Runtime.consoleAPICalled', (e) => messages.push(`console.${e.type}: ${JSON.stringify(e.args)}`));
  cdp.on('Runtime.exceptionThrown', (e) => messages.push(`page error: ${JSON.stringify(e.exceptionDetails)}`));
  cdp.on('Log.entryAdded', (e) => messages.push(`log ${e.entry.level}: ${e.entry.text} ${e.entry.url ?? ''}`));
  await cdp.send('Runtime.enable');
  await cdp.send('Log.enable');
  return { messages: () => [...messages], stop: () => cdp.detach().catch(() => {}) };
}

// --- the forms a secret can take -------------------------------------------------

/** Base64 of the secret at each of the three byte alignments, cut to the characters that only the secret decides. */
function base64Forms(secret) {
  const forms = [];
  for (let pad = 0; pad < 3; pad++) {
    const bytes = Buffer.concat([Buffer.alloc(pad, 0x20), Buffer.from(secret)]);
    const text = bytes.toString('base64');
    const start = pad === 0 ? 0 : 4;
    const end = Math.floor(bytes.length / 3) * 4;
    forms.push([`base64 (alignment ${pad})`, text.slice(start, end)]);
  }
  return forms;
}

/**
 * The texts that betray a secret: the secret, its middle (what a cut-down or partly
 * masked copy still holds; the vault's hint never shows it), base64 at any alignment
 * (so also of "api:" + key or key + ":", as basic authorization makes them), URL-encoded,
 * JSON-escaped with and without escaped slashes. Each also as UTF-16 in both byte
 * orders, the form web storage and IndexedDB keep text in.
 */
function needles(secret) {
  const middle = secret.slice(8, -8);
  const json = JSON.stringify(secret).slice(1, -1);
  const textForms = [
    ['text', secret],
    ['middle part', middle],
    ...base64Forms(secret),
    ['URL-encoded', encodeURIComponent(secret)],
    ['form-encoded', encodeURIComponent(secret).replace(/%20/g, '+')],
    ['JSON-escaped', json.replace(/\//g, '\\/')],
    ['unicode-escaped', [...secret].map((c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`).join('')],
  ];
  const seen = new Set();
  const out = [];
  for (const [form, text] of textForms) {
    if (seen.has(text)) continue;
    seen.add(text);
    const utf16le = Buffer.from(text, 'utf16le');
    const utf16be = Buffer.from(utf16le).swap16();
    out.push({ form, text, bytes: [Buffer.from(text), utf16le, utf16be] });
  }
  return out;
}

function compile(canaries) {
  return Object.values(canaries).map((c) => ({ ...c, needles: needles(c.secret) }));
}

/** The canaries found in `data` (text or bytes): [{ provider, form }]. */
function search(compiled, data) {
  const buffer = typeof data === 'string' ? Buffer.from(data) : data;
  const hits = [];
  for (const c of compiled) {
    const hit = c.needles.find((n) => n.bytes.some((b) => buffer.includes(b)));
    if (hit) hits.push({ provider: c.provider, form: hit.form });
  }
  return hits;
}

// --- files -----------------------------------------------------------------------

function varint(buffer, offset) {
  let value = 0;
  let shift = 0;
  for (;;) {
    const byte = buffer[offset++];
    if (byte === undefined) throw new Error('truncated');
    value += (byte & 0x7f) * 2 ** shift;
    if (byte < 0x80) return [value, offset];
    shift += 7;
  }
}

function readBlock(file, offset, size) {
  const raw = file.subarray(offset, offset + size);
  return file[offset + size] === 1 ? Buffer.from(SnappyJS.uncompress(raw)) : raw;
}

/**
 * The data blocks of a LevelDB table file (the web profile's local storage, session
 * storage and IndexedDB), uncompressed: a secret inside a compressed block is invisible
 * in the file's raw bytes. A file that is not such a table gives nothing.
 */
function levelDbBlocks(file) {
  try {
    const footer = file.subarray(file.length - 48);
    if (file.length < 48 || footer.readBigUInt64LE(40) !== 0xdb4775248b80fb57n) return [];
    let [, at] = varint(footer, 0); // metaindex offset
    [, at] = varint(footer, at); // metaindex size
    const [indexOffset, next] = varint(footer, at);
    const [indexSize] = varint(footer, next);
    const index = readBlock(file, indexOffset, indexSize);
    const restarts = index.readUInt32LE(index.length - 4);
    const end = index.length - 4 - restarts * 4;
    const blocks = [];
    for (let p = 0; p < end;) {
      let shared, unshared, valueLength;
      [shared, p] = varint(index, p);
      [unshared, p] = varint(index, p);
      [valueLength, p] = varint(index, p);
      p += unshared;
      const [offset, q] = varint(index, p);
      const [size] = varint(index, q);
      blocks.push(readBlock(file, offset, size));
      p += valueLength;
      void shared;
    }
    return blocks;
  } catch {
    return [];
  }
}

function* walk(folder) {
  let entries;
  try {
    entries = readdirSync(folder);
  } catch {
    return;
  }
  for (const name of entries) {
    const path = join(folder, name);
    const stat = lstatSync(path, { throwIfNoEntry: false });
    if (stat?.isDirectory()) yield* walk(path);
    else if (stat?.isFile()) yield path;
  }
}

/** Findings in every file under the folders, the LevelDB tables' blocks uncompressed. */
export function scanFolders(canaries, folders) {
  const compiled = compile(canaries);
  const findings = [];
  for (const folder of folders) {
    for (const path of walk(folder)) {
      let data;
      try {
        data = readFileSync(path);
      } catch {
        continue; // gone while we looked: a temporary file of the web profile
      }
      const hits = search(compiled, data);
      for (const block of /\.(ldb|sst)$/.test(path) ? levelDbBlocks(data) : []) hits.push(...search(compiled, block));
      const seen = new Set();
      for (const hit of hits) {
        if (seen.has(hit.provider)) continue;
        seen.add(hit.provider);
        findings.push({ ...hit, where: `file ${path}` });
      }
    }
  }
  return findings;
}

// --- the page ----------------------------------------------------------------------

/** The page's markup, the values of its fields and everything in its web storage and IndexedDB. */
export function pageContents(page) {
  return page.evaluate(async () => {
    const storage = (s) =>
      Object.keys(s)
        .map((k) => `${k}=${s.getItem(k)}`)
        .join('\n');
    const fields = [...document.querySelectorAll('input, textarea, select')].map(
      (f) => `${f.getAttribute('aria-label')}=${f.value}`,
    );
    const databases = [];
    for (const { name } of (await indexedDB.databases?.()) ?? []) {
      databases.push(
        await new Promise((resolve) => {
          const open = indexedDB.open(name);
          open.onerror = () => resolve(`${name}: unreadable`);
          open.onsuccess = async () => {
            const db = open.result;
            const dump = [];
            for (const store of db.objectStoreNames) {
              const all = db.transaction(store).objectStore(store).getAll();
              dump.push(
                await new Promise((r) => ((all.onsuccess = () => r(JSON.stringify(all.result))), (all.onerror = () => r('')))),
              );
            }
            db.close();
            resolve(`${name}: ${dump.join('\n')}`);
          };
        }),
      );
    }
    return {
      dom: `${document.documentElement.outerHTML}\n${fields.join('\n')}`,
      storage: `${storage(localStorage)}\n${storage(sessionStorage)}\n${document.cookie}\n${databases.join('\n')}`,
    };
  });
}

// --- requests ------------------------------------------------------------------------

const requestLine = (r) => `${r.method} ${r.path}`;

/**
 * Findings in a stand-in's requests. `allowed(provider, header)` says whether that
 * secret may appear in that header here; a secret is never allowed in a path or body.
 */
function scanRequests(compiled, label, requests, allowed) {
  const findings = [];
  for (const r of requests) {
    const parts = [
      ['path', r.path],
      ['body', r.body ?? ''],
      ...Object.entries(r.headers ?? {}).map(([name, value]) => [`header ${name}`, String(value)]),
    ];
    for (const [part, text] of parts) {
      for (const hit of search(compiled, text)) {
        const header = part.startsWith('header ') ? part.slice(7) : null;
        if (header && allowed(hit.provider, header)) continue;
        findings.push({ ...hit, where: `${label}: ${requestLine(r)} ${part}` });
      }
    }
  }
  return findings;
}

const PROVIDER_AUTH_HEADERS = new Set(['authorization', 'x-api-key', 'x-goog-api-key', 'api-key']);

/**
 * Every place a canary must not be. Options:
 * - `canaries` (makeCanaries), `app` (launchApp's result: page, home, stdout, stderr);
 * - `consoleLog` (collectConsole); `folders`: more folders to scan besides app.home;
 * - `providers`: { openai, anthropic, grok, ... } → that provider's stand-in;
 * - `wandb`, `siem`: the W&B stand-in and the SIEM collector;
 * - `quiet`: { name: stand-in } of stand-ins that must see no secret at all (runtimes);
 * - `page: false` to skip the page (after the app has quit).
 * Returns the findings, [{ provider, form, where }]; none means no leak.
 */
export async function checkCanaries({
  canaries,
  app,
  consoleLog,
  folders = [],
  providers = {},
  wandb,
  siem,
  quiet = {},
  page = true,
}) {
  const compiled = compile(canaries);
  const findings = [];
  const add = (where, data) => {
    for (const hit of search(compiled, data)) findings.push({ ...hit, where });
  };

  if (page && app?.page && !app.page.isClosed()) {
    const { dom, storage } = await pageContents(app.page);
    add('the page (DOM and field values)', dom);
    add('web storage (local, session, cookies, IndexedDB)', storage);
  }
  if (consoleLog) add("the web view's console", consoleLog.messages().join('\n'));
  if (app) {
    add("the app's stdout", app.stdout());
    add("the app's stderr", app.stderr());
  }
  findings.push(...scanFolders(canaries, [...(app?.home ? [app.home] : []), ...folders]));

  for (const [provider, standin] of Object.entries(providers)) {
    findings.push(
      ...scanRequests(
        compiled,
        `the ${provider} stand-in`,
        standin.requests,
        (p, header) => p === provider && PROVIDER_AUTH_HEADERS.has(header),
      ),
    );
  }
  if (wandb)
    findings.push(
      ...scanRequests(compiled, 'the W&B stand-in', wandb.requests, (p, h) => p === 'wandb' && h === 'authorization'),
    );
  if (siem)
    findings.push(
      ...scanRequests(compiled, 'the SIEM collector', siem.requests, (p, h) => p === 'siem_webhook' && h === 'authorization'),
    );
  for (const [name, standin] of Object.entries(quiet))
    findings.push(...scanRequests(compiled, `the ${name} stand-in`, standin.requests, () => false));
  return findings;
}

/** Findings as lines for an assertion message. */
export const formatFindings = (findings) => findings.map((f) => `${f.provider} key (${f.form}) in ${f.where}`).join('\n');
