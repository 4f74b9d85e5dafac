// The third-party licences page: one licence file per part of the product, each opened with the
// system's default application.
import { Box, Typography } from '@mui/material';
import { invoke } from '../bridge';
import { Button } from '../components/Button';
import { Link } from '../components/Misc';
import { PageHeading } from '../components/PageHeading';
import { openPath } from '../plugins/opener';
import { resolveResource } from '../plugins/path';
import { logger, errorText } from '../telemetry/logger';
import { useToasts } from '../toasts/Toasts';
import { useTitle } from '../util/useTitle';

const MISSING_FROM_BUILD = 'It may be missing from this build of the app.';

export interface LicenceEntry {
  id: 'interface' | 'native' | 'orchestrator';
  title: string;
  description: string;
  locate: () => Promise<string>;
  missing: string;
}

export const LICENCE_ENTRIES: LicenceEntry[] = [
  {
    id: 'interface',
    title: 'App interface',
    description: "The libraries the app's interface is built with.",
    locate: () => resolveResource('resources/licences/interface.txt'),
    missing: MISSING_FROM_BUILD,
  },
  {
    id: 'native',
    title: 'App native layer',
    description: "The libraries the app's native layer is built with: the window, the tray and the system services it uses.",
    locate: () => resolveResource('resources/licences/native.txt'),
    missing: MISSING_FROM_BUILD,
  },
  {
    id: 'orchestrator',
    title: 'Corvanta SDK and orchestrator',
    description: 'The libraries the orchestrator ships with, the background service that runs tasks on this machine.',
    locate: () => invoke('get_orchestrator_licence_file'),
    missing: 'It comes with the orchestrator, which may not be installed yet or may be from before the file was added.',
  },
];

export function LicencesPage() {
  const toasts = useToasts();
  useTitle('Third-party licences - Corvanta');

  const open = async (entry: LicenceEntry) => {
    try {
      await openPath(await entry.locate());
    } catch (error) {
      logger.error(`Couldn't open the ${entry.id} licence file: ${errorText(error)}`);
      toasts.addWarningToast(entry.missing, { title: "Couldn't open the licence file" });
    }
  };

  return (
    <Box>
      <PageHeading
        heading="Third-party licences"
        subtitle="Corvanta is built with open-source software. Each file lists the libraries in one part of the app, with their licences."
      >
        <Box sx={{ mt: 1 }}>
          <Link to="/settings?view=application">Back to Settings</Link>
        </Box>
      </PageHeading>
      <Box component="ul" sx={{ listStyle: 'none', p: 0, m: 0, maxWidth: 720 }}>
        {LICENCE_ENTRIES.map((entry) => (
          <Box component="li" key={entry.id} sx={{ display: 'flex', alignItems: 'center', gap: 2, py: 2, borderBottom: 1, borderColor: 'divider' }}>
            <Box sx={{ flex: 1 }}>
              <Typography sx={{ fontWeight: 600 }}>{entry.title}</Typography>
              <Typography color="text.secondary">{entry.description}</Typography>
            </Box>
            <Button variant="outlined" aria-label={`Open ${entry.title}`} onClick={() => void open(entry)}>
              Open
            </Button>
          </Box>
        ))}
      </Box>
    </Box>
  );
}
