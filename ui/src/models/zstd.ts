// Zstandard for model weights. Weights are stored as consecutive frames (each of at most
// FRAME_INPUT_BYTES of input); decoding reads the frames one after another.
//
// The compressor is the WebAssembly build of the reference library, bundled as an asset of the
// interface (the page policy admits WebAssembly compilation, nothing else). It is loaded on first
// use and kept; a load that fails is forgotten so that the next compression tries again.
import { decompress } from 'fzstd';
import { compress, init } from '@bokuweb/zstd-wasm';
// The module as an asset address: the package's export map names only its scripts.
import wasmUrl from '../../node_modules/@bokuweb/zstd-wasm/dist/web/zstd.wasm?url';
import { errorText } from '../telemetry/logger';

/** The first four bytes of every Zstandard frame. */
export const ZSTD_MAGIC = Uint8Array.of(0x28, 0xb5, 0x2f, 0xfd);

/** The input of one frame: a larger file is compressed in pieces of this size. */
export const FRAME_INPUT_BYTES = 4 * 1024 * 1024;

/** The level weights are compressed at. */
export const WEIGHTS_LEVEL = 3;

export const isZstd = (bytes: Uint8Array): boolean => bytes.length >= 4 && ZSTD_MAGIC.every((byte, index) => bytes[index] === byte);

/** The whole content of consecutive frames; throws "Failed to decompress zstd file: <cause>". */
export function decompressFrames(bytes: Uint8Array): Uint8Array {
  try {
    return decompress(bytes);
  } catch (cause) {
    throw new Error(`Failed to decompress zstd file: ${errorText(cause)}`, { cause });
  }
}

/**
 * Readies the WebAssembly compressor. The library's own start never settles when instantiation
 * fails, so the module is fetched and compiled here first: a refused compilation (the page
 * policy) or a missing asset rejects instead of hanging. Under Node (unit tests) the library
 * reads its module from its own folder and the address is not used.
 */
async function startCompressor(): Promise<void> {
  const isBrowser = typeof window !== 'undefined' && typeof process === 'undefined';
  if (!isBrowser) {
    await init();
    return;
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`the compressor's module answered ${response.status}`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  await WebAssembly.compile(bytes);
  // The web build takes the module's bytes in place of its address.
  await (init as unknown as (source: Uint8Array) => Promise<void>)(bytes);
}

let loading: Promise<void> | undefined;

/** The compressor, loaded once and kept. */
export function loadCompressor(): Promise<void> {
  loading ??= startCompressor().catch((cause: unknown) => {
    loading = undefined;
    throw new Error(`Could not load the Zstandard compressor: ${errorText(cause)}`, { cause });
  });
  return loading;
}

/**
 * The weights compressed at level 3: one frame for at most FRAME_INPUT_BYTES, else one frame per
 * consecutive FRAME_INPUT_BYTES piece, the frames concatenated (any Zstandard reader decodes them
 * back into the whole file).
 */
export async function compressWeights(bytes: Uint8Array): Promise<Uint8Array> {
  await loadCompressor();
  const frames: Uint8Array[] = [];
  let total = 0;
  for (let start = 0; start === 0 || start < bytes.length; start += FRAME_INPUT_BYTES) {
    const frame = compress(bytes.subarray(start, start + FRAME_INPUT_BYTES), WEIGHTS_LEVEL);
    frames.push(frame);
    total += frame.length;
  }
  const out = new Uint8Array(total);
  let offset = 0;
  for (const frame of frames) {
    out.set(frame, offset);
    offset += frame.length;
  }
  return out;
}
