// The "Parameters" step: an editor per template variable and the dataset filters.
import { Box, Typography } from '@mui/material';
import type { DatasetFilter } from '../../../tasks/taskDefinition';
import type { TemplateDefinitions } from '../../../tasks/templateVariables';
import type { RunItem } from '../runs';
import type { ShownDataset } from '../RunConfiguration';
import { templateEntries } from './values';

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

const empty = (value: unknown) => value === undefined || value === null || value === '' || (Array.isArray(value) && value.length === 0);
const valueText = (value: unknown) => (typeof value === 'string' ? value : JSON.stringify(value));

export function ParametersStep({ template, values: templateVariables }: ParametersStepProps) {
  const variables = templateEntries(template);
  return (
    <Box component="section" aria-labelledby="run-config-parameters">
      <Typography id="run-config-parameters" component="h4" variant="subtitle1" sx={{ fontWeight: 600 }}>
        Parameters
      </Typography>
      <Box component="dl" sx={{ m: 0, display: 'grid', gridTemplateColumns: 'max-content 1fr', columnGap: 2 }} data-testid="run-config-parameters">
        {variables.map(([name, variable]) => (
          <Box key={name} sx={{ display: 'contents' }}>
            <Typography component="dt" color="text.secondary">
              {variable.label ?? name}
            </Typography>
            <Typography component="dd" sx={{ m: 0 }}>
              {empty(templateVariables[name]) ? '—' : valueText(templateVariables[name])}
            </Typography>
          </Box>
        ))}
      </Box>
    </Box>
  );
}
