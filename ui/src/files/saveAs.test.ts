import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import type { ToastProps } from '../toasts/toastStore';
import { saveAs, type SaveContent } from './saveAs';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
  plugins.dirs.add('/home/ada');
});
afterEach(() => plugins.restore());

/** The toasts, each with whether the picked file held its content when the toast was shown. */
function recorder(path: string) {
  const shown: { props: ToastProps; fileThere: boolean }[] = [];
  return { shown, toast: (props: ToastProps) => shown.push({ props, fileThere: plugins.files.has(path) }) };
}

describe('saveAs', () => {
  const bytes = Uint8Array.from({ length: 300 }, (_, i) => (i * 37) % 256);
  it.each<[string, SaveContent, Uint8Array]>([
    ['text', 'print("héllo")\n', new TextEncoder().encode('print("héllo")\n')],
    ['bytes', bytes, bytes],
    ['a blob', new Blob([bytes]), bytes],
  ])('writes %s to the picked file, then shows its path', async (_, content, written) => {
    plugins.dialogs.save.push('/home/ada/out.bin');
    const { shown, toast } = recorder('/home/ada/out.bin');
    await expect(saveAs({ name: 'model weights', defaultPath: 'Model-weights-ada-m-v1', content, toast })).resolves.toBe('/home/ada/out.bin');
    expect(plugins.dialogs.shown).toEqual([{ command: 'save', args: { options: { title: 'Save model weights as', defaultPath: 'Model-weights-ada-m-v1' } } }]);
    expect(plugins.files.get('/home/ada/out.bin')).toEqual(written);
    expect(shown).toEqual([{ props: { type: 'success', content: 'The model weights has been saved here: /home/ada/out.bin' }, fileThere: true }]);
  });

  it('a cancelled dialog writes nothing and says nothing', async () => {
    const { shown, toast } = recorder('/x');
    await expect(saveAs({ name: 'model code', defaultPath: 'Model-ada-m-v1.py', content: 'x', toast })).resolves.toBeNull();
    expect(plugins.files.size).toBe(0);
    expect(shown).toEqual([]);
  });

  it('a refused write shows the error with its details', async () => {
    plugins.dialogs.save.push('/root/locked.py');
    plugins.bridge.handle('plugin:fs|write_text_file', () => {
      throw 'failed to open file /root/locked.py: Permission denied (os error 13)';
    });
    const { shown, toast } = recorder('/root/locked.py');
    await expect(saveAs({ name: 'model code', defaultPath: 'Model-ada-m-v1.py', content: 'x', toast })).resolves.toBeNull();
    expect(shown.map((s) => s.props)).toEqual([
      { type: 'error', content: 'There was an unexpected error while trying to save the model code. Details: failed to open file /root/locked.py: Permission denied (os error 13)' },
    ]);
  });
});
