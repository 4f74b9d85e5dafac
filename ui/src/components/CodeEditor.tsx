// The embedded code editor (YAML or Python), or with `readOnly` a viewer. CodeMirror is loaded on
// first show; until then a skeleton of coloured bars holds the editor's place.
import { useEffect, useRef, useState } from 'react';
import { Box, IconButton, Skeleton, Tooltip } from '@mui/material';
import { useTheme } from '@mui/material/styles';
import Download from '@mui/icons-material/Download';
import { save } from '../plugins/dialog';
import { writeTextFile } from '../plugins/fs';
import { useToasts } from '../toasts/Toasts';
import { logger } from '../telemetry/logger';
import { DEFAULT_DOWNLOAD_NAME, editorHeight, type CodeLanguage } from './codeEditor';
import type { CodeView } from './codeMirror';

export interface CodeEditorProps {
  value: string;
  onChange?: (text: string) => void;
  language?: CodeLanguage;
  readOnly?: boolean;
  /** The dark theme (models' code). */
  dark?: boolean;
  /** A fixed height (pixels or CSS). */
  height?: number | string;
  /** max(100, lines × 19 + 32) pixels. */
  autoHeight?: boolean;
  /** Shows the download button in the top right corner. */
  showDownloadButton?: boolean;
  /** The page's own download; without it the text is saved as a file. */
  onDownload?: () => void;
  downloadFileName?: string;
  /** The editor's accessible name. */
  label?: string;
  /** Shows the skeleton (the page is still reading the text). */
  isLoading?: boolean;
}

const BAR_COLOURS = ['#c8d3f5', '#e6c3f0', '#c3e8d0', '#f3dcb8'];
const BAR_WIDTHS = ['55%', '35%', '70%', '45%', '62%', '28%'];

function CodeSkeleton() {
  return (
    <Box data-testid="code-editor-loading" aria-busy aria-label="Loading code" sx={{ p: 2, display: 'flex', flexDirection: 'column', gap: 1 }}>
      {BAR_WIDTHS.map((width, i) => (
        <Skeleton key={i} variant="rounded" height={10} width={width} sx={{ bgcolor: BAR_COLOURS[i % BAR_COLOURS.length] }} />
      ))}
    </Box>
  );
}

export function CodeEditor({
  value,
  onChange,
  language = 'yaml',
  readOnly = false,
  dark = false,
  height,
  autoHeight = false,
  showDownloadButton = false,
  onDownload,
  downloadFileName = DEFAULT_DOWNLOAD_NAME,
  label = 'Code',
  isLoading = false,
}: CodeEditorProps) {
  const theme = useTheme();
  const { addErrorToast } = useToasts();
  const host = useRef<HTMLDivElement | null>(null);
  const code = useRef<CodeView | null>(null);
  const onChangeRef = useRef(onChange);
  const [ready, setReady] = useState(false);
  // The first text and access the view starts with; later ones are applied to it below.
  const initial = useRef({ value, readOnly });

  useEffect(() => {
    onChangeRef.current = onChange;
  }, [onChange]);

  useEffect(() => {
    if (isLoading) return undefined;
    let gone = false;
    void import('./codeMirror').then(({ createCodeView }) => {
      if (gone || !host.current) return;
      code.current = createCodeView({
        parent: host.current,
        doc: initial.current.value,
        language,
        dark,
        readOnly: initial.current.readOnly,
        label,
        onChange: (text) => onChangeRef.current?.(text),
      });
      setReady(true);
    });
    return () => {
      gone = true;
      code.current?.destroy();
      code.current = null;
      setReady(false);
    };
  }, [isLoading, language, dark, label]);

  useEffect(() => {
    initial.current.value = value;
    code.current?.setDoc(value);
  }, [value, ready]);

  useEffect(() => {
    initial.current.readOnly = readOnly;
    code.current?.setReadOnly(readOnly);
  }, [readOnly, ready]);

  const download = async () => {
    if (onDownload) {
      onDownload();
      return;
    }
    try {
      const path = await save({ defaultPath: downloadFileName });
      if (path) await writeTextFile(path, value);
    } catch (error) {
      logger.error(`Failed to save ${downloadFileName}`, undefined, error);
      addErrorToast(error instanceof Error ? error.message : String(error), { title: 'Download failed' });
    }
  };

  return (
    <Box
      data-testid="code-editor"
      data-language={language}
      data-read-only={readOnly}
      sx={{
        position: 'relative',
        height: editorHeight(value, { height, autoHeight }, (units) => theme.spacing(units)),
        border: 1,
        borderColor: dark ? 'transparent' : 'divider',
        borderRadius: 1,
        overflow: 'hidden',
        bgcolor: dark ? '#282c34' : 'background.paper',
      }}
    >
      {(isLoading || !ready) && <CodeSkeleton />}
      <Box ref={host} sx={{ height: '100%', display: ready ? 'block' : 'none' }} />
      {showDownloadButton && (
        <Tooltip title="Download">
          <IconButton
            data-testid="code-download-button"
            aria-label="Download"
            size="small"
            onClick={() => void download()}
            sx={{ position: 'absolute', top: 4, right: 4, zIndex: 1, bgcolor: 'background.paper', '&:hover': { bgcolor: 'grey.100' } }}
          >
            <Download fontSize="small" />
          </IconButton>
        </Tooltip>
      )}
    </Box>
  );
}
