// `/models/model-details?modelOwner=&modelName=&modelVersion=`: one version of a model. Its owner
// sees the code, weights and hash, the projects' access requests, the settings and the editing;
// anyone else a read-only view.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Box, IconButton, Menu, MenuItem, Stack, Typography } from '@mui/material';
import Edit from '@mui/icons-material/Edit';
import Lock from '@mui/icons-material/Lock';
import Public from '@mui/icons-material/Public';
import MoreHoriz from '@mui/icons-material/MoreHoriz';
import { useNavigate, useSearchParams } from 'react-router';
import { useApiGet } from '../../api/hooks';
import { useSession } from '../../auth/AuthProvider';
import { Button } from '../../components/Button';
import { Chip, Tag } from '../../components/Labels';
import { LoadErrorCard } from '../../components/LoadErrorCard';
import { Markdown } from '../../components/Markdown';
import { CopyButton } from '../../components/Misc';
import { PageHeading, type HeadingTab } from '../../components/PageHeading';
import { Select } from '../../components/Select';
import { useTitle } from '../../util/useTitle';
import { modelDetailsHref } from '../models';
import { AccessRequests } from './AccessRequests';
import { ModelSettings } from './ModelSettings';
import { EditModel } from './EditModel';
import { ModelTab, ReadOnlyModelBody, useModelCode, type ModelRef } from './ModelTab';
import {
  accessRequestsPath,
  modelId,
  readDetailsQuery,
  splitRequests,
  versionDetailsPath,
  versionsPath,
  type AccessRequestsAnswer,
  type ModelVersionDetails,
  type ModelVersionsAnswer,
  type Visibility,
} from './modelDetails';

const DESCRIPTION_HEIGHT = 120;

function Description({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const [overflows, setOverflows] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = box.current;
    if (element && !open) setOverflows(element.scrollHeight > element.clientHeight + 1);
  }, [text, open]);
  return (
    <Box component="section" aria-label="Description" sx={{ mt: 2 }}>
      <Typography variant="subtitle1" component="h3" sx={{ fontWeight: 600 }}>
        Description
      </Typography>
      <Box ref={box} id="model-description" sx={{ maxHeight: open ? 'none' : DESCRIPTION_HEIGHT, overflow: 'hidden' }}>
        <Markdown text={text} />
      </Box>
      {(overflows || open) && (
        <Button variant="text" size="sm" aria-expanded={open} aria-controls="model-description" onClick={() => setOpen(!open)}>
          {open ? 'Read less' : 'Read more'}
        </Button>
      )}
    </Box>
  );
}

function VisibilityTag({ privateModel }: { privateModel: boolean }) {
  return privateModel ? <Tag variant="yellow" icon={<Lock sx={{ fontSize: 12 }} aria-hidden />} content="Private" /> : <Tag variant="blue" icon={<Public sx={{ fontSize: 12 }} aria-hidden />} content="Public" />;
}

function useVersionDetails(owner: string, name: string, version: number | undefined, enabled: boolean) {
  return useApiGet<ModelVersionDetails>(enabled && owner && name && version !== undefined ? versionDetailsPath({ owner, name, version }) : null);
}

function LoadFailed({ error }: { error: Error }) {
  return <LoadErrorCard heading="Unexpected error" testId="load-error" message={`There was an unexpected error while loading the model. Details: ${error.message}`} />;
}

type TabName = 'model-tab' | 'projects-tab' | 'settings-tab';

export function ModelDetailsPage() {
  const [params] = useSearchParams();
  const { owner, name, version } = readDetailsQuery(params);
  const { username } = useSession();
  const navigate = useNavigate();
  useTitle(name ? `${name} - Corvanta` : 'Model - Corvanta');
  const isOwner = !!username && username === owner;

  const details = useVersionDetails(owner, name, version, !!username);
  const versions = useApiGet<ModelVersionsAnswer>(isOwner && name ? versionsPath(owner, name) : null);
  const requests = useApiGet<AccessRequestsAnswer>(isOwner && name && version !== undefined ? accessRequestsPath(owner, name, version) : null);
  const [tab, setTab] = useState<TabName>('model-tab');
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  const [editing, setEditing] = useState(false);
  const { code } = useModelCode(isOwner ? details.data : undefined);
  // What the hub answered to a visibility change, shown over the details' values (this version only).
  const [changed, setChanged] = useState<{ key: string; values: Partial<Visibility> }>({ key: '', values: {} });

  if (!username) return null;
  const model: ModelRef = { owner, name, version: version ?? 0 };
  const key = `${owner}/${name}/${version}`;
  const overrides = changed.key === key ? changed.values : {};
  const visibility: Visibility = {
    privateModel: overrides.privateModel ?? details.data?.modelPrivate ?? true,
    codeHidden: overrides.codeHidden ?? details.data?.modelCodeHidden ?? false,
  };
  const description = details.data?.modelDescription;

  const header = ({ actions, tabs }: { actions?: ReactNode; tabs?: HeadingTab[] } = {}) => (
    <PageHeading
      heading={name}
      tabs={tabs}
      selectedTab={tab}
      onTabChange={(value) => setTab(value as TabName)}
      tags={
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
          {version !== undefined && <Chip content={`v${version}`} />}
          {details.data && <VisibilityTag privateModel={visibility.privateModel} />}
          <CopyButton value={modelId(owner, name)} label="Model ID" />
        </Box>
      }
      actions={actions}
    >
      {description && <Description text={description} />}
    </PageHeading>
  );

  if (!isOwner)
    return (
      <Stack>
        {header()}
        {details.error && <LoadFailed error={details.error} />}
        <ReadOnlyModelBody model={model} details={details.data} />
      </Stack>
    );

  const { pending, approved } = splitRequests(requests.data?.results);
  const versionOptions = (versions.data?.results ?? []).map((v) => ({ value: v.modelVersion, label: `v ${v.modelVersion}` }));
  const actions = (
    <>
      {versions.data && !editing && (
        <Box sx={{ width: 140 }}>
          <Select<number> label="Version" options={versionOptions} value={version ?? null} onChange={(next) => next !== null && next !== version && void navigate(modelDetailsHref(owner, name, next))} />
        </Box>
      )}
      <IconButton aria-label="Model actions" data-testid="model-details-ellipsis" onClick={(event) => setMenu(event.currentTarget)}>
        <MoreHoriz />
      </IconButton>
      <Menu anchorEl={menu} open={!!menu} onClose={() => setMenu(null)}>
        <MenuItem
          disabled={!details.data || (!!details.data.modelDownloadUrl && code === undefined)}
          onClick={() => {
            setMenu(null);
            setEditing(true);
          }}
        >
          <Edit fontSize="small" sx={{ mr: 1 }} />
          Edit model
        </MenuItem>
      </Menu>
    </>
  );

  const tabs: HeadingTab[] = [
    { value: 'model-tab', label: <span data-testid="model-tab">Model</span> },
    {
      value: 'projects-tab',
      label: (
        <Box component="span" data-testid="projects-tab" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
          Projects
          {pending.length > 0 && <Box component="span" role="img" aria-label="Pending requests" sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: 'warning.main' }} />}
        </Box>
      ),
      chip: { content: requests.data?.total ?? 0 },
    },
    { value: 'settings-tab', label: <span data-testid="settings-tab">Settings</span> },
  ];

  return (
    <Stack>
      {header(editing ? {} : { actions, tabs })}
      {details.error && <LoadFailed error={details.error} />}
      {editing && details.data && (
        <EditModel
          model={model}
          details={details.data}
          code={code ?? ''}
          visibility={visibility}
          onClose={() => setEditing(false)}
          refetchDetails={details.sendRequest}
          refetchVersions={versions.sendRequest}
        />
      )}
      {!editing && tab === 'model-tab' && <ModelTab model={model} details={details.data} visibility={visibility} />}
      {!editing && tab === 'projects-tab' && <AccessRequests model={model} pending={pending} approved={approved} refetch={requests.sendRequest} />}
      {!editing && tab === 'settings-tab' && (
        <ModelSettings
          model={model}
          visibility={visibility}
          approvedProjects={approved.length}
          onVisibilityChanged={(values) => setChanged({ key, values: { ...overrides, ...values } })}
          refetchDetails={details.sendRequest}
        />
      )}
    </Stack>
  );
}
