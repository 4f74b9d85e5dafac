// The "Task configuration" section's body. The full run configuration (dataset choice, parameter
// editors, filters) comes with its own part; until then this slot shows which datasets and
// values the selected item runs with, and the schedule step it is given.
import type { ReactNode } from 'react';
import { Box, Skeleton, Typography } from '@mui/material';
import { isPlainObject } from '../../tasks/taskDefinition';
import type { TemplateDefinitions } from '../../tasks/templateVariables';
import type { DatasetFilter } from '../../tasks/taskDefinition';
import type { LinkedDataset } from '../useProject';
import type { RunItem } from './runs';

export interface ShownDataset {
  identifier: string;
  name: string;
  ownerUsername?: string;
  displayName?: string;
}

export interface RunConfigurationProps {
  projectId: string;
  item: RunItem;
  /** The draft, or a schedule being edited. */
  editable: boolean;
  archived: boolean;
  loading: boolean;
  linkedDatasets: LinkedDataset[];
  shownDatasets: ShownDataset[];
  selectedDatasetIdentifiers: string[];
  onSelectedDatasetsChange(identifiers: string[]): void;
  template?: TemplateDefinitions;
  templateVariables: Record<string, unknown>;
  onTemplateVariablesChange(change: Record<string, unknown>): void;
  datasetFilters: DatasetFilter[];
  onDatasetFiltersChange(filters: DatasetFilter[]): void;
  /** The "Schedule task" step: the schedule form, or the scheduled run's note. */
  scheduleStep?: ReactNode;
}

export const datasetIdentifierOf = (dataset: { podIdentifier?: string; podOwner?: string; ownerUsername?: string; name?: string }): string =>
  dataset.podIdentifier ?? `${dataset.podOwner ?? dataset.ownerUsername ?? ''}/${dataset.name ?? ''}`;

/** The template's variables a run is configured with (the filters are not one of them). */
export function templateEntries(template: TemplateDefinitions | undefined): [string, TemplateDefinitions[string]][] {
  return Object.entries(template ?? {}).filter(([name, variable]) => name !== 'task_filters' && isPlainObject(variable));
}

/** The values shown: the stored value, else the variable's default (a boolean's is false). */
export function shownValues(template: TemplateDefinitions | undefined, stored: Record<string, unknown> | undefined): Record<string, unknown> {
  const values: Record<string, unknown> = {};
  for (const [name, variable] of templateEntries(template)) {
    if (stored && Object.hasOwn(stored, name) && stored[name] !== undefined) values[name] = stored[name];
    else if (variable.default !== undefined) values[name] = variable.default;
    else if (variable.type === 'boolean') values[name] = false;
  }
  return values;
}

const empty = (value: unknown) => value === undefined || value === null || value === '' || (Array.isArray(value) && value.length === 0);

/** Until the parameter rules land: every variable holds a value. */
export function isTaskConfigured(template: TemplateDefinitions | undefined, values: Record<string, unknown>): boolean {
  return templateEntries(template).every(([name]) => !empty(values[name]));
}

const valueText = (value: unknown) => (typeof value === 'string' ? value : JSON.stringify(value));

export function RunConfiguration(props: RunConfigurationProps) {
  const { loading, shownDatasets, template, templateVariables, scheduleStep } = props;
  if (loading) return <Skeleton variant="rounded" height={120} />;
  const variables = templateEntries(template);
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }} data-testid="run-configuration">
      <Box component="section" aria-labelledby="run-config-dataset">
        <Typography id="run-config-dataset" component="h4" variant="subtitle1" sx={{ fontWeight: 600 }}>
          Dataset
        </Typography>
        {shownDatasets.length === 0 ? (
          <Typography color="text.secondary">There&apos;s an issue displaying the dataset that was used for this task</Typography>
        ) : (
          <Box component="ul" sx={{ m: 0, pl: 2 }} data-testid="run-config-datasets">
            {shownDatasets.map((dataset) => (
              <li key={dataset.identifier}>
                <Typography component="span" sx={{ fontWeight: 600 }}>
                  {dataset.displayName || dataset.name}
                </Typography>
                {dataset.ownerUsername && (
                  <Typography component="span" color="text.secondary">
                    {` · ${dataset.ownerUsername}`}
                  </Typography>
                )}
              </li>
            ))}
          </Box>
        )}
      </Box>
      {variables.length > 0 && (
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
      )}
      {scheduleStep && (
        <Box component="section" aria-labelledby="run-config-schedule">
          <Typography id="run-config-schedule" component="h4" variant="subtitle1" sx={{ fontWeight: 600 }}>
            Schedule task
          </Typography>
          {scheduleStep}
        </Box>
      )}
    </Box>
  );
}
