// The Schedule section's card: when the schedule runs, its state, and the alerts of a schedule that
// can no longer run.
import { Box, Typography } from '@mui/material';
import Schedule from '@mui/icons-material/Schedule';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { Card, Tag } from '../components/Labels';
import { isOutdated } from './reconcile';
import { MISSING_DATASET_ALERT, MISSING_SCHEDULE_ALERT, scheduleSummary } from './summary';

export interface SummarySchedule {
  runFrom?: string | null;
  runUntil?: string | null;
  cronExpression?: string | null;
  targetPods?: unknown[];
}

function summaryText(schedule: SummarySchedule, now: Date): string {
  try {
    return scheduleSummary(schedule, now);
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

export function ScheduleSummaryCard({
  schedule,
  missingLocally,
  onEdit,
  now = new Date(),
}: {
  schedule: SummarySchedule;
  missingLocally: boolean;
  onEdit: () => void;
  now?: Date;
}) {
  const outdated = isOutdated(schedule, now);
  const noDataset = (schedule.targetPods ?? []).length === 0;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      {noDataset ? (
        <Box data-testid="missing-dataset-alert">
          <Alert variant="error">{MISSING_DATASET_ALERT}</Alert>
        </Box>
      ) : (
        missingLocally && (
          <Box data-testid="missing-schedule-alert">
            <Alert variant="warning">{MISSING_SCHEDULE_ALERT}</Alert>
          </Box>
        )
      )}
      <Card
        variant={outdated ? 'default' : 'info'}
        data-testid="cron-description-card"
        sx={{ display: 'flex', alignItems: 'center', gap: 1.5, bgcolor: outdated ? undefined : 'info.50' }}
      >
        {outdated ? <Tag content="Outdated" /> : <Schedule color="info" aria-hidden />}
        <Typography sx={{ flex: 1 }} data-testid="cron-description">
          {summaryText(schedule, now)}
        </Typography>
        <Button variant="text" size="sm" onClick={onEdit}>
          Edit schedule
        </Button>
      </Card>
    </Box>
  );
}
