// `/:uname/datasets/:datasetName`: one dataset's header, details and tabs.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Box, MenuItem, Menu, Pagination, Skeleton, Tooltip, Typography, MenuItem as Option, Select as MuiSelect } from '@mui/material';
import Autorenew from '@mui/icons-material/Autorenew';
import { useNavigate, useParams, useSearchParams } from 'react-router';
import { dump } from 'js-yaml';
import useSWR from 'swr';
import { keyframes } from '@emotion/react';
import { format, isToday, isValid, isYesterday } from 'date-fns';
import { useApiGet, useApiSend } from '../api/hooks';
import { useApiContext } from '../api/ApiProvider';
import { useSession } from '../auth/AuthProvider';
import { useConfig } from '../config/ConfigProvider';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { Card, Tag } from '../components/Labels';
import { CopyButton, Link } from '../components/Misc';
import { ConfirmationDialog, Modal } from '../components/Modal';
import { PageHeading } from '../components/PageHeading';
import { Table, type Column } from '../components/Table';
import { IllustrationPage } from '../components/IllustrationPage';
import { useLogReport } from '../logReport/useLogReport';
import { useOrchestratorConnection } from '../orchestrator/connectionContext';
import { useOrchestratorClient } from '../orchestrator/useOrchestratorClient';
import { save } from '../plugins/dialog';
import { exists, stat, writeTextFile } from '../plugins/fs';
import { openPath } from '../plugins/opener';
import { homeDir } from '../plugins/path';
import { useLocalPod } from '../pods/LocalPodProvider';
import { useTaskRunning } from '../tasks/taskRunContext';
import { appLog, errorText, logger } from '../telemetry/logger';
import { useToasts } from '../toasts/Toasts';
import { allFields, findDatasourceType } from './catalogue';
import { DATASOURCE_CLASSES, isKnownClass } from './datasourceClasses';
import { DatasetStateBadge } from './DatasetStateBadge';
import {
  archiveButton,
  archiveConfirmText,
  archiveOrRestore,
  atLeast,
  baseDatasetName,
  cacheFilePath,
  cacheStateText,
  capitaliseWords,
  changedFeatures,
  clearCacheButton,
  connectionAction,
  connectionButton,
  datasetId,
  detailLines,
  ehrRefreshButton,
  ehrRefreshSuccessText,
  ehrStatusLine,
  enabledDerivedDatasets,
  featureDataType,
  isLocallyDisabled,
  isOtherMachine,
  metricLine,
  resolveTab,
  saveSchemaChanges,
  SCHEMA_STATUS_TEXTS,
  SCHEMA_UPDATE_FAILED,
  schemaEditArguments,
  schemaExportPart,
  schemaStatus,
  schemaSummary,
  schemaTable,
  SEMANTIC_TYPES,
  settingsBanner,
  skipReasonsTooltip,
  visibleTabs,
  type DatasetTab,
  type FeatureEdits,
  type SchemaFeature,
  type SettingsConditions,
} from './datasetPage';
import { activeDatasetDetails, datasetState, type DatasetState } from './listItems';
import { useLocalDatasets, useLocalDatasetsView } from './localView';
import { datasetRecordPath, useDatasetPageData, type DatasetRecord, type FileProcessingMetadata } from './useDatasetPageData';

const noTaskRequest = () => undefined;
const spin = keyframes`from { transform: rotate(0deg); } to { transform: rotate(360deg); }`;
const SCHEMA_PAGE = 10;
const PROJECTS_PAGE = 4;
const TASKS_PAGE = 12;

function Labelled({ label, children, full }: { label: string; children: ReactNode; full?: boolean }) {
  return (
    <Box sx={{ gridColumn: full ? '1 / -1' : undefined }}>
      <Typography variant="body2" color="text.secondary" component="div">
        {label}
      </Typography>
      <Box sx={{ whiteSpace: full ? 'pre-line' : undefined }}>{children}</Box>
    </Box>
  );
}

export function DatasetPage() {
  const { uname = '', datasetName = '' } = useParams();
  const [search, setSearch] = useSearchParams();
  const navigate = useNavigate();
  const session = useSession();
  const isOwner = !!session.username && session.username === uname;
  const tab = resolveTab(search.get('view'), isOwner);
  const data = useDatasetPageData(uname, datasetName);
  const view = useLocalDatasetsView(session.username ?? '');
  const pod = useLocalPod();
  const taskRunning = useTaskRunning();
  const projects = useApiGet<{ results?: ProjectCard[]; total?: number }>(isOwner ? `${datasetRecordPath(uname, datasetName)}/projects?offset=0&limit=${PROJECTS_PAGE}` : null);
  const record = data.record.data;

  useEffect(() => {
    document.title = `${datasetName} - Corvanta`;
  }, [datasetName]);

  const details = useMemo(() => (record ? activeDatasetDetails(record, view) : undefined), [record, view]);

  if (data.record.error) {
    return (
      <IllustrationPage
        heading="You don't have permission to view this dataset"
        description="Please contact the dataset owner to request access"
        callToAction={<Button onClick={() => void navigate('/datasets')}>View datasets</Button>}
      />
    );
  }

  const id = datasetId(uname, datasetName);
  const projectTotal = projects.data?.total ?? 0;
  const transformed = search.get('transformedDatasetId');
  const chooseTab = (value: string) =>
    setSearch(
      (current) => {
        const next = new URLSearchParams(current);
        next.set('view', value);
        return next;
      },
      { replace: true },
    );

  return (
    <Box sx={{ p: 3 }} data-testid="dataset-page">
      {search.has('showBackLink') && (
        <Button variant="text" onClick={() => void navigate(-1)}>
          Go back
        </Button>
      )}
      {transformed && (
        <Button variant="text" onClick={() => void navigate(`/${uname}/datasets/${transformed}`)}>
          Go back to transformed dataset
        </Button>
      )}
      <PageHeading
        isLoading={data.record.isLoading}
        heading={record?.podDisplayName || id}
        copyButton={<CopyButton value={id} label="Dataset ID" />}
        tags={
          data.archived ? (
            <Tag content="Archived" variant="grey" />
          ) : details ? (
            <>
              <DatasetStateBadge item={details} />
              {details.isTaskRunningOnDataset && <Tag content="Task Running" variant="purple" icon={<Autorenew sx={{ fontSize: 14, animation: `${spin} 1s linear infinite` }} aria-hidden />} />}
            </>
          ) : null
        }
        tabs={visibleTabs(isOwner).map((t) => ({
          value: t.id,
          label: t.label,
          ...(t.id === 'connected-projects' && projectTotal > 0 ? { chip: { content: projectTotal } } : {}),
        }))}
        selectedTab={tab}
        onTabChange={chooseTab}
      >
        {(record?.datasourceIssues ?? [])
          .filter((issue) => issue.errorCode)
          .map((issue, index) => {
            const since = issue.unhealthySince ? new Date(issue.unhealthySince) : undefined;
            return (
              <Alert key={index} variant="error">
                <strong>{issue.errorCode}</strong> {issue.errorMessage}
                {since && isValid(since) && <div>{`Failing since ${format(since, 'd MMM y')}`}</div>}
              </Alert>
            );
          })}
        {record && <Details record={record} isOwner={isOwner} uname={uname} datasetName={datasetName} numberOfRecords={numberOfRecordsOf(data.schema.document, record)} />}
      </PageHeading>
      <Box role="tabpanel" aria-label={visibleTabs(isOwner).find((t) => t.id === tab)?.label}>
        <TabBody
          tab={tab}
          isOwner={isOwner}
          uname={uname}
          datasetName={datasetName}
          data={data}
          record={record}
          state={details ? datasetState(details) : 'offline'}
          projects={projects}
          podBusy={!!pod.loadingLocalPodData}
          taskRunning={taskRunning}
        />
      </Box>
    </Box>
  );
}

function numberOfRecordsOf(document: unknown, record: DatasetRecord): number | undefined {
  const fromSchema = (document as { number_of_records?: unknown } | undefined)?.number_of_records;
  return typeof fromSchema === 'number' ? fromSchema : record.numberOfRecords;
}

function Details({ record, isOwner, uname, datasetName, numberOfRecords }: { record: DatasetRecord; isOwner: boolean; uname: string; datasetName: string; numberOfRecords?: number }) {
  const { podData } = useLocalDatasets();
  const entry = podData?.podConfig?.datasources?.find((source) => source.name === datasetName);
  const inputs = podData?.podUserInputs?.[datasetName];
  const type = findDatasourceType(inputs?.selectedDataset?.id) ?? (entry && isKnownClass(entry.datasource) ? findDatasourceType(DATASOURCE_CLASSES[entry.datasource].key) : undefined);
  const lines = type && inputs ? detailLines(allFields(type), inputs.selectedProperties) : undefined;
  const typeTitle = type?.title ?? (record.datasource && isKnownClass(record.datasource) ? DATASOURCE_CLASSES[record.datasource].displayName : record.datasource);
  return (
    <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))', gap: 2, mt: 2 }} data-testid="dataset-details">
      {record.description && (
        <Labelled label="Description" full>
          {record.description}
        </Labelled>
      )}
      {!isOwner && <Labelled label="Owner">{uname}</Labelled>}
      {typeTitle && <Labelled label="Dataset type">{typeTitle}</Labelled>}
      {lines?.paths.map((line) => (
        <Labelled key={line.label} label={line.label}>
          <Button variant="text" noPadding onClick={() => void openPath(line.path)} aria-label={`Open ${line.path}`}>
            {line.shown}
          </Button>
        </Labelled>
      ))}
      {numberOfRecords !== undefined && <Labelled label="Number of records">{numberOfRecords}</Labelled>}
      {lines?.others.map((line) => (
        <Labelled key={line.label} label={line.label}>
          {line.value}
        </Labelled>
      ))}
      {lines?.switches.map((label) => (
        <Tag key={label} content={label} variant="blue" />
      ))}
      {lines && lines.filters.length > 0 && (
        <Labelled label="Applied filters">
          {lines.filters.map((line) => (
            <div key={line}>{line}</div>
          ))}
        </Labelled>
      )}
    </Box>
  );
}

interface ProjectCard {
  id: string;
  name?: string;
  description?: string;
  organisation?: { name?: string };
  owner?: { username?: string } | string;
  duration?: string;
  tags?: string[];
}

interface TabProps {
  tab: DatasetTab;
  isOwner: boolean;
  uname: string;
  datasetName: string;
  data: ReturnType<typeof useDatasetPageData>;
  record?: DatasetRecord;
  state: DatasetState;
  projects: ReturnType<typeof useApiGet<{ results?: ProjectCard[]; total?: number }>>;
  podBusy: boolean;
  taskRunning: boolean;
}

function TabBody(props: TabProps) {
  switch (props.tab) {
    case 'schema':
      return <SchemaTab {...props} />;
    case 'info':
      return <InfoTab processing={props.data.processing} status={schemaStatus(props.data.schema.document)} />;
    case 'connected-projects':
      return <ProjectsTab uname={props.uname} datasetName={props.datasetName} />;
    case 'activity-history':
      return <ActivityTab uname={props.uname} datasetName={props.datasetName} />;
    case 'settings':
      return <SettingsTab {...props} />;
  }
}

// --- schema -------------------------------------------------------------------------------------

function SchemaStatusLabel({ document }: { document: unknown }) {
  const texts = SCHEMA_STATUS_TEXTS[schemaStatus(document)];
  return (
    <Tooltip title={texts.tooltip}>
      <span tabIndex={0} aria-label={`${texts.label}: ${texts.tooltip}`}>
        {texts.label}
      </span>
    </Tooltip>
  );
}

function SchemaTab({ isOwner, datasetName, uname, data, podBusy, taskRunning }: TabProps) {
  const { settings } = useConfig();
  const { addSuccessToast, addErrorToast } = useToasts();
  const pod = useLocalPod();
  const [page, setPage] = useState(1);
  const [editing, setEditing] = useState(false);
  const [edits, setEdits] = useState<FeatureEdits>({});
  const [confirmDiscard, setConfirmDiscard] = useState(false);
  const [confirmSave, setConfirmSave] = useState(false);
  const [saving, setSaving] = useState(false);
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  const unlink = useApiSend({ url: `${datasetRecordPath(uname, datasetName)}/unlink`, method: 'POST' });
  const { document, error, isLoading, reload } = data.schema;
  const table = schemaTable(document);
  const status = schemaStatus(document);
  const summary = schemaSummary(table);
  const changed = changedFeatures(table, edits);

  if (error) {
    return (
      <Card variant="error" sx={{ p: 2 }}>
        <Typography variant="h4">Dataset schema error</Typography>
        <Typography>We could not fetch the schema details for this dataset.</Typography>
        <Typography>
          {'If the issue still persists, please '}
          <Link href={`mailto:${settings.supportEmail}`}>contact us</Link>
        </Typography>
        <Button onClick={() => window.location.reload()}>Try again</Button>
      </Card>
    );
  }

  const download = async () => {
    setMenu(null);
    const path = await save({ title: 'Save schema file as YAML', defaultPath: `data-schema-${datasetName}.yaml`, filters: [{ name: 'yaml', extensions: ['yaml'] }] });
    if (!path) return;
    try {
      await writeTextFile(path, dump(schemaExportPart(document)));
      addSuccessToast(
        <>
          The schema file has been saved here: <strong>{path}</strong>
        </>,
      );
    } catch (cause) {
      logger.error('Error saving the schema file', undefined, cause);
      addErrorToast(String(cause instanceof Error ? cause.message : cause));
    }
  };

  const saveChanges = async () => {
    setSaving(true);
    const { forceStypes, columnDescriptions } = schemaEditArguments(changed);
    const outcome = await saveSchemaChanges({
      edit: () => pod.editDatasetSchemaOnLocalPodConfig(datasetName, forceStypes, columnDescriptions),
      unlink: () => unlink.sendRequest(),
    });
    setSaving(false);
    setConfirmSave(false);
    if (outcome.success) {
      void reload();
      setEditing(false);
      setEdits({});
      addSuccessToast('The dataset schema has been updated successfully');
    } else {
      addErrorToast(`${SCHEMA_UPDATE_FAILED}${outcome.error ?? ''}`);
    }
  };

  const editReason = taskRunning ? 'Disabled because there is a task currently running' : podBusy ? 'Disabled because datasets are connecting' : undefined;
  const features = table?.features ?? [];
  const rows = features.slice((page - 1) * SCHEMA_PAGE, page * SCHEMA_PAGE);
  const typeOf = (feature: SchemaFeature) => edits[feature.featureName]?.semanticType ?? feature.semanticType ?? '';
  const columns: Column<SchemaFeature>[] = [
    { key: 'name', header: 'Feature name', width: '20%', cell: (f) => f.featureName },
    { key: 'description', header: 'Description', width: '40%', cell: (f) => f.description ?? '' },
    { key: 'dtype', header: 'Data type', width: '20%', cell: featureDataType },
    {
      key: 'stype',
      header: 'Feature type',
      width: '20%',
      cell: (f) =>
        editing ? (
          <MuiSelect
            size="small"
            value={typeOf(f)}
            inputProps={{ 'aria-label': `Feature type of ${f.featureName}` }}
            onChange={(event) => setEdits((current) => ({ ...current, [f.featureName]: { ...current[f.featureName], semanticType: String(event.target.value) } }))}
          >
            {SEMANTIC_TYPES.map((type) => (
              <Option key={type} value={type}>
                {capitaliseWords(type)}
              </Option>
            ))}
          </MuiSelect>
        ) : (
          capitaliseWords(f.semanticType ?? '')
        ),
    },
  ];

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2, mt: 2 }} data-testid="schema-tab">
      <Box sx={{ display: 'flex', gap: 3, flexWrap: 'wrap', alignItems: 'center' }}>
        <Labelled label="Status">
          <SchemaStatusLabel document={document} />
        </Labelled>
        <Typography>{summary.fields}</Typography>
        {summary.perType.map((line) => (
          <Typography key={line}>{line}</Typography>
        ))}
        {summary.dataTypes && <Typography>{`Data types: ${summary.dataTypes}`}</Typography>}
        {isOwner && !editing && (
          <>
            <Button variant="outlined" aria-haspopup="menu" onClick={(event) => setMenu(event.currentTarget)}>
              Actions
            </Button>
            <Menu anchorEl={menu} open={!!menu} onClose={() => setMenu(null)}>
              <MenuItem onClick={() => void download()}>Download</MenuItem>
              <Tooltip title={editReason ?? ''}>
                <span>
                  <MenuItem
                    disabled={!!editReason}
                    onClick={() => {
                      setMenu(null);
                      setEditing(true);
                    }}
                  >
                    Edit schema
                  </MenuItem>
                </span>
              </Tooltip>
            </Menu>
          </>
        )}
      </Box>
      {table?.description && <Typography>{table.description}</Typography>}
      {status === 'generationOff' && (
        <Alert variant="info">
          Schema generation is turned off for this dataset. Only the columns required by the datasource are listed, and the list will not grow. Tasks that need a full schema will
          generate one when they run.
        </Alert>
      )}
      {editing && (
        <Alert variant="warning">Making changes to the schema will unlink the dataset from any linked projects. You will need to relink it to run tasks.</Alert>
      )}
      {!isLoading && status !== 'empty' && features.length === 0 ? (
        status === 'generationOff' ? (
          <EmptyView heading="Schema generation is turned off" text="Schema generation is turned off for this dataset. Only the columns required by the datasource are listed, and the list will not grow. Tasks that need a full schema will generate one when they run." />
        ) : (
          <EmptyView heading="Schema is not available" text="This may occur if the dataset contains no usable data." />
        )
      ) : (
        <Table columns={columns} rows={rows} rowKey={(f) => f.featureName} isLoading={isLoading || (status === 'empty' && !features.length)} loadingRows={SCHEMA_PAGE} />
      )}
      {features.length > SCHEMA_PAGE && <Pagination count={Math.ceil(features.length / SCHEMA_PAGE)} page={page} onChange={(_, next) => setPage(next)} />}
      {editing && (
        <Box sx={{ display: 'flex', gap: 1, justifyContent: 'flex-end' }}>
          <Button variant="text" onClick={() => (changed.length ? setConfirmDiscard(true) : setEditing(false))}>
            Cancel
          </Button>
          <Button disabled={!changed.length} onClick={() => setConfirmSave(true)}>
            Save changes
          </Button>
        </Box>
      )}
      <ConfirmationDialog
        open={confirmDiscard}
        heading="Unsaved changes"
        description="There are unsaved changes made to the schema. Are you sure you want to discard these changes?"
        confirmText="Yes, discard changes"
        cancelText="No, keep editing"
        onCancel={() => setConfirmDiscard(false)}
        onConfirm={() => {
          setConfirmDiscard(false);
          setEdits({});
          setEditing(false);
        }}
      />
      <Modal
        open={confirmSave}
        heading="Save schema changes"
        onClose={() => setConfirmSave(false)}
        size="lg"
        footer={
          <>
            <Button variant="text" onClick={() => setConfirmSave(false)}>
              Cancel
            </Button>
            <Button isLoading={saving} loadingText="Updating schema" onClick={() => void saveChanges()}>
              Save
            </Button>
          </>
        }
      >
        <Alert variant="warning">Making changes to the schema will unlink the dataset from any linked projects. You will need to relink it to run tasks.</Alert>
        <Table columns={columns.map((column) => (column.key === 'stype' ? { ...column, cell: (f: SchemaFeature) => capitaliseWords(typeOf(f)) } : column))} rows={changed.slice(0, 8)} rowKey={(f) => f.featureName} />
      </Modal>
    </Box>
  );
}

function EmptyView({ heading, text }: { heading: string; text: string }) {
  return (
    <Box sx={{ textAlign: 'center', p: 4 }}>
      <Typography variant="h4">{heading}</Typography>
      <Typography color="text.secondary">{text}</Typography>
    </Box>
  );
}

// --- info ---------------------------------------------------------------------------------------

function InfoTab({ processing, status }: { processing?: FileProcessingMetadata; status: ReturnType<typeof schemaStatus> }) {
  const texts = SCHEMA_STATUS_TEXTS[status];
  const skipped = skipReasonsTooltip(processing?.skipReasons);
  const rows: [string, ReactNode][] = [
    ['Task-ready files', processing?.totalFilesSuccessfullyProcessed ?? 0],
    ['Files found', processing?.totalFilesFound ?? 0],
    [
      'Files skipped',
      <Tooltip key="skipped" title={skipped.join('\n')}>
        <span tabIndex={0}>{processing?.totalFilesSkipped ?? 0}</span>
      </Tooltip>,
    ],
    [
      'Schema status',
      <Tooltip key="status" title={texts.tooltip}>
        <span tabIndex={0}>{texts.label}</span>
      </Tooltip>,
    ],
    ...Object.entries(processing?.additionalMetrics ?? {}).map(([name, value]): [string, ReactNode] => {
      const line = metricLine(name, value);
      return [line.label, line.value];
    }),
  ];
  return (
    <Box component="dl" sx={{ display: 'grid', gridTemplateColumns: 'max-content 1fr', gap: 1, mt: 2 }} data-testid="info-tab">
      {rows.map(([label, value]) => (
        <Box key={label} sx={{ display: 'contents' }}>
          <Typography component="dt" color="text.secondary">
            {label}
          </Typography>
          <Typography component="dd" sx={{ m: 0 }}>
            {value}
          </Typography>
        </Box>
      ))}
    </Box>
  );
}

// --- projects and activity ----------------------------------------------------------------------

function ProjectsTab({ uname, datasetName }: { uname: string; datasetName: string }) {
  const [page, setPage] = useState(1);
  const list = useApiGet<{ results?: ProjectCard[]; total?: number }>(`${datasetRecordPath(uname, datasetName)}/projects?offset=${(page - 1) * PROJECTS_PAGE}&limit=${PROJECTS_PAGE}`);
  const results = list.data?.results ?? [];
  const total = list.data?.total ?? 0;
  if (list.isLoading) {
    return (
      <Box sx={{ display: 'grid', gap: 2, mt: 2 }}>
        <Skeleton variant="rectangular" height={120} />
        <Skeleton variant="rectangular" height={120} />
      </Box>
    );
  }
  if (!results.length) return <Typography sx={{ mt: 2 }}>There are no projects connected to this dataset.</Typography>;
  return (
    <Box sx={{ display: 'grid', gap: 2, mt: 2 }}>
      {results.map((project) => (
        <Card key={project.id} sx={{ p: 2 }}>
          <Box sx={{ display: 'flex', justifyContent: 'space-between' }}>
            <Typography variant="body2" color="text.secondary">
              {project.organisation?.name ?? (typeof project.owner === 'string' ? project.owner : project.owner?.username)}
            </Typography>
            <Link to={`/projects/${project.id}?showBackLink=true`}>View Project</Link>
          </Box>
          <Typography variant="h4">{project.name}</Typography>
          {project.description && <Typography sx={{ display: '-webkit-box', WebkitLineClamp: 3, WebkitBoxOrient: 'vertical', overflow: 'hidden' }}>{project.description}</Typography>}
          {project.duration && <Typography variant="body2">{`Duration: ${project.duration}`}</Typography>}
          <Box sx={{ display: 'flex', gap: 1 }}>{project.tags?.map((tag) => <Tag key={tag} content={tag} />)}</Box>
        </Card>
      ))}
      {total > PROJECTS_PAGE && <Pagination count={Math.ceil(total / PROJECTS_PAGE)} page={page} onChange={(_, next) => setPage(next)} />}
    </Box>
  );
}

interface ActivityRow {
  id?: string;
  timestamps?: string[];
  createdAt?: string;
  activity?: string;
  projectId?: string;
  projectName?: string;
  status?: string;
}

const STATUS_LOOK: Record<string, 'grey' | 'yellow' | 'green' | 'pink'> = {
  Waiting: 'grey',
  'In progress': 'yellow',
  Complete: 'green',
  'Partially Complete': 'green',
  Rejected: 'pink',
  Failed: 'pink',
  Aborted: 'pink',
  'Timed out': 'pink',
};

function activityTime(value: string | undefined): string {
  const date = value ? new Date(value) : undefined;
  if (!date || !isValid(date)) return '';
  const day = isToday(date) ? 'Today' : isYesterday(date) ? 'Yesterday' : format(date, 'd MMM y');
  return `${day} ${format(date, 'HH:mm')}`;
}

function ActivityTab({ uname, datasetName }: { uname: string; datasetName: string }) {
  const [page, setPage] = useState(1);
  const list = useApiGet<{ results?: ActivityRow[]; total?: number }>({
    url: `${datasetRecordPath(uname, datasetName)}/tasks?offset=${(page - 1) * TASKS_PAGE}&limit=${TASKS_PAGE}`,
    swrOptions: { revalidateOnFocus: false, revalidateOnReconnect: false },
  });
  if (list.error) {
    return (
      <EmptyView heading="Issue loading dataset tasks" text="There's a problem loading dataset tasks. Try refreshing the page." />
    );
  }
  const rows = list.data?.results ?? [];
  if (!list.isLoading && !rows.length) return <Typography sx={{ mt: 2 }}>No dataset tasks found.</Typography>;
  const columns: Column<ActivityRow>[] = [
    { key: 'time', header: 'Time', cell: (row) => activityTime(row.timestamps?.[0] ?? row.createdAt) },
    { key: 'activity', header: 'Activity', cell: (row) => row.activity ?? '' },
    { key: 'project', header: 'Project', cell: (row) => (row.projectId ? <Link to={`/projects/${row.projectId}`}>{row.projectName || row.projectId}</Link> : '') },
    { key: 'status', header: 'Task Status', cell: (row) => (row.status ? <Tag content={row.status} variant={STATUS_LOOK[row.status] ?? 'grey'} /> : '') },
  ];
  const total = list.data?.total ?? 0;
  return (
    <Box sx={{ mt: 2 }}>
      <Table columns={columns} rows={rows} rowKey={(row) => row.id ?? JSON.stringify(row)} isLoading={list.isLoading} loadingRows={TASKS_PAGE} />
      {total > TASKS_PAGE && <Pagination count={Math.ceil(total / TASKS_PAGE)} page={page} onChange={(_, next) => setPage(next)} />}
    </Box>
  );
}

// --- settings -----------------------------------------------------------------------------------

/** The cache file's state line; read on entry and again after a clear. */
function useCacheState(datasetName: string, enabled: boolean) {
  const home = useSWR(enabled ? ['home-dir'] : null, () => homeDir(), { revalidateOnFocus: false });
  const state = useSWR(
    enabled && home.data ? ['dataset-cache-state', home.data, datasetName] : null,
    async () => {
      try {
        const path = cacheFilePath(home.data!, datasetName);
        if (!(await exists(path))) return cacheStateText(false, undefined);
        return cacheStateText(true, (await stat(path)).mtime) ?? null;
      } catch (cause) {
        appLog.error(`Error refreshing cache updated text: ${errorText(cause)}`);
        return null;
      }
    },
    // Read on every entry, however soon after the last one.
    { revalidateOnFocus: false, revalidateOnReconnect: false, revalidateOnMount: true, dedupingInterval: 0 },
  );
  return { text: state.data ?? undefined, refresh: () => state.mutate() };
}

function SettingsTab({ uname, datasetName, data, record, state }: TabProps) {
  const pod = useLocalPod();
  const local = useLocalDatasets();
  const connection = useOrchestratorConnection();
  const taskRunning = useTaskRunning();
  const { addSuccessToast, addInfoToast, addErrorToast } = useToasts();
  const { showErrorLogToast } = useLogReport();
  const { installationUuid } = useApiContext();
  const client = useOrchestratorClient(noTaskRequest);
  const [ownAction, setOwnAction] = useState<'toggle' | 'archive' | 'clear' | 'ehr' | undefined>(undefined);
  const [confirm, setConfirm] = useState<'clear' | 'ehr' | 'archive' | undefined>(undefined);
  const archiveFailure = useRef<string | undefined>(undefined);
  const archivePost = useApiSend({
    url: datasetRecordPath(uname, datasetName),
    method: 'POST',
    onFailure: (error) => {
      archiveFailure.current = error;
    },
  });
  const projects = useApiGet<{ total?: number }>(`${datasetRecordPath(uname, datasetName)}/projects?offset=0&limit=${PROJECTS_PAGE}`);

  const podBusy = !!pod.loadingLocalPodData;
  const otherMachine = isOtherMachine(podBusy || local.podData === null, local.podData, datasetName);
  const baseName = baseDatasetName(local.podData, datasetName);
  const base = useApiGet<DatasetRecord>(baseName ? datasetRecordPath(uname, baseName) : null);
  const derived = enabledDerivedDatasets(local.podData, datasetName);
  const enabled = local.podData?.podUserInputs?.[datasetName]?.enabled !== false;
  const conditions: SettingsConditions = {
    archived: data.archived,
    otherMachine,
    podBusy,
    taskRunning,
    derivedEnabled: derived.length > 0,
    baseDisabled: !!baseName && isLocallyDisabled(local.podData, baseName),
    baseLoading: !!baseName && base.isLoading,
    orchestratorLost: connection.orchestratorDisconnectedAfterMaxRetries,
    state,
  };
  const action = connectionAction(state, enabled);
  const connectionState = connectionButton(conditions, action);
  const cacheButton = clearCacheButton(conditions);
  const ehrButton = ehrRefreshButton(conditions);
  const archiveState = archiveButton(conditions);
  const cache = useCacheState(datasetName, !otherMachine && local.podData !== null);
  const name = record?.podDisplayName || datasetName;

  const ehrReady = !otherMachine && connection.orchestratorReady && !podBusy && local.podData !== null;
  const ehr = useSWR(
    ehrReady ? ['ehr-refresh-status'] : null,
    async () => {
      try {
        const answer = await client.getEhrRefreshStatus();
        if (answer.success === false) throw new Error(answer.error ?? 'Unknown error');
        return answer;
      } catch (cause) {
        appLog.error(`Error fetching EHR refresh status: ${errorText(cause)}`);
        return null;
      }
    },
    { revalidateOnFocus: false, revalidateOnReconnect: false },
  );
  const ehrStatus = ehr.data ?? undefined;
  const fetchEhrStatus = () => ehr.mutate();

  const datasetLink = <Link to={`/${uname}/datasets/${datasetName}`}>{name}</Link>;

  const toggle = async () => {
    if (!action) return;
    const wasOffline = action === 'bringOnline';
    setOwnAction('toggle');
    const ok = await pod
      .toggleLocalDatasetStatus({ datasetName, datasetEnabledValue: wasOffline, datasetLoadingStatus: wasOffline ? 'connecting' : 'disconnecting' })
      .catch(() => false);
    setOwnAction(undefined);
    if (ok) {
      if (wasOffline) addSuccessToast(<>Your dataset {datasetLink} is online. You can now run tasks on this dataset.</>);
      return;
    }
    showErrorLogToast({
      errorMessage: 'Changing dataset status failed',
      installationUuid,
      toastBody: (
        <>
          Your dataset {datasetLink} {wasOffline ? 'has not been restored' : 'has not been taken offline'}.
        </>
      ),
    });
  };

  const clearCache = async () => {
    setConfirm(undefined);
    setOwnAction('clear');
    try {
      const answer = await atLeast(1000, () => client.clearDatasetCache(datasetName));
      if (answer.success) {
        addSuccessToast(
          <>
            Cache cleared for <strong>{datasetName}</strong>.
          </>,
        );
      } else {
        logger.error('Failed to clear dataset cache', { error: answer.error });
        showErrorLogToast({ errorMessage: 'Failed to clear dataset cache.', installationUuid });
      }
    } catch (cause) {
      logger.error('Could not clear dataset cache', undefined, cause);
      addErrorToast('Unexpected error while clearing dataset cache.');
    }
    setOwnAction(undefined);
    await cache.refresh();
  };

  const refreshEhr = async () => {
    setConfirm(undefined);
    setOwnAction('ehr');
    try {
      const answer = await atLeast(1000, () => client.refreshEhrData());
      if (answer.success) {
        addInfoToast(ehrRefreshSuccessText(answer));
      } else {
        logger.error('Failed to request an EHR data refresh', { error: answer.error });
        showErrorLogToast({ errorMessage: 'Failed to request an EHR data refresh.', installationUuid });
      }
    } catch (cause) {
      logger.error('Could not request an EHR data refresh', undefined, cause);
      addErrorToast('Unexpected error while requesting an EHR data refresh.');
    }
    setOwnAction(undefined);
    await fetchEhrStatus();
  };

  const archiveOrRestoreNow = async () => {
    const archive = !data.archived;
    setConfirm(undefined);
    setOwnAction('archive');
    let hubError: string | undefined;
    const outcome = await archiveOrRestore({
      archive,
      otherMachine,
      post: async (body) => {
        archiveFailure.current = undefined;
        await archivePost.sendRequest(undefined, body);
        return archiveFailure.current === undefined ? { ok: true } : { ok: false, error: archiveFailure.current };
      },
      toggle: (args) => pod.toggleLocalDatasetStatus({ datasetName, ...args }),
    }).catch((cause: unknown) => ({ step: 'hub' as const, error: String(cause) }));
    if (outcome.step === 'hub') hubError = outcome.error;
    setOwnAction(undefined);
    if (hubError !== undefined) {
      addErrorToast(`There was an error archiving ${datasetName}.: ${hubError}`);
    } else if (outcome.step === 'pod') {
      showErrorLogToast({ errorMessage: `Something went wrong ${archive ? 'archiving' : 'restoring'} ${name}.`, installationUuid });
    } else {
      addSuccessToast(
        <>
          Your dataset <strong>{name}</strong>
          {archive ? ' has been successfully archived and unlinked from any projects.' : ' has been successfully restored and is ready to link to projects.'}
        </>,
      );
    }
    await Promise.all([data.record.sendRequest(), data.refreshArchiveState(), projects.sendRequest()]);
  };

  const banner = settingsBanner({ loading: pod.loadingLocalPodData, ownActionRunning: ownAction === 'toggle' || ownAction === 'archive', taskRunning });
  const blocked = connectionState.disabled;
  const linkedCount = projects.data?.total ?? 0;
  const settingsLink = (target: string) => `/${uname}/datasets/${target}?showBackLink=true&view=settings`;

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 3, mt: 2 }} data-testid="settings-tab">
      {banner && <Alert variant="loading">{banner}</Alert>}
      {blocked && conditions.baseDisabled && baseName && (
        <Alert variant="info">
          <strong>Base dataset disabled</strong>
          <div>
            {'The base dataset for this dataset: '}
            <Link to={settingsLink(baseName)}>{base.data?.podDisplayName || baseName}</Link>
            {' is disabled. Please enable it before enabling this dataset.'}
          </div>
        </Alert>
      )}
      {blocked && derived.length > 0 && (
        <Alert variant="info">
          <strong>Enabled derived datasets found</strong>
          <div>
            {`This is the base dataset for ${derived.length} filtered dataset${derived.length > 1 ? 's' : ''}: `}
            {derived.map((item, index) => (
              <span key={item.name}>
                {index > 0 && ', '}
                <Link to={settingsLink(item.name)}>{item.displayName}</Link>
              </span>
            ))}
            . To archive this base dataset, please first take the filtered datasets offline or archive it.
          </div>
        </Alert>
      )}
      <Section title="Dataset connection" titleExtra={<DatasetStateBadgeFor state={state} />} text="We recommend keeping this dataset online unless you do not want tasks to run on it">
        <Button
          disabled={connectionState.disabled}
          disabledReason={connectionState.reason}
          isLoading={ownAction === 'toggle'}
          loadingText={action === 'bringOnline' ? 'Bringing online' : 'Taking offline'}
          onClick={() => void toggle()}
        >
          {action === 'takeOffline' ? 'Take offline' : action === 'bringOnline' ? 'Bring online' : SETTINGS_STATE_LABELS[state]}
        </Button>
        {connectionState.reason && <Typography variant="body2">{connectionState.reason}</Typography>}
      </Section>
      <Section
        title={!otherMachine && cache.text ? `Clear cache: ${cache.text}` : 'Clear cache'}
        text="Remove all cached file metadata"
      >
        <Button disabled={cacheButton.disabled} disabledReason={cacheButton.reason} isLoading={ownAction === 'clear'} loadingText="Clearing" onClick={() => setConfirm('clear')}>
          Clear cache
        </Button>
        {cacheButton.reason && <Typography variant="body2">{cacheButton.reason}</Typography>}
      </Section>
      <Section title="Refresh EHR data" text="Fetch EHR data again for every dataset on this machine">
        {!otherMachine && ehrStatusLine(ehrStatus) && <Typography variant="body2">{ehrStatusLine(ehrStatus)}</Typography>}
        <Button disabled={ehrButton.disabled} disabledReason={ehrButton.reason} isLoading={ownAction === 'ehr'} loadingText="Requesting" onClick={() => setConfirm('ehr')}>
          Refresh EHR data
        </Button>
        {ehrButton.reason && <Typography variant="body2">{ehrButton.reason}</Typography>}
      </Section>
      <Section
        title={data.archived ? 'Restore dataset' : 'Archive dataset'}
        text={data.archived ? 'Restore this dataset to link it to projects and run tasks on it.' : 'Archiving this dataset will unlink it from all projects. You can restore this dataset later.'}
      >
        <Button
          actionType={data.archived ? 'primary' : 'danger'}
          disabled={archiveState.disabled}
          disabledReason={archiveState.reason}
          isLoading={ownAction === 'archive'}
          loadingText={data.archived ? 'Restoring dataset' : 'Archiving dataset'}
          onClick={() => (data.archived ? void archiveOrRestoreNow() : setConfirm('archive'))}
        >
          {data.archived ? 'Restore dataset' : 'Archive dataset'}
        </Button>
        {archiveState.reason && <Typography variant="body2">{archiveState.reason}</Typography>}
      </Section>
      <ConfirmationDialog
        open={confirm === 'clear'}
        heading="Clear dataset cache"
        description="Clearing the cache removes all stored file metadata and stats. The next task run on this dataset will need to reprocess all files, which may take longer."
        confirmText="Clear cache"
        onCancel={() => setConfirm(undefined)}
        onConfirm={() => void clearCache()}
      />
      <ConfirmationDialog
        open={confirm === 'ehr'}
        heading="Refresh EHR data"
        description="This refetches EHR data for every patient of every dataset on this machine, not just this one. Existing data stays in use until each patient is refetched. A full rerun of every EHR-linked project will start shortly unless one is already running. At large sites this can take a day or more and make many calls to the clinic's EHR."
        confirmText="Refresh EHR data"
        onCancel={() => setConfirm(undefined)}
        onConfirm={() => void refreshEhr()}
      />
      <ConfirmationDialog
        open={confirm === 'archive'}
        heading="Archive dataset"
        description={
          <>
            {archiveConfirmText(name, linkedCount)}
            <br />
            Are you sure you want to proceed?
          </>
        }
        cancelText="No, cancel"
        confirmText="Yes, archive dataset"
        confirmProps={{ actionType: 'danger' }}
        onCancel={() => setConfirm(undefined)}
        onConfirm={() => void archiveOrRestoreNow()}
      />
    </Box>
  );
}

const SETTINGS_STATE_LABELS: Record<DatasetState, string> = { loading: 'Connecting', offline: 'Offline', online: 'Online', error: 'Error', busy: 'Busy' };

function DatasetStateBadgeFor({ state }: { state: DatasetState }) {
  return <DatasetStateBadge item={{ status: state }} />;
}

function Section({ title, titleExtra, text, children }: { title: string; titleExtra?: ReactNode; text: string; children: ReactNode }) {
  return (
    <Box component="section" aria-label={title} sx={{ display: 'flex', flexDirection: 'column', gap: 1, alignItems: 'flex-start' }}>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
        <Typography variant="h4">{title}</Typography>
        {titleExtra}
      </Box>
      <Typography color="text.secondary">{text}</Typography>
      {children}
    </Box>
  );
}

