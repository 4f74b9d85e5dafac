import { useState } from 'react';
import { Box } from '@mui/material';
import { LimitDialogs } from '../usage/LimitDialogs';
import { LimitsTable } from '../usage/LimitsTable';
import { ModelSelect, modelOptions } from '../usage/ModelSelect';
import { UsageFigures } from '../usage/UsageFigures';
import { useModelUsage } from '../usage/useModelUsage';
import type { LimitsState } from '../usage/usage';
import { useModelsUsed, useTaskDefinitions } from '../useProject';
import type { ProjectTabProps } from './tabProps';

export default function UsageTab({ projectId }: ProjectTabProps) {
  const definitions = useTaskDefinitions(projectId);
  const models = useModelsUsed(projectId, definitions.taskDetails?.referencedModels);
  const options = modelOptions(models.modelsUsed);
  const [picked, setPicked] = useState<string | undefined>(undefined);
  // The first model is chosen as soon as there are models.
  const model = picked !== undefined && options.some((o) => o.value === picked) ? picked : options[0]?.value;
  const usage = useModelUsage(projectId, model);
  const [dialogOpen, setDialogOpen] = useState(false);

  const modelsKnown = !models.modelsLoading && !definitions.tasksLoading;
  const hasModels = options.length > 0;
  const limitsData = usage.limits.data;
  const state: LimitsState = !hasModels ? (modelsKnown ? 'no-models' : 'loading') : usage.limits.error ? 'failed' : limitsData ? 'loaded' : 'loading';
  const defaultLimit = limitsData?.default;

  return (
    <Box data-testid="tab-body-usage" sx={{ display: 'flex', flexDirection: 'column', gap: 3 }}>
      <ModelSelect options={options} value={model} onChange={setPicked} isLoading={!modelsKnown} />
      <UsageFigures
        modelsKnown={modelsKnown || hasModels}
        hasModels={hasModels}
        history={{ data: usage.history.data, isLoading: usage.history.isLoading, error: usage.history.error }}
        limits={{ defaultLimit, isLoading: usage.limits.isLoading, failed: !!usage.limits.error, loaded: limitsData !== undefined }}
        onAdjust={() => setDialogOpen(true)}
      />
      <LimitsTable
        rows={Array.isArray(limitsData?.usage) ? limitsData.usage : []}
        total={limitsData?.totalGrantees ?? 0}
        defaultLimit={defaultLimit}
        state={state}
        query={usage.query}
        onQuery={usage.setQuery}
        onAdjustDefault={() => setDialogOpen(true)}
        onSetLimit={(limit, username) => usage.setLimit(limit, username)}
        saving={usage.settingLimit}
      />
      <LimitDialogs
        open={dialogOpen}
        currentDefault={defaultLimit}
        onClose={() => setDialogOpen(false)}
        onApply={(limit) => usage.setLimit(limit)}
        onRemoveAll={usage.removeAllLimits}
        removing={usage.removingLimits}
        applying={usage.settingLimit}
      />
    </Box>
  );
}
