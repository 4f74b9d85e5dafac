// A task message with its "application settings" and "application logs" words as links: the
// first to the settings page, the second opening the application's log folder.
import { Fragment } from 'react';
import { Box, Link as MuiLink, Typography } from '@mui/material';
import Tune from '@mui/icons-material/Tune';
import { Link } from '../components/Misc';
import { openPath } from '../plugins/opener';
import { appLogDir } from '../plugins/path';
import { abortReasonMessage, DEFAULT_SUPPORT_ADDRESS } from './taskStatus';

const LINK_WORDS = /(application settings|application logs)/i;

export async function openLogFolder(): Promise<void> {
  try {
    await openPath(await appLogDir());
  } catch (error) {
    console.error('Failed to open logs directory:', error);
  }
}

export function TaskMessage({ message }: { message: string }) {
  const parts = message.split(LINK_WORDS);
  return (
    <span>
      {parts.map((part, index) => {
        // Odd parts are the link words, as split keeps the captured separator.
        if (index % 2 === 0) return <Fragment key={index}>{part}</Fragment>;
        if (/settings/i.test(part)) {
          return (
            <Link key={index} to="/settings">
              {part}
            </Link>
          );
        }
        return (
          <MuiLink key={index} component="button" type="button" sx={{ verticalAlign: 'baseline', font: 'inherit' }} onClick={() => void openLogFolder()}>
            {part}
          </MuiLink>
        );
      })}
    </span>
  );
}

export function TaskAbortMessage({ error, reason, support = DEFAULT_SUPPORT_ADDRESS }: { error?: string; reason?: string; support?: string }) {
  return <TaskMessage message={abortReasonMessage({ fallback: error, reason, support }) ?? ''} />;
}

export function TaskRunParametersNotice({ text = "There's an issue displaying parameters that were set for this task" }: { text?: string }) {
  return (
    <Box role="note" sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
      <Tune fontSize="small" aria-hidden />
      <Typography variant="body2">{text}</Typography>
    </Box>
  );
}
