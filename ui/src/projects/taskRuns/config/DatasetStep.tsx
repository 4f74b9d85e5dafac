// The "Dataset" step: the datasets an item runs on as cards, chosen by a single or multiple choice
// (the draft), or shown as they were used; the draft's way to link one more.
import { useMemo } from 'react';
import { Box, Checkbox, Radio, Tooltip, Typography } from '@mui/material';
import Add from '@mui/icons-material/Add';
import { Button } from '../../../components/Button';
import { ProgressBar } from '../../../components/Misc';
import { useApiContext } from '../../../api/ApiProvider';
import { useLocalDatasets, useLocalDatasetsView } from '../../../datasets/localView';
import { useLocalPod } from '../../../pods/LocalPodProvider';
import type { RunItem } from '../runs';
import { DatasetCard, DatasetCardSkeleton } from './DatasetCard';
import {
  asShown,
  cardFacts,
  choiceMode,
  connectingForProject,
  linkBoxKind,
  sameComputerBlock,
  toggled,
  type CardDataset,
  type ShownDataset,
} from './datasetChoice';

export interface DatasetStepProps {
  projectId: string;
  item: RunItem;
  archived: boolean;
  /** The linked datasets (the draft and the run here offer them). */
  linked: readonly CardDataset[];
  linkedLoading: boolean;
  /** The datasets the item shows (see `shownDatasets`). */
  shown: readonly ShownDataset[];
  /** The draft's selection. */
  selection: readonly string[];
  onSelectionChange(identifiers: string[]): void;
  multipleAllowed: boolean;
  requiresEhr: boolean;
  /** While the finished run's pods are read. */
  runPodsLoading: boolean;
  onUnlink(dataset: CardDataset): void;
  onLinkDataset(): void;
}

export const LINK_BOX_MAX_HEIGHT = 300;

function ConnectingRow({ name, label, progress }: { name: string; label: string; progress: number }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 1, p: 1.5, border: 1, borderColor: 'divider', borderRadius: 1 }} data-testid="connecting-dataset-row">
      <Radio disabled size="small" slotProps={{ input: { 'aria-label': name } }} />
      <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 0.5 }}>
        <Typography sx={{ fontWeight: 700 }}>{name}</Typography>
        <ProgressBar value={progress} label={label} />
      </Box>
    </Box>
  );
}

export function DatasetStep(props: DatasetStepProps) {
  const { projectId, item, archived, linked, linkedLoading, shown, selection, onSelectionChange, multipleAllowed, requiresEhr, runPodsLoading } = props;
  const username = useApiContext().session.username ?? '';
  const local = useLocalDatasets();
  const { connectingDataset } = useLocalPod();
  const view = useLocalDatasetsView(username);
  const offersLinked = item.kind === 'draft' || item.kind === 'inProgress';
  const options = useMemo(() => (offersLinked ? linked.map(asShown) : [...shown]), [offersLinked, linked, shown]);
  const ticked = item.kind === 'draft' ? selection : shown.map((dataset) => dataset.identifier);
  const mode = choiceMode({ item, multipleAllowed, shownCount: options.length, archived });
  const selectedPlaced = options
    .filter((option) => ticked.includes(option.identifier))
    .map((option) => ({ identifier: option.identifier, ownerUsername: option.ownerUsername, instanceIds: option.linked?.instanceIds }));

  const choose = (identifier: string) => onSelectionChange(mode.kind === 'multiple' ? toggled(selection, identifier) : [identifier]);

  const cards = options.map((option) => {
    const checked = ticked.includes(option.identifier);
    const blocked = mode.kind === 'multiple' && !mode.disabled ? sameComputerBlock({ ...option, instanceIds: option.linked?.instanceIds }, selectedPlaced) : undefined;
    const disabled = mode.disabled || !!blocked;
    const own = option.linked && option.linked.podOwner === username;
    const control = (inputId: string) => {
      const input = { id: inputId, 'data-testid': `dataset-choice-${option.identifier}` };
      const box =
        mode.kind === 'multiple' ? (
          <Checkbox size="small" checked={checked} disabled={disabled} onChange={() => choose(option.identifier)} slotProps={{ input: input as never }} />
        ) : (
          <Radio size="small" checked={checked} disabled={disabled} value={option.identifier} onChange={() => choose(option.identifier)} name={`run-dataset-${projectId}`} slotProps={{ input: input as never }} />
        );
      // One wrapper either way: the input stays the same element when it becomes blocked.
      return (
        <Tooltip title={blocked ?? ''}>
          <span>{box}</span>
        </Tooltip>
      );
    };
    return (
      <Box key={option.identifier} role="listitem">
        <DatasetCard
          facts={cardFacts(option, view, requiresEhr)}
          control={control}
          selected={checked}
          blockedReason={blocked}
          onUnlink={offersLinked && own ? () => props.onUnlink(option.linked!) : undefined}
        />
      </Box>
    );
  });

  const group = (
    <Box
      role="list"
      aria-label={mode.kind === 'multiple' ? 'Datasets (several can be chosen)' : 'Dataset'}
      aria-disabled={mode.disabled || undefined}
      sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}
      data-testid="run-config-datasets"
      data-choice={mode.kind}
    >
      {cards}
    </Box>
  );

  if (item.kind !== 'draft') {
    if (shown.length === 0) {
      if (runPodsLoading || (offersLinked && linkedLoading)) return <DatasetCardSkeleton />;
      return (
        <Typography color="text.secondary" data-testid="run-config-datasets-missing">
          There&apos;s an issue displaying the dataset that
          <br />
          was used for this task
        </Typography>
      );
    }
    return group;
  }

  if (linkedLoading && linked.length === 0) return <DatasetCardSkeleton />;
  const connecting = connectingForProject(connectingDataset, projectId, local.podEvent);
  if (linkBoxKind(linked.length, connecting) === 'button') {
    return (
      <Button
        variant="outlined"
        size="lg"
        startIcon={<Add />}
        disabled={archived}
        onClick={props.onLinkDataset}
        sx={{ width: '100%', py: 3, borderStyle: 'dashed', '&:hover': { borderStyle: 'dashed' } }}
      >
        Link a dataset
      </Button>
    );
  }
  return (
    <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 1 }} data-testid="link-dataset-box">
      <Box sx={{ px: 1.5, py: 0.5, borderBottom: 1, borderColor: 'divider' }}>
        <Button variant="text" size="sm" startIcon={<Add />} disabled={archived} onClick={props.onLinkDataset}>
          Link dataset
        </Button>
      </Box>
      <Box sx={{ maxHeight: LINK_BOX_MAX_HEIGHT, overflowY: 'auto', p: 1, display: 'flex', flexDirection: 'column', gap: 1 }} tabIndex={-1}>
        {connecting && <ConnectingRow {...connecting} />}
        {group}
      </Box>
    </Box>
  );
}
