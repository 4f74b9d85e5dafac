// The task summary: name (linking to the project's Task tab or the task's hub page), version,
// inference credits, description, dataset requirements, sample dataset and the models used. The
// Details tab, the run configuration (narrow and dark) and the template page show it.
import { useState, type ReactNode } from 'react';
import { Box, Link as MuiLink, Skeleton, Typography } from '@mui/material';
import { Link as RouterLink } from 'react-router';
import { Button } from '../../components/Button';
import { Tag } from '../../components/Labels';
import { Markdown } from '../../components/Markdown';
import { useConfig } from '../../config/ConfigProvider';
import { compatibleDatasourcesOf } from '../../datasets/compatibility';
import { DatasourceClassIcon } from '../../datasets/DatasetStateBadge';
import { describeClass, DATASOURCE_CLASSES } from '../../datasets/datasourceClasses';
import { offeredDatasourceTypes } from '../../datasets/wizard/engine';
import { useTileFlags } from '../../datasets/wizard/useTileFlags';
import { openUrl } from '../../plugins/opener';
import { useFlagEnabled } from '../../telemetry/flags';
import type { TaskDefinition } from '../../tasks/taskDefinition';
import type { FixedModel } from '../../tasks/templateVariables';
import type { ModelUsed } from '../useProject';
import type { ModelInferenceUsage } from '../usage/usage';
import { ModelCard, ModelCardSkeleton } from './ModelCard';
import { fixedModelLink, platformModelLink, taskSummaryTarget } from './modelCards';
import { UsageBar } from './UsageBar';

export interface TaskSummaryProps {
  variant?: 'default' | 'dark';
  startIcon?: ReactNode;
  name?: string;
  version?: string | number;
  description?: string;
  link?: string;
  modelInferenceUsage?: ModelInferenceUsage;
  models?: ModelUsed[];
  externalModels?: FixedModel[];
  task?: TaskDefinition;
  username?: string;
  role?: string;
  projectId?: string;
  showCompatibleDatasources?: boolean;
  narrow?: boolean;
  isLoading?: boolean;
  sampleDatasetUrl?: string;
}

// Description heights, in spacing units.
const DESCRIPTION_UNITS = { narrow: 20, wide: 60 };

function Description({ text, maxUnits }: { text: string; maxUnits: number }) {
  const [expanded, setExpanded] = useState(false);
  return (
    <Box>
      <Box sx={{ maxHeight: expanded ? 'none' : (theme) => theme.spacing(maxUnits), overflow: 'hidden' }}>
        <Markdown text={text} />
      </Box>
      <Button variant="text" size="sm" onClick={() => setExpanded((e) => !e)} aria-expanded={expanded}>
        {expanded ? 'Read less' : 'Read more'}
      </Button>
    </Box>
  );
}

function SectionTitle({ children, dark }: { children: ReactNode; dark: boolean }) {
  return (
    <Typography variant="subtitle2" component="h4" sx={{ color: dark ? 'grey.300' : 'text.secondary', mb: 0.5 }}>
      {children}
    </Typography>
  );
}

export function TaskSummary({
  variant = 'default',
  startIcon,
  name,
  version,
  description,
  link,
  modelInferenceUsage,
  models,
  externalModels,
  task,
  username,
  role,
  projectId,
  showCompatibleDatasources = true,
  narrow = false,
  isLoading = false,
  sampleDatasetUrl,
}: TaskSummaryProps) {
  const { hubUrl, settings } = useConfig();
  const enableProjectTasks = useFlagEnabled('enableProjectTasks');
  const offered = offeredDatasourceTypes(useTileFlags());
  const dark = variant === 'dark';
  const target = taskSummaryTarget({ enableProjectTasks, projectId, link, hubUrl });
  const compatible = compatibleDatasourcesOf(task);
  const hasModels = (models?.length ?? 0) + (externalModels?.length ?? 0) > 0;
  const textColour = dark ? 'common.white' : 'text.primary';

  const title = (
    <Typography component="span" sx={{ fontWeight: 600, color: textColour }}>
      {name}
    </Typography>
  );
  const named =
    target?.kind === 'internal' ? (
      <MuiLink component={RouterLink} to={target.to} data-testid="view-task-link" underline="hover">
        {title}
      </MuiLink>
    ) : target?.kind === 'external' ? (
      <MuiLink
        href={target.href}
        data-testid="view-task-link"
        underline="hover"
        onClick={(event) => {
          event.preventDefault();
          void openUrl(target.href).catch(() => undefined);
        }}
      >
        {title}
      </MuiLink>
    ) : (
      title
    );

  return (
    <Box data-testid="task-summary" data-variant={variant} sx={{ display: 'flex', flexDirection: 'column', gap: 1.5, color: textColour, ...(dark ? { bgcolor: '#1d2230', p: 2, borderRadius: 1 } : {}) }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
        {startIcon}
        {isLoading && !name ? <Skeleton width={180} /> : named}
        {version !== undefined && version !== '' && <Tag content={`v${version}`} variant="white" />}
        {modelInferenceUsage && <UsageBar usage={modelInferenceUsage.totalUsage} limit={modelInferenceUsage.limit} />}
      </Box>
      {description && <Description text={description} maxUnits={narrow ? DESCRIPTION_UNITS.narrow : DESCRIPTION_UNITS.wide} />}
      {!isLoading && showCompatibleDatasources && (
        <Box>
          <SectionTitle dark={dark}>Dataset requirements</SectionTitle>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, flexWrap: 'wrap' }} data-testid="task-summary-datasources">
            <Typography variant="body2" component="span">
              Compatible data sources:
            </Typography>
            {compatible.length
              ? compatible.map((source) => {
                  const shown = describeClass(source);
                  return <Tag key={source} content={shown.label} variant="white" icon={<DatasourceClassIcon icon={shown.icon} />} />;
                })
              : offered.map((type) => <Tag key={type.id} content={type.title} variant="grey" icon={<DatasourceClassIcon icon={DATASOURCE_CLASSES[type.datasource].icon} />} />)}
          </Box>
        </Box>
      )}
      {sampleDatasetUrl && (
        <Box>
          <SectionTitle dark={dark}>Sample dataset</SectionTitle>
          <MuiLink
            href={sampleDatasetUrl}
            onClick={(event) => {
              event.preventDefault();
              void openUrl(sampleDatasetUrl).catch(() => undefined);
            }}
          >
            Download sample dataset
          </MuiLink>
        </Box>
      )}
      {isLoading ? (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
          <ModelCardSkeleton narrow={narrow} />
          <ModelCardSkeleton narrow={narrow} />
        </Box>
      ) : (
        hasModels && (
          <Box>
            <SectionTitle dark={dark}>Models used</SectionTitle>
            <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
              {(externalModels ?? []).map((model, i) => (
                <ModelCard key={`external-${i}`} testId="task-model-card" name={String(model.modelId)} link={fixedModelLink(model.modelId, model.modelType, settings.huggingFaceUrl)} narrow={narrow} dark={dark} />
              ))}
              {(models ?? []).map((model) => {
                const page = platformModelLink(model, { projectId, role, username });
                return (
                  <ModelCard
                    key={`${model.ownerName}/${model.name}:${model.version}`}
                    testId="task-model-card"
                    name={model.name}
                    version={model.version}
                    isPrivate={model.isPrivate}
                    ownerName={model.ownerName}
                    accessState={model.ownerName !== username ? model.status : undefined}
                    link={page ? `${hubUrl}${page}` : undefined}
                    narrow={narrow}
                    dark={dark}
                  />
                );
              })}
            </Box>
          </Box>
        )
      )}
    </Box>
  );
}
