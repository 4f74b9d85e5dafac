// SSH public keys as the Authentication tab needs them: whether a text is one, and the MD5 digest
// of its SubjectPublicKeyInfo encoding (the hash the hub shows for it). Handles the key types
// OpenSSH writes: RSA, Ed25519 and ECDSA on the NIST curves.
import SparkMD5 from 'spark-md5';

export class SshKeyError extends Error {
  override name = 'SshKeyError';
}

interface Reader {
  bytes: Uint8Array;
  at: number;
}

function field(reader: Reader): Uint8Array {
  const { bytes, at } = reader;
  if (at + 4 > bytes.length) throw new SshKeyError('The key ends early');
  const length = ((bytes[at]! << 24) | (bytes[at + 1]! << 16) | (bytes[at + 2]! << 8) | bytes[at + 3]!) >>> 0;
  if (at + 4 + length > bytes.length) throw new SshKeyError('The key ends early');
  reader.at = at + 4 + length;
  return bytes.subarray(at + 4, at + 4 + length);
}

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

function der(tag: number, content: Uint8Array): Uint8Array {
  const n = content.length;
  const length =
    n < 0x80 ? [n] : n < 0x100 ? [0x81, n] : n < 0x10000 ? [0x82, n >> 8, n & 0xff] : [0x83, n >> 16, (n >> 8) & 0xff, n & 0xff];
  const out = new Uint8Array(1 + length.length + n);
  out[0] = tag;
  out.set(length, 1);
  out.set(content, 1 + length.length);
  return out;
}
const concat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};
const hex = (h: string) => Uint8Array.from(h.match(/../g)!.map((b) => parseInt(b, 16)));
const sequence = (...parts: Uint8Array[]) => der(0x30, concat(...parts));
const bitString = (content: Uint8Array) => der(0x03, concat(new Uint8Array([0]), content));
/** An SSH mpint is already a two's-complement big-endian integer; DER wants it minimal. */
function integer(mpint: Uint8Array): Uint8Array {
  let start = 0;
  while (start < mpint.length - 1 && mpint[start] === 0 && (mpint[start + 1]! & 0x80) === 0) start += 1;
  const body = mpint.length === 0 ? new Uint8Array([0]) : mpint.subarray(start);
  return der(0x02, body);
}

const RSA_ALGORITHM = sequence(hex('06092a864886f70d010101'), hex('0500'));
const ED25519_ALGORITHM = sequence(hex('06032b6570'));
const EC_PUBLIC_KEY = hex('06072a8648ce3d0201');
const CURVES: Record<string, string> = {
  nistp256: '06082a8648ce3d030107',
  nistp384: '06052b81040022',
  nistp521: '06052b81040023',
};

function decodeBase64(value: string): Uint8Array {
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(value)) throw new SshKeyError('The key is not base64');
  const binary = atob(value);
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

/** The DER SubjectPublicKeyInfo of an OpenSSH public key line; throws `SshKeyError` if it is none. */
export function sshKeyToSpki(line: string): Uint8Array {
  const [type, data] = line.trim().split(/\s+/);
  if (!type || !data) throw new SshKeyError('Not an SSH public key');
  const reader: Reader = { bytes: decodeBase64(data), at: 0 };
  const inner = text(field(reader));
  if (inner !== type) throw new SshKeyError('The key type does not match its data');
  let spki: Uint8Array;
  if (type === 'ssh-rsa') {
    const e = field(reader);
    const n = field(reader);
    spki = sequence(RSA_ALGORITHM, bitString(sequence(integer(n), integer(e))));
  } else if (type === 'ssh-ed25519') {
    const key = field(reader);
    if (key.length !== 32) throw new SshKeyError('An Ed25519 key has 32 bytes');
    spki = sequence(ED25519_ALGORITHM, bitString(key));
  } else if (type.startsWith('ecdsa-sha2-')) {
    const curve = text(field(reader));
    const oid = CURVES[curve];
    if (!oid || type !== `ecdsa-sha2-${curve}`) throw new SshKeyError('Unknown curve');
    const point = field(reader);
    if (point[0] !== 0x04) throw new SshKeyError('Only uncompressed points');
    spki = sequence(sequence(EC_PUBLIC_KEY, hex(oid)), bitString(point));
  } else {
    throw new SshKeyError(`Unsupported key type ${type}`);
  }
  if (reader.at !== reader.bytes.length) throw new SshKeyError('The key has trailing data');
  return spki;
}

export function isSshPublicKey(line: string): boolean {
  try {
    sshKeyToSpki(line);
    return true;
  } catch {
    return false;
  }
}

/** 32 lowercase hex digits, or undefined when the text is no SSH public key. */
export function sshKeyHash(line: string): string | undefined {
  try {
    const spki = sshKeyToSpki(line);
    return SparkMD5.ArrayBuffer.hash(spki.buffer.slice(spki.byteOffset, spki.byteOffset + spki.byteLength) as ArrayBuffer);
  } catch {
    return undefined;
  }
}
