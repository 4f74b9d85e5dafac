import { afterEach, describe, expect, it } from 'vitest';
import { createDomTransport, INVOKE_EVENT, invoke, listen, NATIVE_EVENT, REPLY_EVENT, setTransport } from './bridge';
import { installBridgeDouble } from './testing/bridge-double';

interface Request {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

// Plays the program's bridge script: collects requests and lets the test answer them in any order.
function fakeNative(doc: Document) {
  const requests: Request[] = [];
  doc.addEventListener(INVOKE_EVENT, (e) => requests.push(JSON.parse((e as CustomEvent<string>).detail) as Request));
  const reply = (id: number, result: unknown) =>
    doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: JSON.stringify({ id, result }) }));
  const emit = (event: string, payload: unknown) =>
    doc.dispatchEvent(new CustomEvent(NATIVE_EVENT, { detail: JSON.stringify({ event, payload }) }));
  return { requests, reply, emit };
}

function freshDocument(): Document {
  return document.implementation.createHTMLDocument('bridge');
}

describe('the DOM transport', () => {
  it('settles each call with its own reply, whatever the order of the replies', async () => {
    const doc = freshDocument();
    const native = fakeNative(doc);
    const transport = createDomTransport(doc);

    const first = transport.invoke('get_gpu_data', {});
    const second = transport.invoke('set_orchestrator_background_updates', { enabled: 'true' });
    expect(native.requests.map((r) => r.cmd)).toEqual(['get_gpu_data', 'set_orchestrator_background_updates']);
    expect(native.requests[1]?.args).toEqual({ enabled: 'true' });

    const [a, b] = native.requests;
    native.reply(b!.id, { err: 'invalid args `enabled` for command `set_orchestrator_background_updates`: x' });
    native.reply(a!.id, { ok: { gpuCount: 0, gpus: [] } });

    await expect(first).resolves.toEqual({ gpuCount: 0, gpus: [] });
    await expect(second).rejects.toBe('invalid args `enabled` for command `set_orchestrator_background_updates`: x');
  });

  it('answers null for a reply without a value and ignores replies it does not wait for', async () => {
    const doc = freshDocument();
    const native = fakeNative(doc);
    const transport = createDomTransport(doc);
    const call = transport.invoke('show_window', {});
    const { id } = native.requests[0]!;

    doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: 'not json' }));
    doc.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: { id } }));
    native.reply(id + 100, { ok: 'someone else' });
    native.reply(id, { ok: null });
    native.reply(id, { ok: 'a second reply' });

    await expect(call).resolves.toBeNull();
  });

  it('delivers events to the listeners of that event until they unlisten', () => {
    const doc = freshDocument();
    const native = fakeNative(doc);
    const transport = createDomTransport(doc);
    const seen: unknown[] = [];
    const unlisten = transport.listen('ORCHESTRATOR_SUPERVISOR_STATE', (p) => seen.push(p));

    native.emit('logout', null);
    native.emit('ORCHESTRATOR_SUPERVISOR_STATE', { attempts: 1 });
    unlisten();
    native.emit('ORCHESTRATOR_SUPERVISOR_STATE', { attempts: 2 });

    expect(seen).toEqual([{ attempts: 1 }]);
  });
});

describe('the bridge double', () => {
  afterEach(() => setTransport(undefined));

  it('answers from its handlers, rejects unknown commands and records every call', async () => {
    const bridge = installBridgeDouble();
    bridge.handle('get_orchestrator_uuid', () => ({ uuid: 'u-1' }));
    bridge.handle('restore_recovery_key', () => {
      throw 'mismatch';
    });

    await expect(invoke('get_orchestrator_uuid')).resolves.toEqual({ uuid: 'u-1' });
    await expect(invoke('restore_recovery_key', { recoveryKey: 'k', confirmNoCaches: false })).rejects.toBe('mismatch');
    await expect(invoke('copy_cache_key')).rejects.toBe('Command copy_cache_key not found');
    expect(bridge.calls.map((c) => c.command)).toEqual(['get_orchestrator_uuid', 'restore_recovery_key', 'copy_cache_key']);
    bridge.restore();
  });

  it('emits to the page listeners', () => {
    const bridge = installBridgeDouble();
    const seen: unknown[] = [];
    listen('proxyConfig', (p) => seen.push(p));
    bridge.emit('proxyConfig');
    expect(seen).toEqual([null]);
    bridge.restore();
  });
});
