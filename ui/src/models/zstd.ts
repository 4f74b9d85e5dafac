// Zstandard for model weights. Weights are stored as consecutive frames (each of at most
// FRAME_INPUT_BYTES of input); decoding reads the frames one after another.
import { decompress } from 'fzstd';

/** The first four bytes of every Zstandard frame. */
export const ZSTD_MAGIC = Uint8Array.of(0x28, 0xb5, 0x2f, 0xfd);

/** The input of one frame: a larger file is compressed in pieces of this size. */
export const FRAME_INPUT_BYTES = 4 * 1024 * 1024;

export const isZstd = (bytes: Uint8Array): boolean => bytes.length >= 4 && ZSTD_MAGIC.every((byte, index) => bytes[index] === byte);

/** The whole content of consecutive frames; throws "Failed to decompress zstd file: <cause>". */
export function decompressFrames(bytes: Uint8Array): Uint8Array {
  try {
    return decompress(bytes);
  } catch (cause) {
    throw new Error(`Failed to decompress zstd file: ${cause instanceof Error ? cause.message : String(cause)}`, { cause });
  }
}
