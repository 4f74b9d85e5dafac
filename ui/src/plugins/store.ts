// Key-value stores: a JSON file per store in the application's data folder, written after every
// change unless `autoSave` is off (`plugin:store|...`). Stores are named by a plain file name.

import { invoke } from '../bridge';

export interface StoreOptions {
  defaults?: Record<string, unknown>;
  autoSave?: boolean;
}

export class Store {
  private constructor(readonly rid: number) {}

  /** Loads the store (once per run: loading it again answers the same store). */
  static async load(path: string, options: StoreOptions = {}): Promise<Store> {
    return new Store(await invoke<number>('plugin:store|load', { path, options }));
  }

  /** The store when it is loaded already, else null. */
  static async get(path: string): Promise<Store | null> {
    const rid = await invoke<number | null>('plugin:store|get_store', { path });
    return rid === null ? null : new Store(rid);
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { rid: this.rid, key, value: value ?? null });
  }
  /** The value, or undefined when the key is not there. */
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[T, boolean]>('plugin:store|get', { rid: this.rid, key });
    return exists ? value : undefined;
  }
  has = (key: string) => invoke<boolean>('plugin:store|has', { rid: this.rid, key });
  delete = (key: string) => invoke<boolean>('plugin:store|delete', { rid: this.rid, key });
  keys = () => invoke<string[]>('plugin:store|keys', { rid: this.rid });
  values = <T = unknown>() => invoke<T[]>('plugin:store|values', { rid: this.rid });
  entries = <T = unknown>() => invoke<[string, T][]>('plugin:store|entries', { rid: this.rid });
  length = () => invoke<number>('plugin:store|length', { rid: this.rid });
  async clear(): Promise<void> {
    await invoke('plugin:store|clear', { rid: this.rid });
  }
  async reset(): Promise<void> {
    await invoke('plugin:store|reset', { rid: this.rid });
  }
  async reload(): Promise<void> {
    await invoke('plugin:store|reload', { rid: this.rid });
  }
  async save(): Promise<void> {
    await invoke('plugin:store|save', { rid: this.rid });
  }
  async close(): Promise<void> {
    await invoke('plugin:resources|close', { rid: this.rid });
  }
}

export const load = Store.load;
