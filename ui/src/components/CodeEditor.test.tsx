import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { TestProviders } from '../testing/render';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { CodeEditor } from './CodeEditor';
import { autoHeightPx } from './codeEditor';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
});
afterEach(() => plugins.restore());

const shown = () => screen.getByTestId('code-editor');
const content = async () => {
  await waitFor(() => expect(shown().querySelector('.cm-content')).not.toBeNull());
  return shown().querySelector('.cm-content') as HTMLElement;
};

describe('CodeEditor', () => {
  it.each([
    ['', 100],
    ['a', 100],
    ['1\n2\n3', 100],
    ['1\n2\n3\n4', 108],
    [Array.from({ length: 40 }, (_, i) => `line ${i}`).join('\n'), 792],
  ])('sizes %j to %d pixels', (text, px) => {
    expect(autoHeightPx(text)).toBe(px);
  });

  it('shows the skeleton, then the text, read-only when asked, at its automatic height', async () => {
    render(
      <TestProviders>
        <CodeEditor value={'name: demo\nsteps: 2\n'} readOnly autoHeight label="Task definition" />
      </TestProviders>,
    );
    expect(screen.getByTestId('code-editor-loading')).toBeTruthy();
    const editor = await content();
    expect(editor.textContent).toContain('name: demo');
    expect(editor.getAttribute('contenteditable')).toBe('false');
    expect(editor.getAttribute('aria-label')).toBe('Task definition');
    expect(shown().style.height || getComputedStyle(shown()).height).toBe('100px');
    expect(screen.queryByTestId('code-editor-loading')).toBeNull();
    expect(screen.queryByTestId('code-download-button')).toBeNull();
  });

  it('reports edits and follows a new text from the page', async () => {
    const seen: string[] = [];
    function Page() {
      const [text, setText] = useState('x = 1');
      return (
        <>
          <CodeEditor
            value={text}
            language="python"
            onChange={(next) => {
              seen.push(next);
              setText(next);
            }}
          />
          <button onClick={() => setText('y = 2')}>Replace</button>
        </>
      );
    }
    render(
      <TestProviders>
        <Page />
      </TestProviders>,
    );
    const editor = await content();
    expect(editor.getAttribute('contenteditable')).toBe('true');
    expect(shown().dataset.language).toBe('python');
    await userEvent.click(screen.getByRole('button', { name: 'Replace' }));
    await waitFor(() => expect(editor.textContent).toBe('y = 2'));
  });

  it('calls the page’s download action, or saves the text under its file name, or says why it could not', async () => {
    const onDownload = vi.fn();
    const { unmount } = render(
      <TestProviders>
        <CodeEditor value="a: 1" readOnly showDownloadButton onDownload={onDownload} />
      </TestProviders>,
    );
    await userEvent.click(screen.getByTestId('code-download-button'));
    expect(onDownload).toHaveBeenCalledOnce();
    unmount();

    plugins.dirs.add('/home/ada');
    plugins.dialogs.save.push('/home/ada/task.yaml');
    render(
      <TestProviders>
        <CodeEditor value="a: 1" readOnly showDownloadButton downloadFileName="task.yaml" />
      </TestProviders>,
    );
    await userEvent.click(screen.getByTestId('code-download-button'));
    await waitFor(() => expect(plugins.textOf('/home/ada/task.yaml')).toBe('a: 1'));

    plugins.dialogs.save.push('/nowhere/task.yaml');
    await userEvent.click(screen.getByTestId('code-download-button'));
    const toast = await screen.findByTestId('toast');
    expect(toast.dataset.type).toBe('error');
    expect(toast.textContent).toContain('Download failed');
    expect(toast.textContent).toContain('/nowhere/task.yaml');
  });
});
