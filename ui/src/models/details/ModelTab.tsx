// The Model tab: who sees the code, the code with its download, the weights download and the code
// hash. The read-only view of another owner's model shows the code and hash only when visible.
import { useEffect, useState } from 'react';
import { Box, Stack, Typography } from '@mui/material';
import Visibility from '@mui/icons-material/Visibility';
import VisibilityOff from '@mui/icons-material/VisibilityOff';
import { useApiContext } from '../../api/ApiProvider';
import { useApiGet } from '../../api/hooks';
import { Button } from '../../components/Button';
import { CodeEditor } from '../../components/CodeEditor';
import { CopyButton } from '../../components/Misc';
import { saveAs, saveFailedText } from '../../files/saveAs';
import { logger } from '../../telemetry/logger';
import { useToasts } from '../../toasts/Toasts';
import { codeFileName, codeNotice, shownCodeHash, weightsFileName, weightsToSave, type ModelVersionDetails, type Visibility as ModelVisibility } from './modelDetails';

export interface ModelRef {
  owner: string;
  name: string;
  version: number;
}

/** The version's code (a plain request: no session token), read once its address is known. */
export function useModelCode(details: ModelVersionDetails | undefined) {
  const read = useApiGet<string>({ url: details?.modelDownloadUrl || null, responseType: 'text', jsonContent: false, includeAuthToken: false });
  return { code: read.data, isLoading: !!details?.modelDownloadUrl && read.isLoading, error: read.error };
}

function useCodeHash(details: ModelVersionDetails | undefined, code: string | undefined) {
  const [hash, setHash] = useState<string | undefined>(undefined);
  useEffect(() => {
    let current = true;
    void shownCodeHash(details?.modelHash, code).then((value) => current && setHash(value));
    return () => {
      current = false;
    };
  }, [details?.modelHash, code]);
  return hash;
}

/** Fetches the weights (no session token), decodes stored frames, and saves them as bytes. */
export function useWeightsDownload(model: ModelRef, url: string | undefined) {
  const { fetcher } = useApiContext();
  const toasts = useToasts();
  const [downloading, setDownloading] = useState(false);
  const download = async () => {
    if (!url) return;
    setDownloading(true);
    try {
      const response = await fetcher(url, { method: 'GET', headers: {} });
      if (!response.ok) throw new Error(`HTTP ${response.status}${response.statusText ? ` | ${response.statusText}` : ''}`);
      const bytes = weightsToSave(new Uint8Array(await response.arrayBuffer()), (line) => logger.error(line));
      await saveAs({ name: 'model weights', defaultPath: weightsFileName(model.owner, model.name, model.version), content: bytes, toast: toasts.addToast });
    } catch (error) {
      toasts.addToast({ type: 'error', content: saveFailedText('model weights', error) });
    } finally {
      setDownloading(false);
    }
  };
  return { downloading, download };
}

function CodeHash({ hash }: { hash: string | undefined }) {
  return (
    <Box>
      <Typography variant="subtitle2" component="h3">
        Code Hash
      </Typography>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography data-testid="model-code-hash" sx={{ fontFamily: 'monospace', wordBreak: 'break-all' }}>
          {hash ?? ''}
        </Typography>
        {hash && <CopyButton value={hash} />}
      </Box>
    </Box>
  );
}

function CodeViewer({ model, code, isLoading }: { model: ModelRef; code: string | undefined; isLoading: boolean }) {
  const toasts = useToasts();
  const fileName = codeFileName(model.owner, model.name, model.version);
  return (
    <CodeEditor
      label="Model code"
      language="python"
      dark
      readOnly
      autoHeight
      value={code ?? ''}
      isLoading={isLoading}
      showDownloadButton
      downloadFileName={fileName}
      onDownload={() => void saveAs({ name: 'model code', defaultPath: fileName, content: code ?? '', toast: toasts.addToast })}
    />
  );
}

export function ModelTab({ model, details, visibility }: { model: ModelRef; details: ModelVersionDetails | undefined; visibility: ModelVisibility }) {
  const { code, isLoading } = useModelCode(details);
  const hash = useCodeHash(details, code);
  const weights = useWeightsDownload(model, details?.weightsDownloadUrl);
  const notice = codeNotice(visibility);
  return (
    <Stack spacing={3}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }} data-testid="model-code-notice">
        {notice.hidden ? <VisibilityOff fontSize="small" aria-hidden /> : <Visibility fontSize="small" aria-hidden />}
        <Typography>{notice.text}</Typography>
      </Box>
      <CodeViewer model={model} code={code} isLoading={isLoading || !details} />
      {details?.weightsDownloadUrl && (
        <Box>
          <Typography variant="subtitle2" component="h3">
            Weights
          </Typography>
          <Button variant="outlined" isLoading={weights.downloading} loadingText="Downloading" onClick={() => void weights.download()}>
            Model weights
          </Button>
        </Box>
      )}
      <CodeHash hash={hash} />
    </Stack>
  );
}

/** Another owner's model: its code and hash only when the code is visible. */
export function ReadOnlyModelBody({ model, details }: { model: ModelRef; details: ModelVersionDetails | undefined }) {
  const hidden = details?.modelCodeHidden === true;
  const { code, isLoading } = useModelCode(hidden ? undefined : details);
  const hash = useCodeHash(details, code);
  if (hidden) return <Typography>The model provider has restricted access to this model&apos;s code and weights.</Typography>;
  return (
    <Stack spacing={3}>
      <CodeViewer model={model} code={code} isLoading={isLoading || !details} />
      <CodeHash hash={hash} />
    </Stack>
  );
}
