// The file system (`plugin:fs|...`). Paths are absolute, or relative to `baseDir`. Reading is
// granted anywhere; writing only inside the application's folders and to files the user picked
// in a save dialog.

import { invoke, listen, type Unlisten } from '../bridge';
import { fromBase64, toBase64 } from './bytes';
import type { BaseDirectory } from './path';

export interface BaseOptions {
  baseDir?: BaseDirectory;
}

export interface WriteOptions extends BaseOptions {
  append?: boolean;
  /** Create the file when it is missing (default true). */
  create?: boolean;
  /** Fail when the file exists. */
  createNew?: boolean;
  mode?: number;
}

export interface OpenOptions extends BaseOptions {
  read?: boolean;
  write?: boolean;
  append?: boolean;
  truncate?: boolean;
  create?: boolean;
  createNew?: boolean;
  mode?: number;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: Date | null;
  atime: Date | null;
  birthtime: Date | null;
  readonly: boolean;
  mode: number;
  uid: number;
  gid: number;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export const SeekMode = { Start: 0, Current: 1, End: 2 } as const;
export type SeekMode = (typeof SeekMode)[keyof typeof SeekMode];

type RawInfo = Omit<FileInfo, 'mtime' | 'atime' | 'birthtime'> & {
  mtime: number | null;
  atime: number | null;
  birthtime: number | null;
};

const date = (ms: number | null) => (ms === null ? null : new Date(ms));
const info = (raw: RawInfo): FileInfo => ({ ...raw, mtime: date(raw.mtime), atime: date(raw.atime), birthtime: date(raw.birthtime) });
const args = (path: string | URL, options?: BaseOptions, more: Record<string, unknown> = {}) => ({
  path: path instanceof URL ? decodeURIComponent(path.pathname) : path,
  options: options ?? {},
  ...more,
});

export const exists = (path: string | URL, options?: BaseOptions) => invoke<boolean>('plugin:fs|exists', args(path, options));
export const stat = async (path: string | URL, options?: BaseOptions) => info(await invoke<RawInfo>('plugin:fs|stat', args(path, options)));
export const lstat = async (path: string | URL, options?: BaseOptions) => info(await invoke<RawInfo>('plugin:fs|lstat', args(path, options)));
/** Bytes of a file, or of a folder and everything below it. */
export const size = (path: string | URL) => invoke<number>('plugin:fs|size', args(path));
export const readDir = (path: string | URL, options?: BaseOptions) => invoke<DirEntry[]>('plugin:fs|read_dir', args(path, options));
export const readTextFile = (path: string | URL, options?: BaseOptions) => invoke<string>('plugin:fs|read_text_file', args(path, options));
export const readFile = async (path: string | URL, options?: BaseOptions) =>
  fromBase64(await invoke<string>('plugin:fs|read_file', args(path, options)));

export async function writeTextFile(path: string | URL, data: string, options?: WriteOptions): Promise<void> {
  await invoke('plugin:fs|write_text_file', args(path, options, { data }));
}

/** Writes bytes at once, or a stream piece by piece. */
export async function writeFile(
  path: string | URL,
  data: Uint8Array | ReadableStream<Uint8Array>,
  options?: WriteOptions,
): Promise<void> {
  if (data instanceof Uint8Array) {
    await invoke('plugin:fs|write_file', args(path, options, { data: toBase64(data) }));
    return;
  }
  const file = await open(path, {
    ...options,
    write: true,
    create: options?.create ?? true,
    truncate: !options?.append,
  });
  try {
    const reader = data.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (value.length) await file.write(value);
    }
  } finally {
    await file.close();
  }
}

export async function mkdir(path: string | URL, options?: BaseOptions & { recursive?: boolean; mode?: number }): Promise<void> {
  await invoke('plugin:fs|mkdir', args(path, options));
}
export async function remove(path: string | URL, options?: BaseOptions & { recursive?: boolean }): Promise<void> {
  await invoke('plugin:fs|remove', args(path, options));
}
export async function rename(oldPath: string, newPath: string, options?: BaseOptions): Promise<void> {
  await invoke('plugin:fs|rename', { oldPath, newPath, options: options ?? {} });
}
export async function copyFile(fromPath: string, toPath: string, options?: BaseOptions): Promise<void> {
  await invoke('plugin:fs|copy_file', { fromPath, toPath, options: options ?? {} });
}
export async function truncate(path: string | URL, len = 0, options?: BaseOptions): Promise<void> {
  await invoke('plugin:fs|truncate', args(path, options, { len }));
}

/** An open file; close it when done. */
export class FileHandle {
  constructor(readonly rid: number) {}
  /** Up to `len` bytes; an empty array at the end of the file. */
  async read(len: number): Promise<Uint8Array> {
    return fromBase64(await invoke<string>('plugin:fs|read', { rid: this.rid, len }));
  }
  write(data: Uint8Array): Promise<number> {
    return invoke<number>('plugin:fs|write', { rid: this.rid, data: toBase64(data) });
  }
  seek(offset: number, whence: SeekMode): Promise<number> {
    return invoke<number>('plugin:fs|seek', { rid: this.rid, offset, whence });
  }
  async stat(): Promise<FileInfo> {
    return info(await invoke<RawInfo>('plugin:fs|fstat', { rid: this.rid }));
  }
  async truncate(len = 0): Promise<void> {
    await invoke('plugin:fs|ftruncate', { rid: this.rid, len });
  }
  async close(): Promise<void> {
    await invoke('plugin:resources|close', { rid: this.rid });
  }
}

export async function open(path: string | URL, options?: OpenOptions): Promise<FileHandle> {
  return new FileHandle(await invoke<number>('plugin:fs|open', args(path, options)));
}
/** Opens for reading and writing, created or emptied. */
export async function create(path: string | URL, options?: BaseOptions): Promise<FileHandle> {
  return new FileHandle(await invoke<number>('plugin:fs|create', args(path, options)));
}

/** The lines of a text file, read one by one. */
export async function readTextFileLines(path: string | URL, options?: BaseOptions): Promise<AsyncIterableIterator<string>> {
  const rid = await invoke<number>('plugin:fs|read_text_file_lines', args(path, options));
  let done = false;
  const lines: AsyncIterableIterator<string> = {
    [Symbol.asyncIterator]: () => lines,
    async next(): Promise<IteratorResult<string>> {
      if (done) return { done: true, value: undefined };
      const line = await invoke<string | null>('plugin:fs|read_text_file_lines_next', { rid });
      if (line === null) {
        done = true;
        return { done: true, value: undefined };
      }
      return { done: false, value: line };
    },
    async return(): Promise<IteratorResult<string>> {
      if (!done) {
        done = true;
        await invoke('plugin:resources|close', { rid }).catch(() => undefined);
      }
      return { done: true, value: undefined };
    },
  };
  return lines;
}

export interface WatchEvent {
  kind: 'create' | 'modify' | 'remove' | 'rename';
  paths: string[];
}

export const WATCH_EVENT = 'fs://watch';

/** Calls `handler` with the changes of the paths until the answered function is called. */
export async function watch(
  paths: string | string[],
  handler: (event: WatchEvent) => void,
  options?: BaseOptions & { recursive?: boolean; delayMs?: number },
): Promise<Unlisten> {
  const rid = await invoke<number>('plugin:fs|watch', { paths: Array.isArray(paths) ? paths : [paths], options: options ?? {} });
  const stop = listen<WatchEvent & { rid: number }>(WATCH_EVENT, (event) => {
    if (event && event.rid === rid) handler({ kind: event.kind, paths: event.paths });
  });
  return () => {
    stop();
    void invoke('plugin:fs|unwatch', { rid }).catch(() => undefined);
  };
}

/**
 * Replaces a file's content as one step: the text goes to `temporaryPath` (beside the file, on
 * the same file system) and is then renamed over `path`, so a crash leaves the old or the new
 * content, never a part. A failed rename removes the temporary file.
 */
export async function replaceTextFile(path: string, temporaryPath: string, data: string, options?: BaseOptions): Promise<void> {
  await writeTextFile(temporaryPath, data, options);
  try {
    await rename(temporaryPath, path, options);
  } catch (error) {
    await remove(temporaryPath, options).catch(() => undefined);
    throw error;
  }
}
