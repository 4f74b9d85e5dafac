// Beside the task: its tags, compatible data sources, sample dataset and models, each block only
// when it has something to show.
import type { ReactNode } from 'react';
import { Box, Typography } from '@mui/material';
import { Button } from '../../components/Button';
import { Tag } from '../../components/Labels';
import { useConfig } from '../../config/ConfigProvider';
import { compatibleDatasourcesOf } from '../../datasets/compatibility';
import { DatasourceClassIcon } from '../../datasets/DatasetStateBadge';
import { describeClass } from '../../datasets/datasourceClasses';
import { openUrl } from '../../plugins/opener';
import { tagLabel } from '../projects';
import { ModelCard } from '../shared/ModelCard';
import { fixedModelLink, sampleDatasetName } from '../shared/modelCards';
import type { ModelUsed, TaskDetails } from '../useProject';

function Block({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Box component="section" aria-label={title} sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Typography component="h4" variant="subtitle2">
        {title}
      </Typography>
      {children}
    </Box>
  );
}

export function SideInformation({ task, models }: { task: TaskDetails; models: ModelUsed[] }) {
  const { settings } = useConfig();
  const tags = task.tags ?? [];
  const sources = compatibleDatasourcesOf(task.definition);
  const fixed = task.fixedModels ?? [];
  const sample = task.sampleDatasetDownloadUrl;
  return (
    <Box data-testid="task-side-information" sx={{ display: 'flex', flexDirection: 'column', gap: 3 }}>
      {tags.length > 0 && (
        <Block title="Tags">
          <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap' }}>
            {tags.map((tag) => (
              <Tag key={tag} content={tagLabel(tag)} />
            ))}
          </Box>
        </Block>
      )}
      {sources.length > 0 && (
        <Block title="Compatible data sources">
          <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap' }}>
            {sources.map((source) => {
              const shown = describeClass(source);
              return <Tag key={source} content={shown.label} icon={<DatasourceClassIcon icon={shown.icon} />} />;
            })}
          </Box>
        </Block>
      )}
      {sample && (
        <Block title="Sample dataset">
          <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 1, p: 1.5, borderRadius: 1, bgcolor: 'grey.100' }}>
            <Typography variant="body2" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
              {sampleDatasetName(sample)}
            </Typography>
            <Button variant="outlined" size="sm" onClick={() => void openUrl(sample).catch(() => undefined)}>
              Download
            </Button>
          </Box>
        </Block>
      )}
      {fixed.length + models.length > 0 && (
        <Block title="Models used">
          {fixed.map((model, i) => (
            <ModelCard key={`fixed-${i}`} narrow name={String(model.modelId)} link={fixedModelLink(model.modelId, model.modelType, settings.huggingFaceUrl)} />
          ))}
          {models.map((model) => (
            <ModelCard
              key={`${model.ownerName}/${model.name}:${model.version}`}
              narrow
              name={model.name}
              version={model.version}
              ownerName={model.ownerName}
              isPrivate={model.isPrivate}
              accessState={model.status}
            />
          ))}
        </Block>
      )}
    </Box>
  );
}
