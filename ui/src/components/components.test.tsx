import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render, renderHook, screen, within } from '@testing-library/react';
import { useDebounced } from './Select';
import { Table } from './Table';
import userEvent from '@testing-library/user-event';
import { useEffect } from 'react';
import { ThemeProvider } from '@mui/material/styles';
import { theme } from '../theme/theme';
import { ToastProvider, useToasts, type ToastApi } from '../toasts/Toasts';
import { makeToast, visibleToasts } from '../toasts/toastStore';
import { Button } from './Button';
import { Text, cutText } from './Text';
import { numberProblem, TextField } from './TextField';
import { ConfirmationDialog } from './Modal';
import { dateParts } from '../util/dates';
import { copySecretForAMinute, maskConfig } from '../frame/DeveloperPanel';

afterEach(() => vi.useRealTimers());

let toasts: ToastApi;
function Grab() {
  const api = useToasts();
  useEffect(() => {
    toasts = api;
  });
  return null;
}
const renderToasts = () =>
  render(
    <ThemeProvider theme={theme}>
      <ToastProvider>
        <Grab />
      </ToastProvider>
    </ThemeProvider>,
  );

describe('toasts', () => {
  it('a fourth toast pushes the oldest out of view and one sliver is drawn', () => {
    renderToasts();
    act(() => {
      for (const n of [1, 2, 3, 4]) toasts.addInfoToast(`toast ${n}`);
    });
    const shown = screen.getAllByTestId('toast').map((t) => t.textContent);
    expect(shown).toHaveLength(3);
    expect(shown.join()).not.toContain('toast 1');
    expect(screen.getAllByTestId('toast-sliver')).toHaveLength(1);
  });

  it('keeps at most five slivers', () => {
    expect(visibleToasts(Array.from({ length: 12 }, () => makeToast({ content: 'x' }))).slivers).toBe(5);
  });

  it('closes after its duration, a clicked one 30 s later, and a noDuration one stays', async () => {
    vi.useFakeTimers();
    renderToasts();
    act(() => {
      toasts.addErrorToast('stays', { noDuration: true });
      toasts.addInfoToast('clicked');
      toasts.addSuccessToast('timed');
    });
    act(() => screen.getByText('clicked').click());
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(screen.queryByText('timed')).toBeNull();
    expect(screen.getByText('clicked')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(screen.getByText('clicked')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(screen.queryByText('clicked')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(600_000));
    expect(screen.getByText('stays')).toBeTruthy();
    act(() => within(screen.getByTestId('toast')).getByRole('button', { name: 'Close' }).click());
    expect(screen.queryByText('stays')).toBeNull();
  });

  it('product toasts never time out and are newest first', () => {
    expect(makeToast({ type: 'product', content: 'x', duration: 5 }).duration).toBe(0);
    renderToasts();
    act(() => {
      toasts.addProductToast('first');
      toasts.addWarningToast('second', { showTimestamp: true });
    });
    expect(toasts.toasts.map((t) => t.content)).toEqual(['second', 'first']);
    expect(screen.getByText(/^\d{2}:\d{2} • Today$/)).toBeTruthy();
  });
});

describe('components', () => {
  it('a loading button cannot be clicked and shows its loading text', async () => {
    const onClick = vi.fn();
    render(
      <Button isLoading loadingText="Saving" onClick={onClick}>
        Save
      </Button>,
    );
    const button = screen.getByRole('button');
    expect(button.textContent).toBe('Saving');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(button).catch(() => undefined);
    expect(onClick).not.toHaveBeenCalled();
  });

  it('text shows "Not available" when empty and cuts with "..."', () => {
    render(<Text label="Name">{''}</Text>);
    expect(screen.getByText('Not available')).toBeTruthy();
    expect(cutText('abcdefgh', 3)).toBe('abc...');
  });

  it('number and length checks of text fields', async () => {
    expect(numberProblem('abc')).toBe('Please enter a valid number');
    expect(numberProblem('1', 2)).toBe('Value must be greater than or equal to 2');
    expect(numberProblem('1', 2, 'At least two')).toBe('At least two');
    expect(numberProblem('')).toBe('');
    render(<TextField label="Code" value="abcd" maxCharacterLength={4} />);
    expect(screen.getByText('Max character length is 4')).toBeTruthy();
  });

  it('a password field toggles its visibility', async () => {
    render(<TextField label="Secret" type="password" value="x" />);
    const input = screen.getByLabelText('Secret') as HTMLInputElement;
    expect(input.type).toBe('password');
    expect(input.getAttribute('spellcheck')).toBe('false');
    await userEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(input.type).toBe('text');
    expect(screen.getByRole('button', { name: 'Hide password' })).toBeTruthy();
  });

  it('the confirmation dialog has its default texts', async () => {
    const onConfirm = vi.fn();
    render(<ConfirmationDialog open onCancel={() => undefined} onConfirm={onConfirm} />);
    expect(screen.getByText('Confirm', { selector: 'h2' })).toBeTruthy();
    expect(screen.getByText('Are you sure?')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(onConfirm).toHaveBeenCalled();
  });
});

describe('dates', () => {
  it('formats dates, takes a 1970 number as seconds, and reports invalid input', () => {
    const now = new Date(2026, 11, 27, 12, 0);
    const parts = dateParts(new Date(2026, 11, 26, 9, 5), now)!;
    expect(parts).toMatchObject({ formattedDate: '26 Dec', formattedFullDate: '26 Dec 2026', formattedFullDateTime: '26 Dec 2026 09:05', formattedTime: '09:05', dateNoun: 'Yesterday', day: 26, month: 12, year: 2026 });
    expect(dateParts(1_700_000_000, now)!.year).toBe(2023);
    const onInvalid = vi.fn();
    expect(dateParts('not a date', now, onInvalid)).toBeUndefined();
    expect(onInvalid).toHaveBeenCalledWith('Failed to format date.');
  });
});

describe('copying the access token', () => {
  it('clears the clipboard a minute later unless something else was copied', async () => {
    vi.useFakeTimers();
    let content = '';
    const clipboard = { writeText: vi.fn(async (t: string) => void (content = t)), readText: vi.fn(async () => content) };
    await copySecretForAMinute('tok', clipboard);
    expect(content).toBe('tok');
    await vi.advanceTimersByTimeAsync(59_000);
    expect(content).toBe('tok');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(content).toBe('');
    await copySecretForAMinute('tok', clipboard);
    content = 'something else';
    await vi.advanceTimersByTimeAsync(60_000);
    expect(content).toBe('something else');
  });

  it('the logged orchestrator configuration masks credentials', () => {
    expect(maskConfig({ HUB_URL: 'https://h', PROXY_PASSWORD: 'abc', API_TOKEN: 'xy' })).toEqual({ HUB_URL: 'https://h', PROXY_PASSWORD: '***', API_TOKEN: '**' });
  });
});

describe('lists', () => {
  it('a search reports its text 250 ms after the last key', () => {
    vi.useFakeTimers();
    const report = vi.fn();
    const { result } = renderHook(() => useDebounced<string>(report));
    act(() => {
      result.current('a');
      vi.advanceTimersByTime(200);
      result.current('ab');
      vi.advanceTimersByTime(249);
    });
    expect(report).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(report).toHaveBeenCalledExactlyOnceWith('ab');
  });

  it('tables show loading rows, "No data", and sort by a column', async () => {
    const columns = [{ key: 'name', header: 'Name', cell: (r: { name: string }) => r.name, sortValue: (r: { name: string }) => r.name }];
    const { rerender } = render(<Table columns={columns} rows={[]} rowKey={(r) => r.name} isLoading />);
    expect(screen.getAllByTestId('loading-row')).toHaveLength(6);
    rerender(<Table columns={columns} rows={[]} rowKey={(r) => r.name} />);
    expect(screen.getByText('No data')).toBeTruthy();
    rerender(<Table columns={columns} rows={[{ name: 'b' }, { name: 'a' }, { name: 'c' }]} rowKey={(r) => r.name} />);
    const names = () => screen.getAllByRole('row').slice(1).map((r) => r.textContent);
    expect(names()).toEqual(['b', 'a', 'c']);
    await userEvent.click(screen.getByText('Name'));
    expect(names()).toEqual(['a', 'b', 'c']);
    await userEvent.click(screen.getByText('Name'));
    expect(names()).toEqual(['c', 'b', 'a']);
  });
});
