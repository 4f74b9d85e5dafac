// The project page's aggregate results tracker: one Excel file the orchestrator builds from every
// run of the project. "Update and open" asks for a fresh file, then offers its folder.
import { useState } from 'react';
import { Box, Tooltip, Typography } from '@mui/material';
import TableChart from '@mui/icons-material/TableChart';
import { useSession } from '../../auth/AuthProvider';
import { Alert } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Card } from '../../components/Labels';
import { Modal } from '../../components/Modal';
import { openPath } from '../../plugins/opener';
import { appLog, errorText } from '../../telemetry/logger';
import { useToasts } from '../../toasts/Toasts';
import { useGenerateReportForSession } from './generateReport';
import { resultsFolderToOpen } from './results';
import { UPDATE_FAILED_TEXT, UPDATE_FAILED_TITLE } from './ResultsBlock';

export const TRACKER_UPDATED = 'Results tracker file updated successfully';

export function AggregateResultsTracker({ projectId, projectName, disabled }: { projectId: string; projectName?: string; disabled: boolean }) {
  const { sub } = useSession();
  const toasts = useToasts();
  const generate = useGenerateReportForSession();
  const [step, setStep] = useState<'closed' | 'update' | 'open'>('closed');
  const [updating, setUpdating] = useState(false);
  const [answer, setAnswer] = useState<{ message?: string; outputPath?: unknown }>({});

  const update = async () => {
    setUpdating(true);
    try {
      const result = await generate(projectId, projectName);
      if (result.success === true) {
        setAnswer({ message: result.message, outputPath: result.output_path });
        setStep('open');
      } else {
        toasts.addErrorToast(result.error || UPDATE_FAILED_TEXT, { title: UPDATE_FAILED_TITLE });
      }
    } finally {
      setUpdating(false);
    }
  };

  const openFolder = async () => {
    // The orchestrator names the folder; only one of this project's results folders is opened.
    const folder = await resultsFolderToOpen(answer.outputPath, projectId, projectName, sub);
    try {
      await openPath(folder);
    } catch (error) {
      appLog.error(`Could not open the results folder ${folder}: ${errorText(error)}`);
    }
  };

  return (
    <Card component="section" aria-labelledby="tracker-heading" data-testid="aggregate-results-tracker">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1.5 }}>
        <TableChart aria-hidden />
        <Tooltip describeChild title="This file contains results from all task runs. Use it to track pre-screening progress. Changes to editable fields will sync back to Corvanta when you update the file.">
          <Typography id="tracker-heading" component="h3" variant="h6" tabIndex={0}>
            Aggregate results tracker
          </Typography>
        </Tooltip>
      </Box>
      <Card sx={{ bgcolor: 'background.paper', display: 'flex', flexDirection: 'column', gap: 1.5, alignItems: 'flex-start' }}>
        <Typography>View results from all task runs in one Excel file and seamlessly track patient progress</Typography>
        <Button variant="outlined" size="sm" disabled={disabled} onClick={() => setStep('update')}>
          Update and open
        </Button>
      </Card>

      <Modal
        open={step === 'update'}
        heading="Update and open aggregate results tracker"
        onClose={() => setStep('closed')}
        footer={
          <>
            <Button variant="text" onClick={() => setStep('closed')}>
              Cancel
            </Button>
            <Button isLoading={updating} loadingText="Updating file" onClick={() => void update()}>
              Update file
            </Button>
          </>
        }
      >
        <Typography>The aggregate results tracker Excel file contains results across all task runs and includes editable fields for tracking patient progress.</Typography>
        <Typography sx={{ mt: 2 }}>Changes you make to the editable fields in this file will sync to Corvanta when you update the file.</Typography>
        <Box sx={{ mt: 2 }}>
          <Alert variant="warning">Save and close the Excel file before proceeding to ensure changes update successfully</Alert>
        </Box>
      </Modal>

      <Modal
        open={step === 'open'}
        heading="Open aggregate results tracker"
        onClose={() => setStep('closed')}
        footer={
          <>
            <Button variant="text" onClick={() => setStep('closed')}>
              Cancel
            </Button>
            <Button onClick={() => void openFolder()}>Open results folder</Button>
          </>
        }
      >
        <Alert variant="success">{answer.message || TRACKER_UPDATED}</Alert>
      </Modal>
    </Card>
  );
}
