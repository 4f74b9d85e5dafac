// The compute-cluster choice of a remote dataset: one of the user's clusters, searched by name,
// or a new one made in the create dialog (put at the head of the list and chosen).
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Autocomplete, Box, TextField as MuiTextField, Typography } from '@mui/material';
import Search from '@mui/icons-material/Search';
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';
import { ComputeClusters, type ComputeCluster, type HubRequest } from '../../pods/hubApi';

export const CLUSTER_REQUIRED = 'Select a compute cluster to run this dataset.';

export const linkedDatasetsText = (cluster: ComputeCluster) => {
  const count = Array.isArray(cluster.linkedDatasets) ? cluster.linkedDatasets.length : 0;
  return count === 1 ? '1 linked dataset' : `${count} linked datasets`;
};

/** The options whose name holds the typed text (trimmed), any case. */
export function filterClusters(clusters: readonly ComputeCluster[], text: string): ComputeCluster[] {
  const wanted = text.trim().toLowerCase();
  return wanted ? clusters.filter((cluster) => cluster.name.toLowerCase().includes(wanted)) : [...clusters];
}

/** Every cluster of the user (pages of 100), and the ones made here at the head. */
export function useComputeClusterList(request: HubRequest, enabled: boolean) {
  const [clusters, setClusters] = useState<ComputeCluster[]>([]);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    if (!enabled) return;
    let current = true;
    void new ComputeClusters(request).listComputeClusters().then((listed) => {
      if (!current) return;
      setLoaded(true);
      // A new cluster made while the list loaded stays at the head.
      if (listed.success) setClusters((made) => [...made.filter((m) => !listed.results.some((c) => c.id === m.id)), ...listed.results]);
    });
    return () => {
      current = false;
    };
  }, [request, enabled]);
  const addCreated = useCallback((cluster: ComputeCluster) => setClusters((list) => [cluster, ...list.filter((c) => c.id !== cluster.id)]), []);
  return { clusters, isLoading: enabled && !loaded, addCreated };
}

export function CreateClusterDialog({
  open,
  request,
  onClose,
  onCreated,
}: {
  open: boolean;
  request: HubRequest;
  onClose(): void;
  onCreated(cluster: ComputeCluster): void;
}) {
  const [name, setName] = useState('');
  const [error, setError] = useState<string | undefined>();
  const [creating, setCreating] = useState(false);
  const cancel = () => {
    setName('');
    setError(undefined);
    onClose();
  };
  const create = async () => {
    setCreating(true);
    setError(undefined);
    const created = await new ComputeClusters(request).createComputeCluster(name.trim());
    setCreating(false);
    if (!created.success) return setError(created.errorMessage);
    setName('');
    onCreated(created.cluster);
  };
  return (
    <Modal
      open={open}
      heading="Create compute cluster"
      onClose={cancel}
      size="sm"
      footer={
        <>
          <Button variant="text" actionType="secondary" onClick={cancel}>
            Cancel
          </Button>
          <Button disabled={!name.trim()} isLoading={creating} loadingText="Creating" onClick={() => void create()}>
            Create
          </Button>
        </>
      }
    >
      <Box
        component="form"
        sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}
        onSubmit={(event) => {
          event.preventDefault();
          if (name.trim() && !creating) void create();
        }}
      >
        <Typography>Enter a name for your new compute cluster.</Typography>
        <MuiTextField
          label="Cluster name"
          value={name}
          onChange={(event) => setName(event.target.value)}
          size="small"
          autoFocus
          error={!!error}
          helperText={error}
          slotProps={{ htmlInput: { spellCheck: false, autoCorrect: 'off', autoComplete: 'off', autoCapitalize: 'off', 'data-testid': 'cluster-name-input' } }}
        />
      </Box>
    </Modal>
  );
}

export interface ClusterPickerProps {
  request: HubRequest;
  chosenClusterIds: string[];
  setChosenClusterIds(ids: string[]): void;
  disabled?: boolean;
  showValidationError?: boolean;
}

export function ClusterPicker({ request, chosenClusterIds, setChosenClusterIds, disabled, showValidationError }: ClusterPickerProps) {
  const { clusters, isLoading, addCreated } = useComputeClusterList(request, true);
  const [creating, setCreating] = useState(false);
  const chosen = useMemo(() => clusters.find((cluster) => cluster.id === chosenClusterIds[0]) ?? null, [clusters, chosenClusterIds]);
  const missing = showValidationError && chosenClusterIds.length === 0;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }} data-testid="cluster-picker">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="subtitle2" id="cluster-picker-label">
          Select compute cluster
        </Typography>
        <Typography variant="body2">or</Typography>
        <Button variant="text" size="sm" disabled={disabled} onClick={() => setCreating(true)}>
          create a new cluster
        </Button>
      </Box>
      <Autocomplete<ComputeCluster, false>
        options={clusters}
        value={chosen}
        disabled={disabled}
        loading={isLoading}
        loadingText="Loading compute clusters"
        noOptionsText="No compute clusters found"
        getOptionLabel={(cluster) => cluster.name}
        getOptionKey={(cluster) => cluster.id}
        isOptionEqualToValue={(a, b) => a.id === b.id}
        filterOptions={(options, state) => filterClusters(options, state.inputValue)}
        onChange={(_, cluster) => setChosenClusterIds(cluster ? [cluster.id] : [])}
        renderOption={(attrs, cluster) => {
          const { key, ...rest } = attrs as typeof attrs & { key: string };
          return (
            <Box component="li" key={key} {...rest} sx={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-start !important' }}>
              <Typography variant="body2">{cluster.name}</Typography>
              <Typography variant="caption" color="text.secondary">
                {linkedDatasetsText(cluster)}
              </Typography>
            </Box>
          );
        }}
        renderInput={(params) => (
          <MuiTextField
            {...params}
            placeholder="Search compute clusters"
            size="small"
            error={missing}
            helperText={missing ? CLUSTER_REQUIRED : undefined}
            slotProps={{
              ...params.slotProps,
              htmlInput: { ...params.slotProps?.htmlInput, 'aria-labelledby': 'cluster-picker-label', 'data-testid': 'cluster-picker-input' },
              input: { ...params.slotProps?.input, startAdornment: <Search fontSize="small" aria-hidden /> },
            }}
          />
        )}
      />
      <CreateClusterDialog
        open={creating}
        request={request}
        onClose={() => setCreating(false)}
        onCreated={(cluster) => {
          addCreated(cluster);
          setChosenClusterIds([cluster.id]);
          setCreating(false);
        }}
      />
    </Box>
  );
}
