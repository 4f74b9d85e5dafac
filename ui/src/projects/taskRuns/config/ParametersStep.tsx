// The "Parameters" step: an editor per template variable and the dataset filters.
import { useMemo } from 'react';
import { Box, Typography } from '@mui/material';
import { useSession } from '../../../auth/AuthProvider';
import { Alert } from '../../../components/Alert';
import { getLocalStorageTemplateVariablesFromTask } from '../../../tasks/runParameters';
import type { DatasetFilter } from '../../../tasks/taskDefinition';
import type { TemplateDefinitions } from '../../../tasks/templateVariables';
import { useFlagEnabled } from '../../../telemetry/flags';
import { itemId, type RunItem } from '../runs';
import type { ShownDataset } from '../RunConfiguration';
import { VariableEditor } from './editors/VariableEditor';
import { FilterBlock } from './FilterBlock';
import { filterFieldsFor } from './filters';
import { itemValues, templateEntries } from './values';

export interface ParametersStepProps {
  projectId: string;
  item: RunItem;
  /** The draft, or a schedule being edited. */
  editable: boolean;
  template?: TemplateDefinitions;
  /** The values shown (stored, else the defaults). */
  values: Record<string, unknown>;
  /** Every change reports {variable: value}. */
  onValuesChange(change: Record<string, unknown>): void;
  datasetFilters: DatasetFilter[];
  onDatasetFiltersChange(filters: DatasetFilter[]): void;
  /** The first selected dataset: schema columns come from its schema. */
  schemaDataset?: ShownDataset;
}

export const newParameterWarning = (label: string) => `New parameter (${label}). The schedule will still run, but you may want to update the default value.`;

export function ParametersStep({ projectId, item, editable, template, values, onValuesChange, datasetFilters, onDatasetFiltersChange, schemaDataset }: ParametersStepProps) {
  const { username } = useSession();
  const enablePersistTaskRunMetadata = useFlagEnabled('enablePersistTaskRunMetadata');
  const filtersEnabled = useFlagEnabled('datasetFiltersReworkEnabled');
  const runId = item.kind === 'run' ? item.run.id : undefined;
  // Which values the item did not hold, and whether a finished run's values are lost.
  const { missing, notFound } = useMemo(() => {
    const record = runId && username ? getLocalStorageTemplateVariablesFromTask({ username, projectId, taskId: runId }) : undefined;
    return itemValues(template, item, { record, enablePersistTaskRunMetadata });
  }, [template, item, runId, username, projectId, enablePersistTaskRunMetadata]);
  const variables = templateEntries(template);
  const filterFields = filterFieldsFor(template);
  const key = itemId(item);

  return (
    <Box component="section" aria-label="Parameters" sx={{ display: 'flex', flexDirection: 'column', gap: 2 }} data-testid="run-config-parameters">
      {notFound ? (
        <Typography color="text.secondary" data-testid="run-config-parameters-missing">
          There&apos;s an issue displaying the parameters that
          <br />
          were set for this task
        </Typography>
      ) : (
        variables.map(([name, variable]) => {
          const label = variable.label ?? name;
          return (
            <Box key={`${key}:${name}`} data-variable={name} sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
              <VariableEditor
                label={label}
                variable={variable}
                value={values[name]}
                onChange={(value) => onValuesChange({ [name]: value })}
                disabled={!editable}
                schemaDataset={schemaDataset}
              />
              {item.kind === 'schedule' && missing.includes(name) && <Alert variant="warning">{newParameterWarning(label)}</Alert>}
            </Box>
          );
        })
      )}
      {filtersEnabled && filterFields.length > 0 && <FilterBlock fields={filterFields} filters={datasetFilters} onChange={onDatasetFiltersChange} disabled={!editable} />}
    </Box>
  );
}
