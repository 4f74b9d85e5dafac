// The code editor's sizing and download rules, without React or the editor library.

export type CodeLanguage = 'yaml' | 'python';

export const LINE_HEIGHT_PX = 19;
const FRAME_PX = 32;
const MIN_AUTO_HEIGHT_PX = 100;
/** Height without a given height or automatic sizing, in theme spacing units. */
export const DEFAULT_HEIGHT_UNITS = 125;

export const lineCount = (text: string) => (text === '' ? 1 : text.split('\n').length);

/** Automatic sizing: every line shown, never below 100 pixels. */
export const autoHeightPx = (text: string) => Math.max(MIN_AUTO_HEIGHT_PX, lineCount(text) * LINE_HEIGHT_PX + FRAME_PX);

/** The CSS height of the editor's box: the given height, else the automatic one, else the default. */
export function editorHeight(text: string, { height, autoHeight }: { height?: number | string; autoHeight?: boolean }, spacing: (units: number) => string): string {
  if (height !== undefined) return typeof height === 'number' ? `${height}px` : height;
  if (autoHeight) return `${autoHeightPx(text)}px`;
  return spacing(DEFAULT_HEIGHT_UNITS);
}

export const DEFAULT_DOWNLOAD_NAME = 'Code';
