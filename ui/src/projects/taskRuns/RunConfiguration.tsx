// The "Task configuration" section's body: on which datasets the selected item runs, with which
// values and filters, and (for the draft and schedules) when.
import type { ReactNode } from 'react';
import { Box, Skeleton, Typography } from '@mui/material';
import type { TemplateDefinitions } from '../../tasks/templateVariables';
import type { DatasetFilter } from '../../tasks/taskDefinition';
import type { LinkedDataset } from '../useProject';
import type { RunItem } from './runs';
import { ParametersStep } from './config/ParametersStep';
import { templateEntries } from './config/values';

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


export function RunConfiguration(props: RunConfigurationProps) {
  const { loading, shownDatasets, template, templateVariables, scheduleStep } = props;
  if (loading) return <Skeleton variant="rounded" height={120} />;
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
      {templateEntries(template).length > 0 && (
        <ParametersStep
          projectId={props.projectId}
          item={props.item}
          editable={props.editable}
          template={template}
          values={templateVariables}
          onValuesChange={props.onTemplateVariablesChange}
          datasetFilters={props.datasetFilters}
          onDatasetFiltersChange={props.onDatasetFiltersChange}
          schemaDataset={shownDatasets[0]}
        />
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
