// HTTP requests sent by the program rather than the web view (`plugin:http|...`): no origin
// rules, an empty `Origin` header, the proxy the caller names, and the body streamed back. An
// aborted request fails with "Request cancelled".

import { invoke } from '../bridge';
import { fromBase64, toBase64 } from './bytes';

export interface ProxyConfig {
  url: string;
  basicAuth?: { username: string; password: string };
  /** Comma-separated hosts reached without the proxy. */
  noProxy?: string;
}

export interface Proxy {
  all?: ProxyConfig;
  http?: ProxyConfig;
  https?: ProxyConfig;
}

export interface ClientOptions {
  proxy?: Proxy;
  /** Milliseconds. */
  connectTimeout?: number;
  /** 0: redirects are answered as they are. */
  maxRedirections?: number;
}

interface Head {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

const CANCELLED = 'Request cancelled';
const NULL_BODY = new Set([101, 103, 204, 205, 304]);

const asError = (reason: unknown) => (reason instanceof Error ? reason : new Error(String(reason)));

// A response dropped before its body was read releases the body in the program.
const unread = new FinalizationRegistry<number>((rid) => {
  void invoke('plugin:http|fetch_cancel_body', { rid }).catch(() => undefined);
});

// A form field's name or file name in a part's head: line breaks and quotes escaped as forms do.
const quoted = (text: string) => text.replace(/\r/g, '%0D').replace(/\n/g, '%0A').replace(/"/g, '%22');

/**
 * A multipart/form-data body of the form's entries in order. WebKit refuses to read a form that
 * holds a file through `Response` ("Unable to read form data blob"), so the body is made here.
 */
export async function multipartBytes(form: FormData, boundary = `----CorvantaForm${crypto.randomUUID().replace(/-/g, '')}`): Promise<{ bytes: Uint8Array; type: string }> {
  const encoder = new TextEncoder();
  const pieces: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quoted(name)}"`;
    if (typeof value === 'string') {
      pieces.push(encoder.encode(`${head}\r\n\r\n`), encoder.encode(value), encoder.encode('\r\n'));
      continue;
    }
    head += `; filename="${quoted(value.name)}"\r\nContent-Type: ${value.type || 'application/octet-stream'}`;
    pieces.push(encoder.encode(`${head}\r\n\r\n`), new Uint8Array(await value.arrayBuffer()), encoder.encode('\r\n'));
  }
  pieces.push(encoder.encode(`--${boundary}--\r\n`));
  const bytes = new Uint8Array(pieces.reduce((total, piece) => total + piece.length, 0));
  let offset = 0;
  for (const piece of pieces) {
    bytes.set(piece, offset);
    offset += piece.length;
  }
  return { bytes, type: `multipart/form-data; boundary=${boundary}` };
}

async function bodyBytes(body: BodyInit | null | undefined): Promise<{ bytes: Uint8Array | null; type: string | null }> {
  if (body === null || body === undefined) return { bytes: null, type: null };
  if (body instanceof FormData) return multipartBytes(body);
  const carrier = new Response(body);
  return { bytes: new Uint8Array(await carrier.arrayBuffer()), type: carrier.headers.get('content-type') };
}

export async function fetch(input: URL | Request | string, init?: RequestInit & ClientOptions): Promise<Response> {
  const base = input instanceof Request ? input : null;
  const signal = init?.signal ?? base?.signal ?? null;
  if (signal?.aborted) throw new Error(CANCELLED);

  const url = base ? base.url : String(input);
  const method = (init?.method ?? base?.method ?? 'GET').toUpperCase();
  const headers = new Headers(init?.headers ?? base?.headers);
  const { bytes, type } = await bodyBytes(init?.body ?? (base && base.body ? await base.arrayBuffer() : null));
  if (type && !headers.has('content-type')) headers.set('content-type', type);

  const rid = await invoke<number>('plugin:http|fetch', {
    url,
    method,
    headers: [...headers.entries()],
    body: bytes ? toBase64(bytes) : null,
    proxy: init?.proxy ?? null,
    connectTimeout: init?.connectTimeout ?? null,
    maxRedirections: init?.maxRedirections ?? null,
  });

  let finished = false;
  const onAbort = () => {
    if (!finished) void invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
  };
  signal?.addEventListener('abort', onAbort);

  let head: Head;
  try {
    head = await invoke<Head>('plugin:http|fetch_send', { rid });
  } catch (reason) {
    signal?.removeEventListener('abort', onAbort);
    throw asError(reason);
  }

  const done = () => {
    finished = true;
    signal?.removeEventListener('abort', onAbort);
  };
  let body: ReadableStream<Uint8Array> | null = null;
  if (NULL_BODY.has(head.status) || method === 'HEAD') {
    done();
    void invoke('plugin:http|fetch_cancel_body', { rid: head.rid }).catch(() => undefined);
  } else {
    body = new ReadableStream<Uint8Array>({
      async pull(controller) {
        try {
          const chunk = await invoke<string | null>('plugin:http|fetch_read_body', { rid: head.rid });
          if (chunk === null) {
            done();
            controller.close();
          } else {
            controller.enqueue(fromBase64(chunk));
          }
        } catch (reason) {
          done();
          controller.error(asError(reason));
        }
      },
      cancel() {
        done();
        return invoke('plugin:http|fetch_cancel_body', { rid: head.rid }).then(() => undefined, () => undefined);
      },
    });
  }

  const response = new Response(body, { status: head.status, statusText: head.statusText, headers: head.headers });
  Object.defineProperty(response, 'url', { value: head.url });
  if (body) unread.register(response, head.rid);
  return response;
}
