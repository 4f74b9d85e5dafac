// AES-GCM under the encryption master key (a JSON Web Key read with `get_encryption_key`): the
// same sealed form as the interface's secret files, {encrypted: bytes with the 16-byte tag,
// iv: 12 bytes}, as lists of byte values.
import { invoke } from '../bridge';

export interface Sealed {
  encrypted: number[];
  iv: number[];
}

export function isSealed(value: unknown): value is Sealed {
  const v = value as Sealed | null;
  return !!v && Array.isArray(v.encrypted) && Array.isArray(v.iv) && v.iv.length === 12;
}

export async function importMasterKey(jwk: string): Promise<CryptoKey> {
  return crypto.subtle.importKey('jwk', JSON.parse(jwk) as JsonWebKey, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}

/** The master key, or null when the keychain holds none. Fails when it cannot be read or used. */
export async function readMasterKey(): Promise<CryptoKey | null> {
  const jwk = await invoke('get_encryption_key');
  return jwk ? importMasterKey(jwk) : null;
}

export async function seal(key: CryptoKey, text: string): Promise<Sealed> {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const encrypted = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(text)));
  return { encrypted: [...encrypted], iv: [...iv] };
}

export async function open(key: CryptoKey, sealed: Sealed): Promise<string> {
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: new Uint8Array(sealed.iv) }, key, new Uint8Array(sealed.encrypted));
  return new TextDecoder().decode(plain);
}
