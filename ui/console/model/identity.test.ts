// @vitest-environment node
import { createPrivateKey, createPublicKey, verify, webcrypto } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { generateIdentity, INVALID_PRIVATE_KEY, shortKey, signPrompt } from './identity';

// SubjectPublicKeyInfo for Ed25519 up to the 32 raw key bytes (RFC 8410).
const SPKI_PREFIX = Buffer.from('302a300506032b6570032100', 'hex');
const PKCS8_PREFIX = '302e020100300506032b657004220420';

/** Node's own Ed25519 check of a signature, with the key imported from its raw bytes. */
function verifies(publicKeyHex: string, text: string, signatureHex: string): boolean {
  const key = createPublicKey({
    key: Buffer.concat([SPKI_PREFIX, Buffer.from(publicKeyHex, 'hex')]),
    format: 'der',
    type: 'spki',
  });
  return verify(null, Buffer.from(text, 'utf8'), key, Buffer.from(signatureHex, 'hex'));
}

/** The raw public key Node derives from a hex PKCS #8 private key. */
function publicKeyOf(privateKeyHex: string): string {
  const privateKey = createPrivateKey({ key: Buffer.from(privateKeyHex, 'hex'), format: 'der', type: 'pkcs8' });
  const spki = createPublicKey(privateKey).export({ format: 'der', type: 'spki' });
  return spki.subarray(SPKI_PREFIX.length).toString('hex');
}

interface Platform {
  name: string;
  /** Whether the platform's WebCrypto has Ed25519. */
  ed25519: boolean;
}

function notSupported(): Promise<never> {
  return Promise.reject(new DOMException('Algorithm: Unrecognized name', 'NotSupportedError'));
}

const isEd25519 = (algorithm: unknown) =>
  (typeof algorithm === 'string' ? algorithm : (algorithm as { name?: string }).name)?.toLowerCase() === 'ed25519';

/**
 * A WebCrypto that behaves like the web view's Chromium 102: digests and random
 * numbers work, anything Ed25519 is rejected. With `supported`, Ed25519 calls go
 * through to Node's real implementation and are counted.
 */
function webCrypto(supported: boolean): () => number {
  const real = webcrypto.subtle;
  let ed25519Calls = 0;
  const guard =
    <A extends unknown[], R>(algorithmAt: number, call: (...args: A) => Promise<R>) =>
    (...args: A): Promise<R> => {
      if (!isEd25519(args[algorithmAt])) return call(...args);
      if (!supported) return notSupported();
      ed25519Calls++;
      return call(...args);
    };
  const subtle = {
    digest: real.digest.bind(real),
    generateKey: guard(0, real.generateKey.bind(real) as (...args: unknown[]) => Promise<unknown>),
    importKey: guard(2, real.importKey.bind(real) as (...args: unknown[]) => Promise<unknown>),
    exportKey: real.exportKey.bind(real),
    sign: guard(0, real.sign.bind(real) as (...args: unknown[]) => Promise<unknown>),
  };
  vi.stubGlobal('crypto', { subtle, getRandomValues: webcrypto.getRandomValues.bind(webcrypto) });
  return () => ed25519Calls;
}

const PLATFORMS: Platform[] = [
  { name: 'WebCrypto with Ed25519', ed25519: true },
  { name: 'WebCrypto without Ed25519 (noble fallback)', ed25519: false },
];

afterEach(() => {
  vi.unstubAllGlobals();
});

describe.each(PLATFORMS)('identity on $name', ({ ed25519: viaWebCrypto }) => {
  const install = () => webCrypto(viaWebCrypto);

  it('generates a raw public key and a 48-byte PKCS #8 private key that belong together', async () => {
    const ed25519Calls = install();
    const identity = await generateIdentity();
    expect(identity.publicKey).toMatch(/^[0-9a-f]{64}$/);
    expect(identity.privateKey).toMatch(new RegExp(`^${PKCS8_PREFIX}[0-9a-f]{64}$`));
    expect(publicKeyOf(identity.privateKey)).toBe(identity.publicKey);
    expect(ed25519Calls() > 0).toBe(viaWebCrypto);
  });

  it('makes a new key pair every time', async () => {
    install();
    const [a, b] = await Promise.all([generateIdentity(), generateIdentity()]);
    expect(a.publicKey).not.toBe(b.publicKey);
    expect(a.privateKey).not.toBe(b.privateKey);
  });

  it.each([
    ['an ASCII prompt', 'Summarise the attached report.'],
    ['non-ASCII letters', 'Grüße aus Köln — привет, 你好, 😀'],
    ['the empty prompt', ''],
    ['a lone surrogate (signed as U+FFFD)', 'a\uD800b'],
  ])('signs %s verifiably and deterministically', async (_name, text) => {
    const ed25519Calls = install();
    const { publicKey, privateKey } = await generateIdentity();
    const signature = await signPrompt(privateKey, text);
    expect(signature).toMatch(/^[0-9a-f]{128}$/);
    expect(verifies(publicKey, text, signature)).toBe(true);
    expect(verifies(publicKey, `${text} `, signature)).toBe(false);
    expect(await signPrompt(privateKey, text)).toBe(signature);
    expect(ed25519Calls() > 0).toBe(viaWebCrypto);
  });

  it('gives two channels different signatures for the same prompt', async () => {
    install();
    const first = await generateIdentity();
    const second = await generateIdentity();
    const text = 'Same prompt to CH_01 and CH_02';
    const [a, b] = await Promise.all([signPrompt(first.privateKey, text), signPrompt(second.privateKey, text)]);
    expect(a).not.toBe(b);
    expect(verifies(first.publicKey, text, a)).toBe(true);
    expect(verifies(second.publicKey, text, b)).toBe(true);
    expect(verifies(second.publicKey, text, a)).toBe(false);
  });

  it('accepts upper-case hex', async () => {
    install();
    const { publicKey, privateKey } = await generateIdentity();
    expect(verifies(publicKey, 'x', await signPrompt(privateKey.toUpperCase(), 'x'))).toBe(true);
  });

  it.each([
    ['empty', ''],
    ['not hex', 'zz'.repeat(48)],
    ['an odd number of digits', `${PKCS8_PREFIX}${'a'.repeat(63)}`],
    ['one byte short', `${PKCS8_PREFIX}${'ab'.repeat(31)}`],
    ['one byte long', `${PKCS8_PREFIX}${'ab'.repeat(33)}`],
    ['the raw 32-byte seed alone', 'ab'.repeat(32)],
    ['an X25519 key', `302e020100300506032b656e04220420${'ab'.repeat(32)}`],
    ['spaces between bytes', `${PKCS8_PREFIX}${'ab '.repeat(31)}ab`],
    ['a sign in front', `+${PKCS8_PREFIX}${'ab'.repeat(31)}a`],
  ])('rejects a private key that is %s with a plain message', async (_name, privateKeyHex) => {
    install();
    await expect(signPrompt(privateKeyHex, 'hello')).rejects.toThrow(INVALID_PRIVATE_KEY);
  });
});

describe('identity across platforms', () => {
  it('signs identically with keys from either path', async () => {
    webCrypto(false);
    const fromNoble = await generateIdentity();
    const nobleSignature = await signPrompt(fromNoble.privateKey, 'é');
    webCrypto(true);
    const fromWebCrypto = await generateIdentity();
    expect(await signPrompt(fromNoble.privateKey, 'é')).toBe(nobleSignature);
    const webCryptoSignature = await signPrompt(fromWebCrypto.privateKey, 'é');
    webCrypto(false);
    expect(await signPrompt(fromWebCrypto.privateKey, 'é')).toBe(webCryptoSignature);
  });

  it('matches the RFC 8032 test vector', async () => {
    // Test 1 of RFC 8032, section 7.1: the empty message.
    const seed = '9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60';
    const expected =
      'e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b';
    for (const supported of [true, false]) {
      webCrypto(supported);
      expect(await signPrompt(PKCS8_PREFIX + seed, '')).toBe(expected);
    }
  });
});

describe('shortKey', () => {
  it.each([
    ['', ''],
    ['abc', 'abc'],
    ['0123456789abcde', '0123456789abcde'],
    ['0123456789abcdef', '01234567…89abcdef'],
    ['0123456789abcdef0', '01234567…9abcdef0'],
    ['d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a', 'd75a9801…f707511a'],
  ])('%j → %j', (key, short) => {
    expect(shortKey(key)).toBe(short);
  });
});
