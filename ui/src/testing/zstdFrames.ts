// Zstandard frames made by hand for tests that need compressed content without the compressor.

/** One frame holding `content` (under 256 bytes) in a single raw block. */
export function rawFrame(content: Uint8Array): Uint8Array {
  const blockHeader = 1 | (content.length << 3); // last block, raw, its size
  return Uint8Array.from([0x28, 0xb5, 0x2f, 0xfd, 0x20, content.length, blockHeader & 0xff, (blockHeader >> 8) & 0xff, blockHeader >> 16, ...content]);
}

/** The frame magic followed by bytes no decoder accepts. */
export const CORRUPT_ZSTD = Uint8Array.from([0x28, 0xb5, 0x2f, 0xfd, 0xff, 0x00, 0x13, 0x37, 0x42]);
