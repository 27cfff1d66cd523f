// Per-channel Ed25519 identities: the key pair a channel signs its cloud
// prompts with, and the short form of its public key shown as the badge.
//
// The web view (Chromium 102) has no Ed25519 in WebCrypto, so every operation
// tries WebCrypto first and otherwise uses @noble/ed25519. Both paths produce
// and accept the same encodings, so a key made by one can be used by the other.

import * as noble from '@noble/ed25519';

export interface AgentIdentity {
  /** The 32-byte raw public key as 64 lower-case hex digits. */
  publicKey: string;
  /** The 48-byte PKCS #8 private key as 96 lower-case hex digits. */
  privateKey: string;
}

// PKCS #8 PrivateKeyInfo for Ed25519 (RFC 8410) up to the 32-byte seed:
// SEQUENCE { INTEGER 0, SEQUENCE { OID 1.3.101.112 }, OCTET STRING { OCTET STRING (32) } }
const PKCS8_PREFIX = Uint8Array.of(
  0x30,
  0x2e,
  0x02,
  0x01,
  0x00,
  0x30,
  0x05,
  0x06,
  0x03,
  0x2b,
  0x65,
  0x70,
  0x04,
  0x22,
  0x04,
  0x20,
);
const SEED_LENGTH = 32;
const PKCS8_LENGTH = PKCS8_PREFIX.length + SEED_LENGTH;
const PUBLIC_KEY_LENGTH = 32;

const ED25519 = { name: 'Ed25519' } as const;

export const INVALID_PRIVATE_KEY = 'The private key is not a 48-byte PKCS #8 Ed25519 key in hex';

function toHex(bytes: Uint8Array): string {
  let hex = '';
  for (const byte of bytes) hex += byte.toString(16).padStart(2, '0');
  return hex;
}

function fromHex(hex: string): Uint8Array<ArrayBuffer> | null {
  if (hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) return null;
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

function isPkcs8Ed25519(bytes: Uint8Array): boolean {
  return bytes.length === PKCS8_LENGTH && PKCS8_PREFIX.every((b, i) => bytes[i] === b);
}

function subtleCrypto(): SubtleCrypto | undefined {
  return globalThis.crypto?.subtle;
}

async function generateWithWebCrypto(subtle: SubtleCrypto): Promise<AgentIdentity | null> {
  try {
    const pair = (await subtle.generateKey(ED25519, true, ['sign', 'verify'])) as CryptoKeyPair;
    const publicKey = new Uint8Array(await subtle.exportKey('raw', pair.publicKey));
    const privateKey = new Uint8Array(await subtle.exportKey('pkcs8', pair.privateKey));
    // Only the plain 48-byte form is accepted elsewhere; a platform that
    // exports something else is treated like one without Ed25519.
    if (publicKey.length !== PUBLIC_KEY_LENGTH || !isPkcs8Ed25519(privateKey)) return null;
    return { publicKey: toHex(publicKey), privateKey: toHex(privateKey) };
  } catch {
    return null;
  }
}

async function generateWithNoble(): Promise<AgentIdentity> {
  const seed = noble.utils.randomSecretKey();
  const publicKey = await noble.getPublicKeyAsync(seed);
  const privateKey = new Uint8Array(PKCS8_LENGTH);
  privateKey.set(PKCS8_PREFIX);
  privateKey.set(seed, PKCS8_PREFIX.length);
  return { publicKey: toHex(publicKey), privateKey: toHex(privateKey) };
}

/** Makes a fresh Ed25519 key pair, hex-encoded. */
export async function generateIdentity(): Promise<AgentIdentity> {
  const subtle = subtleCrypto();
  const viaWebCrypto = subtle ? await generateWithWebCrypto(subtle) : null;
  return viaWebCrypto ?? generateWithNoble();
}

async function signWithWebCrypto(
  subtle: SubtleCrypto,
  pkcs8: Uint8Array<ArrayBuffer>,
  message: Uint8Array<ArrayBuffer>,
): Promise<Uint8Array | null> {
  try {
    const key = await subtle.importKey('pkcs8', pkcs8, ED25519, false, ['sign']);
    return new Uint8Array(await subtle.sign(ED25519, key, message));
  } catch {
    return null;
  }
}

/**
 * Signs the UTF-8 bytes of `text` with a private key from `generateIdentity`.
 * Resolves with the 64-byte signature as 128 lower-case hex digits; rejects
 * with a plain message when the key is not a valid hex PKCS #8 Ed25519 key.
 */
export async function signPrompt(privateKeyHex: string, text: string): Promise<string> {
  const pkcs8 = fromHex(privateKeyHex);
  if (!pkcs8 || !isPkcs8Ed25519(pkcs8)) throw new Error(INVALID_PRIVATE_KEY);
  const message = new TextEncoder().encode(text);

  // The key is known to be well formed here, so a WebCrypto failure means the
  // platform lacks Ed25519; the fallback gives the same (deterministic) signature.
  const subtle = subtleCrypto();
  const viaWebCrypto = subtle ? await signWithWebCrypto(subtle, pkcs8, message) : null;
  if (viaWebCrypto) return toHex(viaWebCrypto);
  return toHex(await noble.signAsync(message, pkcs8.subarray(PKCS8_PREFIX.length)));
}

/** The badge form of a key: its first 8 and last 8 characters around "…". */
export function shortKey(hex: string): string {
  if (hex.length < 16) return hex;
  return `${hex.slice(0, 8)}…${hex.slice(-8)}`;
}
