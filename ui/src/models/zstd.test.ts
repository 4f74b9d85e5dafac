import { describe, expect, it } from 'vitest';
import { compressWeights, decompressFrames, FRAME_INPUT_BYTES, isZstd, ZSTD_MAGIC } from './zstd';

const MiB = 1024 * 1024;

/** Weights-like bytes: float32 values of a seeded pseudo-random walk (compressible, not trivially). */
function weightsLike(size: number, seed = 7): Uint8Array {
  const floats = new Float32Array(Math.ceil(size / 4));
  let state = seed;
  let value = 0;
  for (let i = 0; i < floats.length; i++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    value = value * 0.9 + ((state >>> 8) / 0xffffff - 0.5) * 0.01;
    floats[i] = Math.round(value * 1000) / 1000;
  }
  return new Uint8Array(floats.buffer, 0, size);
}

/**
 * The length of the Zstandard frame at `offset`, read from its header and block headers, so
 * that a test sees where each frame of a concatenation ends.
 */
function frameLength(bytes: Uint8Array, offset: number): number {
  expect(Array.from(bytes.subarray(offset, offset + 4))).toEqual(Array.from(ZSTD_MAGIC));
  const descriptor = bytes[offset + 4]!;
  const contentSizeFlag = descriptor >> 6;
  const singleSegment = (descriptor >> 5) & 1;
  const checksum = (descriptor >> 2) & 1;
  const dictionaryIdFlag = descriptor & 3;
  const contentSizeBytes = [singleSegment ? 1 : 0, 2, 4, 8][contentSizeFlag]!;
  let at = offset + 5 + (singleSegment ? 0 : 1) + [0, 1, 2, 4][dictionaryIdFlag]! + contentSizeBytes;
  for (;;) {
    const header = bytes[at]! | (bytes[at + 1]! << 8) | (bytes[at + 2]! << 16);
    const last = header & 1;
    const type = (header >> 1) & 3;
    const size = header >>> 3;
    at += 3 + (type === 1 ? 1 : size); // an RLE block stores one byte
    if (last) break;
  }
  return at + (checksum ? 4 : 0) - offset;
}

function splitFrames(bytes: Uint8Array): Uint8Array[] {
  const frames: Uint8Array[] = [];
  for (let offset = 0; offset < bytes.length; ) {
    const length = frameLength(bytes, offset);
    frames.push(bytes.subarray(offset, offset + length));
    offset += length;
  }
  return frames;
}

describe('compressWeights', () => {
  it('compresses 10 MiB as three frames of 4, 4 and 2 MiB of input that decode back into the file', async () => {
    const weights = weightsLike(10 * MiB);
    const compressed = await compressWeights(weights);
    expect(isZstd(compressed)).toBe(true);
    expect(compressed.length).toBeLessThan(weights.length);

    const frames = splitFrames(compressed);
    expect(frames.map((frame) => decompressFrames(frame).length)).toEqual([4 * MiB, 4 * MiB, 2 * MiB]);
    frames.forEach((frame, index) => {
      const piece = weights.subarray(index * FRAME_INPUT_BYTES, (index + 1) * FRAME_INPUT_BYTES);
      expect(Buffer.from(decompressFrames(frame)).equals(Buffer.from(piece))).toBe(true);
    });
    expect(Buffer.from(decompressFrames(compressed)).equals(Buffer.from(weights))).toBe(true);
  });

  it.each([
    { name: 'an empty file', size: 0, frameCount: 1 },
    { name: 'one byte', size: 1, frameCount: 1 },
    { name: 'exactly 4 MiB', size: FRAME_INPUT_BYTES, frameCount: 1 },
    { name: '4 MiB and one byte', size: FRAME_INPUT_BYTES + 1, frameCount: 2 },
  ])('compresses $name into $frameCount frame(s) that decode back', async ({ size, frameCount }) => {
    const weights = weightsLike(size, 11);
    const compressed = await compressWeights(weights);
    expect(splitFrames(compressed)).toHaveLength(frameCount);
    expect(Buffer.from(decompressFrames(compressed)).equals(Buffer.from(weights))).toBe(true);
  });
});
