// The application's own updates (`plugin:updater|...`): check the update document, download the
// archive with progress events (the program verifies its signature), install it.

import { invoke, listen } from '../bridge';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

let nextChannel = 1;

/** Runs a command that reports download events under a name of its own for this call. */
async function withEvents(command: `plugin:updater|${string}`, rid: number, onEvent?: (event: DownloadEvent) => void): Promise<void> {
  const name = `updater:download:${Date.now()}-${nextChannel++}`;
  const stop = onEvent ? listen<DownloadEvent>(name, onEvent) : () => undefined;
  try {
    await invoke(command, { rid, onEvent: name });
  } finally {
    stop();
  }
}

/** An update the program found: a version newer than the running one. */
export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string;
  /** The release notes. */
  readonly body?: string;
  readonly rawJson: Record<string, unknown>;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? undefined;
    this.body = metadata.body ?? undefined;
    this.rawJson = metadata.rawJson;
  }

  download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return withEvents('plugin:updater|download', this.rid, onEvent);
  }

  async install(): Promise<void> {
    await invoke('plugin:updater|install', { rid: this.rid });
  }

  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return withEvents('plugin:updater|download_and_install', this.rid, onEvent);
  }

  async close(): Promise<void> {
    await invoke('plugin:resources|close', { rid: this.rid });
  }
}

/** The newer version the update server offers, or null. */
export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check', {});
  return metadata ? new Update(metadata) : null;
}
