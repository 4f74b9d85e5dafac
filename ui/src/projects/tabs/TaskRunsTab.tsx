// The project's Task runs tab: the user's runs and the project's schedules on the left, the
// selected item on the right (header and actions, configuration, results or schedule).
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Accordion, AccordionDetails, AccordionSummary, Box, Skeleton, Typography } from '@mui/material';
import ExpandMore from '@mui/icons-material/ExpandMore';
import { useNavigate, useSearchParams } from 'react-router';
import { failureText, useApiGet } from '../../api/hooks';
import { isHubFailure } from '../../api/request';
import { useSession } from '../../auth/AuthProvider';
import { Alert } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Card } from '../../components/Labels';
import { useConfig } from '../../config/ConfigProvider';
import { OrchestratorSocketEvent, useOrchestratorChannel, useOrchestratorConnection } from '../../orchestrator/connectionContext';
import { useOrchestratorClient } from '../../orchestrator/useOrchestratorClient';
import { relaunch } from '../../plugins/process';
import { useLocalPod } from '../../pods/LocalPodProvider';
import { isDatasetInPodConfig } from '../../pods/datasetStatus';
import { useScheduleReconciler } from '../../schedules/ScheduleReconcilerProvider';
import { ScheduleForm, useScheduleForm } from '../../schedules/ScheduleForm';
import { ScheduleSummaryCard } from '../../schedules/ScheduleSummaryCard';
import { isOutdated } from '../../schedules/reconcile';
import { handleSubmitSchedule } from '../../schedules/submit';
import { useHubCaller } from '../../tasks/hub';
import {
  getLocalStorageTemplateVariablesFromTask,
  IN_PROGRESS_TASK_ID,
  saveLocalTaskRunStorageTemplateVariables,
  type RunParameters,
} from '../../tasks/runParameters';
import { filtersToObject, isFederatedForm, isPlainObject, protocolNameOf, requiresEhr, type DatasetFilter } from '../../tasks/taskDefinition';
import { useTaskRun } from '../../tasks/taskRunContext';
import { fetchTaskRun } from '../../tasks/taskRuns';
import { isEnding } from '../../tasks/taskStatus';
import type { TemplateDefinitions } from '../../tasks/templateVariables';
import { useTaskRunStarter } from '../../tasks/useTaskRunStarter';
import { useFlag, useFlagEnabled } from '../../telemetry/flags';
import { appLog, errorText } from '../../telemetry/logger';
import { useToasts } from '../../toasts/Toasts';
import { projectHref, projectPath } from '../projects';
import { localTaskLink, useLinkedDatasets, useModelsUsed, useProjectAction, useProjectDetails, useTaskDefinitions } from '../useProject';
import { runDisabledReasons, type SelectedDatasetFacts } from '../taskRuns/disabledReasons';
import { ResultsPanel, localEndingStatus } from '../taskRuns/ResultsPanel';
import { CancelControl, RunHeader } from '../taskRuns/RunHeader';
import { StatusIconOf } from '../taskRuns/RunCard';
import { itemKey, NO_TASK, RunsColumn } from '../taskRuns/RunsColumn';
import { datasetIdentifierOf, RunConfiguration } from '../taskRuns/RunConfiguration';
import {
  allowsMultipleDatasets,
  draftSelection,
  needsRunPods,
  selectionAfterLink,
  shownDatasets as shownDatasetsOf,
  type CardDataset,
  type RunPodsAnswer,
} from '../taskRuns/config/datasetChoice';
import { LinkDatasetDialog } from '../datasetsTab/LinkDatasetDialog';
import { useCompatibilityCheck } from '../datasetsTab/useCompatibilityCheck';
import type { TaskDefinitionEntry } from '../../orchestrator/client';
import { differsFromDefaults, isTaskConfigured, itemValues } from '../taskRuns/config/values';
import { startingFilters, taskFiltersOf } from '../taskRuns/config/filters';
import { cancelRun, deleteSchedule, runDraft, START_FAILED_PREFIX } from '../taskRuns/runActions';
import {
  DRAFT_ID,
  DRAFT_ITEM,
  IN_PROGRESS_ITEM,
  initialSelection,
  itemId,
  pollFinishedRun,
  runName,
  selectionOnSwitch,
  selectionView,
  type HubRun,
  type ProjectSchedule,
  type RunItem,
  type RunsList,
} from '../taskRuns/runs';
import { useProjectLimits } from '../usage/useProjectLimits';
import { NOTHING_READ, useProjectSchedules, type RunsControl, type RunsOverview } from '../taskRuns/useTaskRunsData';
import type { ProjectTabProps } from './tabProps';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const noTaskRequest = () => undefined;

function Section({ title, expanded, onToggle, after, children, testId }: { title: string; expanded: boolean; onToggle: () => void; after?: ReactNode; children: ReactNode; testId: string }) {
  return (
    <Accordion expanded={expanded} onChange={onToggle} disableGutters data-testid={testId}>
      <AccordionSummary expandIcon={<ExpandMore />}>
        <Typography component="h4" variant="h6" sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          {title}
          {after}
        </Typography>
      </AccordionSummary>
      <AccordionDetails>{expanded ? children : null}</AccordionDetails>
    </Accordion>
  );
}

function EmptyCard({ text, disabled, disabledReason, onNew }: { text: string; disabled: boolean; disabledReason?: string; onNew: () => void }) {
  return (
    <Card sx={{ textAlign: 'center', py: 6 }} data-testid="task-runs-empty">
      <Typography sx={{ mb: 2 }}>{text}</Typography>
      <Button disabled={disabled} disabledReason={disabledReason} onClick={onNew}>
        New task run
      </Button>
    </Card>
  );
}

function ErrorCard() {
  const { settings } = useConfig();
  return (
    <Card variant="warning" sx={{ textAlign: 'center', py: 6 }} data-testid="task-runs-error">
      <Typography sx={{ mb: 2 }}>{`Try restarting the desktop app. If this problem persists, please contact ${settings.supportEmail}`}</Typography>
      <Button onClick={() => void relaunch().catch((error: unknown) => appLog.error(`Could not restart the app: ${errorText(error)}`))}>Restart app</Button>
    </Card>
  );
}

const englishList = (names: string[]) => (names.length <= 1 ? (names[0] ?? '') : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`);

export default function TaskRunsTab({ projectId }: ProjectTabProps) {
  const session = useSession();
  const username = session.username ?? '';
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const details = useProjectDetails(projectId);
  const project = details.projectDetails;
  const definitions = useTaskDefinitions(projectId, localTaskLink);
  const taskDetails = definitions.taskDetails;
  const definition = taskDetails?.definition;
  const template = (isPlainObject(definition?.template) ? definition.template : isPlainObject((definition?.task as Record<string, unknown> | undefined)?.template) ? (definition!.task as Record<string, unknown>).template : undefined) as
    | TemplateDefinitions
    | undefined;
  const linked = useLinkedDatasets(projectId, 100);
  const models = useModelsUsed(projectId, taskDetails?.referencedModels);
  const usage = useProjectLimits(projectId);
  // The runs list reads the runs; the tab keeps only their first page and the read's answer.
  const [runsOverview, setRunsOverview] = useState<RunsOverview>(NOTHING_READ);
  const runs = runsOverview.firstPage;
  const runsControl = useRef<RunsControl | null>(null);
  const scheduleData = useProjectSchedules(projectId);
  const { schedules, refetchSchedules } = scheduleData;
  const reconciler = useScheduleReconciler();
  const taskRun = useTaskRun();
  const { taskStatus, taskId: liveTaskId } = taskRun;
  const connection = useOrchestratorConnection();
  const localPod = useLocalPod();
  const starter = useTaskRunStarter();
  const hub = useHubCaller();
  const client = useOrchestratorClient(noTaskRequest);
  const { addErrorToast, addSuccessToast } = useToasts();
  const enableCancellingTasks = useFlagEnabled('enableCancellingTasks');
  const cancelTaskButtonConfig = useFlag<string>('cancelTaskButtonConfig');
  const enableV9OnDemandTaskRuns = useFlagEnabled('enableV9OnDemandTaskRuns');
  const enablePersistTaskRunMetadata = useFlagEnabled('enablePersistTaskRunMetadata');

  const [selected, setSelected] = useState<RunItem | undefined>();
  const [list, setList] = useState<RunsList>('runs');
  const [sections, setSections] = useState({ configuration: false, results: false, schedule: false });
  const [draftShown, setDraftShown] = useState(false);
  const [typedName, setTypedName] = useState('');
  // The draft's dataset choice in this visit (none until the user chooses).
  const [datasetChoice, setDatasetChoice] = useState<string[] | undefined>();
  const [linkDialogOpen, setLinkDialogOpen] = useState(false);
  const [edits, setEdits] = useState<Record<string, unknown>>({});
  // This visit's change of the selected item's filters (the draft, or a schedule being edited).
  const [filterEdits, setFilterEdits] = useState<DatasetFilter[] | undefined>();
  const [initialDone, setInitialDone] = useState(false);
  const [recordsVersion, setRecordsVersion] = useState(0);
  const [submitting, setSubmitting] = useState(false);

  // Records are read as rows show: the list asks only for its visible ones.
  const readRecord = useCallback(
    (taskId: string): RunParameters | undefined => (username ? getLocalStorageTemplateVariablesFromTask({ username, projectId, taskId }) : undefined),
    // A write changes the records.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [username, projectId, recordsVersion],
  );
  const draftRecord = useMemo(() => readRecord(DRAFT_ID), [readRecord]);
  const inProgressRecord = useMemo(() => readRecord(IN_PROGRESS_TASK_ID), [readRecord]);
  const saveRecord = useCallback(
    (taskId: string, record: { taskName?: string; templateVariables?: Record<string, unknown>; podIdentifiers?: string[]; scheduleId?: string; datasetFilters?: Record<string, unknown> }) => {
      if (!username) return;
      saveLocalTaskRunStorageTemplateVariables({ username, projectId, taskId, ...record });
      setRecordsVersion((v) => v + 1);
    },
    [username, projectId],
  );

  const runningHere = (taskStatus.status === 'running' || taskStatus.status === 'cancelling') && taskStatus.projectId === projectId;
  const runningElsewhere = taskStatus.status === 'running' && !!taskStatus.projectId && taskStatus.projectId !== projectId;
  const hasTask = !!taskDetails;
  const archived = details.isArchived;
  const missing = useMemo(() => new Set(reconciler.missingSchedules), [reconciler.missingSchedules]);
  const now = new Date();

  const select = useCallback(
    (item: RunItem | undefined) => {
      setSelected(item);
      setEdits({});
      setFilterEdits(undefined);
      if (!item) return;
      const view = selectionView(item);
      setList(view.list);
      setSections({ configuration: view.configurationExpanded, results: view.resultsExpanded, schedule: view.scheduleExpanded });
      if (item.kind === 'draft') setDraftShown(true);
    },
    [],
  );

  // The one-time initial selection, made once the first read of the runs has answered.
  const startDraftAsked = params.get('startDraft') === 'true';
  if (!initialDone && runsOverview.read && username) {
    setInitialDone(true);
    select(initialSelection({ startDraft: startDraftAsked, draftRecord, inProgressRecord, runningHere, selectedTaskRun: params.get('selectedTaskRun'), runs }));
  }
  useEffect(() => {
    if (!initialDone || !startDraftAsked) return;
    setParams(
      (current) => {
        current.set('startDraft', 'false');
        return current;
      },
      { replace: true },
    );
  }, [initialDone, startDraftAsked, setParams]);

  // The draft's datasets: this visit's choice, else those of its record, else the first linked one.
  const linkedDatasets = linked.linkedDatasets as CardDataset[];
  const multipleDatasets = allowsMultipleDatasets(definition);
  const draftDatasets = useMemo(
    () => draftSelection({ linked: linkedDatasets, recordIdentifiers: draftRecord?.podIdentifiers, choice: datasetChoice, multiple: multipleDatasets }),
    [linkedDatasets, draftRecord, datasetChoice, multipleDatasets],
  );

  // The draft's values: the record's, then this visit's changes, else the defaults.
  const draftEdits = selected?.kind === 'draft' ? edits : undefined;
  const values = useMemo(
    () => itemValues(template, DRAFT_ITEM, { record: draftRecord, edits: draftEdits, enablePersistTaskRunMetadata }).values,
    [template, draftRecord, draftEdits, enablePersistTaskRunMetadata],
  );

  // A failed start: its error as a toast.
  const startError = starter.error;
  const shownStartError = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (startError === shownStartError.current) return;
    shownStartError.current = startError;
    if (startError) addErrorToast(`${START_FAILED_PREFIX}${startError}`);
  }, [startError, addErrorToast]);

  // After a run here finished: ask the hub for it, then read the runs again and select it.
  const handledEnding = useRef<string | undefined>(undefined);
  const latestStatus = useRef(taskStatus.status);
  useEffect(() => {
    latestStatus.current = taskStatus.status;
  }, [taskStatus.status]);
  // Whether the orchestrator reported the run ended since the cancel was asked (its answer to the
  // cancel can come after that report).
  const endedSinceCancel = useRef(false);
  const channel = useOrchestratorChannel();
  useEffect(
    () =>
      channel.addListener(OrchestratorSocketEvent.Modeller, (event: unknown) => {
        if (isPlainObject(event) && event.in_progress === false) endedSinceCancel.current = true;
      }),
    [channel],
  );
  // The after-finish reads outlive a render but not the tab: once it is gone they stop.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    const endedHere = isEnding(taskStatus.status) && taskStatus.projectId === projectId;
    const taskId = taskStatus.taskId ?? liveTaskId;
    if (!endedHere || !taskId) return;
    const key = `${taskId}:${taskStatus.status}`;
    if (handledEnding.current === key) return;
    handledEnding.current = key;
    void (async () => {
      // Its waits never end either: the hub is not asked again for a tab that is gone.
      const whileMounted = (ms: number) => (mounted.current ? sleep(ms) : new Promise<void>(() => undefined));
      await pollFinishedRun(() => fetchTaskRun(hub, projectId, taskId), whileMounted);
      if (!mounted.current) return;
      const fresh = (await runsControl.current?.refetchTaskRuns().catch(() => [] as HubRun[])) ?? [];
      if (!mounted.current) return;
      const finished = fresh.find((run) => run.id === taskId) ?? fresh[0];
      if (finished) select({ kind: 'run', run: finished });
      void usage.fetchUsageLimitData().catch(() => undefined);
      void linked.fetchLinkedDatasets().catch(() => undefined);
    })();
  }, [taskStatus.status, taskStatus.projectId, taskStatus.taskId, liveTaskId, projectId, hub, select, usage, linked]);

  // The datasets shown for the selection.
  const selectedRun = selected?.kind === 'run' ? selected.run : undefined;
  // Read once per run: not again on focus, on reconnection or when stale.
  const runPods = useApiGet<RunPodsAnswer>({
    url: needsRunPods(selectedRun) ? `${projectPath(projectId)}/tasks/${encodeURIComponent(selectedRun.id)}/pods` : null,
    swrOptions: { revalidateOnFocus: false, revalidateOnReconnect: false, revalidateIfStale: false },
  });
  const shownDatasets = useMemo(
    () => shownDatasetsOf({ item: selected, linked: linkedDatasets, draftSelection: draftDatasets, inProgressIdentifiers: inProgressRecord?.podIdentifiers, runPods: runPods.data }),
    [selected, linkedDatasets, draftDatasets, inProgressRecord, runPods.data],
  );

  // The draft's choice; a saved draft keeps it in its record too.
  const chooseDatasets = (identifiers: string[]) => {
    setDatasetChoice(identifiers);
    if (draftRecord?.name || draftRecord?.templateVariables) saveRecord(DRAFT_ID, { taskName: draftRecord.name, templateVariables: draftRecord.templateVariables, podIdentifiers: identifiers, datasetFilters: draftRecord.datasetFilters });
  };

  // Unlinking a dataset of the user's, then reading the linked datasets again.
  const unlink = useProjectAction('unlinkDataset', projectId);
  const unlinkDataset = (dataset: CardDataset) =>
    void (async () => {
      await unlink.run(dataset.name);
      await linked.fetchLinkedDatasets();
    })();
  // A dataset linked through the dialog is selected once it is in the linked list.
  const checkCompatibility = useCompatibilityCheck(projectId, definitions.taskDefinitions as TaskDefinitionEntry[] | undefined);
  const ownLinkedNames = useMemo(() => linkedDatasets.filter((d) => d.podOwner === username).map((d) => d.name), [linkedDatasets, username]);
  const onDatasetLinked = async (name: string) => {
    const answer = (await linked.fetchLinkedDatasets()) as { results?: CardDataset[] } | undefined;
    const next = selectionAfterLink({ name, username, linked: answer?.results ?? linkedDatasets, selection: draftDatasets, multiple: multipleDatasets });
    if (next) setDatasetChoice(next);
  };

  // The values and filters shown for the selection: its own (a run's kept metadata when runs keep
  // it, else its local record), with this visit's changes over them.
  const selectionRecord = useMemo(
    () => (selected?.kind === 'draft' ? draftRecord : selected?.kind === 'inProgress' ? inProgressRecord : selected?.kind === 'run' ? readRecord(selected.run.id) : undefined),
    [selected, draftRecord, inProgressRecord, readRecord],
  );
  const shownItemValues = useMemo(() => {
    if (!selected) return {};
    if (selected.kind === 'draft') return values;
    return itemValues(template, selected, { record: selectionRecord, edits: selected.kind === 'schedule' ? edits : undefined, enablePersistTaskRunMetadata }).values;
  }, [selected, values, template, selectionRecord, edits, enablePersistTaskRunMetadata]);
  const startFilters = useMemo(
    () => (selected ? startingFilters(selected, { template, record: selectionRecord, enablePersistTaskRunMetadata }) : []),
    [selected, template, selectionRecord, enablePersistTaskRunMetadata],
  );
  const datasetFilters = filterEdits ?? startFilters;

  // The schedule form follows the selected item.
  const selectedSchedule = selected?.kind === 'schedule' ? selected.schedule : undefined;
  const scheduleForm = useScheduleForm(selected ? itemId(selected) : undefined, selectedSchedule);
  const editable = selected?.kind === 'draft' || (selected?.kind === 'schedule' && scheduleForm.isEditingSchedule);
  // An edit of a schedule that ended (saved or left) shows the schedule's own values again.
  const editsKey = `${selected ? itemId(selected) : ''}:${String(editable)}`;
  const [editsOf, setEditsOf] = useState(editsKey);
  if (editsOf !== editsKey) {
    setEditsOf(editsKey);
    setEdits({});
    setFilterEdits(undefined);
  }

  // Why the draft may not run.
  const selectedFacts: SelectedDatasetFacts[] = shownDatasets.map((shown) => {
    const dataset = linkedDatasets.find((d) => datasetIdentifierOf(d) === shown.identifier);
    const own = dataset?.podOwner === username && isDatasetInPodConfig(localPod.localPod.podData, dataset?.name ?? '');
    return {
      ownerUsername: shown.ownerUsername,
      localStatus: own ? localPod.datasetStatus(dataset!.name) : dataset?.isOnline === false ? 'offline' : 'online',
      isEhrConnected: dataset?.isEhrConnected,
      isDatasourceHealthy: dataset?.isDatasourceHealthy,
    };
  });
  const disabled = runDisabledReasons({
    orchestratorDisconnectedAfterMaxRetries: connection.orchestratorDisconnectedAfterMaxRetries,
    linkedDatasetsCount: linkedDatasets.length,
    taskConfigured: isTaskConfigured(template, shownItemValues),
    selectedDatasets: selectedFacts,
    username,
    role: project?.role,
    rolesCanRunTasks: project?.metadata?.rolesCanRunTasks,
    rolesCanRunTasksOnOwnPods: project?.metadata?.rolesCanRunTasksOnOwnPods,
    modelsUsageApprovalPending: models.modelsUsageApprovalPending,
    archived,
    isDraft: selected?.kind === 'draft',
    podDataLoading: localPod.loadingLocalPodData !== undefined,
    localTaskRunning: taskStatus.status === 'running',
    hasRemainingModelInferenceUsage: usage.hasRemainingModelInferenceUsage,
    federatedForm: isFederatedForm(definition),
    enableV9OnDemandTaskRuns,
    requiresEhr: requiresEhr(definition),
  }).getState();

  // The draft's values and filters are written to its record whenever one differs from the template's.
  const saveDraft = (nextValues: Record<string, unknown>, nextFilters: DatasetFilter[]) => {
    const filtersChanged = JSON.stringify(filtersToObject(nextFilters)) !== JSON.stringify(filtersToObject(taskFiltersOf(template)?.defaults));
    if (!differsFromDefaults(template, nextValues) && !filtersChanged) return;
    saveRecord(DRAFT_ID, { taskName: typedName || draftRecord?.name, templateVariables: nextValues, podIdentifiers: draftDatasets, datasetFilters: filtersToObject(nextFilters) });
  };
  const changeValues = (change: Record<string, unknown>) => {
    if (!editable) return;
    setEdits((current) => ({ ...current, ...change }));
    if (selected?.kind === 'draft') saveDraft({ ...values, ...change }, datasetFilters);
  };
  const changeFilters = (filters: DatasetFilter[]) => {
    if (!editable) return;
    setFilterEdits(filters);
    if (selected?.kind === 'draft') saveDraft(values, filters);
  };

  const draftName = runName({ typedName, recordName: draftRecord?.name });
  const itemName = useMemo(() => namesOf(draftName, inProgressRecord, readRecord), [draftName, inProgressRecord, readRecord]);

  const onRun = () => {
    const name = draftName;
    void runDraft(
      { projectId, projectName: project?.name, name, templateVariables: values, podIdentifiers: draftDatasets, datasetFilters },
      {
        saveInProgressRecord: (record) =>
          saveRecord(IN_PROGRESS_TASK_ID, { taskName: record.name, templateVariables: record.templateVariables, podIdentifiers: record.podIdentifiers, datasetFilters: filtersToObject(datasetFilters) }),
        clearDraftRecord: () => saveRecord(DRAFT_ID, { taskName: '', templateVariables: undefined, podIdentifiers: undefined }),
        selectInProgress: () => select(IN_PROGRESS_ITEM),
        resetTaskEvents: taskRun.resetTaskEvents,
        startTask: (args) => starter.startTask({ ...args, taskDefinitions: { results: (definitions.taskDefinitions ?? []) as never } }),
        hideDraft: () => setDraftShown(false),
        forgetTypedName: () => setTypedName(''),
        selectDraft: () => select(DRAFT_ITEM),
      },
    );
  };

  const submitSchedule = async () => {
    setSubmitting(true);
    try {
      const outcome = await handleSubmitSchedule(
        {
          projectId,
          form: scheduleForm.form,
          existing: selectedSchedule,
          draftName: typedName || draftRecord?.name,
          selectedIdentifiers: selected?.kind === 'draft' ? draftDatasets : [],
          templateVariables: selected?.kind === 'draft' ? values : shownItemValues,
          datasetFilters,
        },
        {
          getInstallationUuid: () => client.getInstallationUuid(),
          send: async (method, path, body) => {
            const answer = await hub<{ id?: string }>(method, path, body);
            return answer.ok && !isHubFailure(answer.data) ? { ok: true, data: answer.data } : { ok: false, error: failureText(answer.status, answer.data, 'json') };
          },
          removeScheduledJob: reconciler.removeScheduledJob,
          reconcile: reconciler.fetchScheduledRunsToReconcile,
          showSuccess: (text) => void addSuccessToast(text),
          showError: (text) => void addErrorToast(text),
          logError: (line) => appLog.error(line),
        },
      );
      if ('errors' in outcome) {
        scheduleForm.setErrors(outcome.errors);
        return;
      }
      if (outcome.failed) return;
      scheduleForm.setIsEditingSchedule(false);
      const fresh = await refetchSchedules();
      if (selected?.kind === 'draft') {
        setDraftShown(false);
        saveRecord(DRAFT_ID, { taskName: '', templateVariables: undefined, podIdentifiers: undefined });
        setTypedName('');
      }
      const first = fresh[0];
      select(first ? { kind: 'schedule', schedule: first } : undefined);
    } finally {
      setSubmitting(false);
    }
  };

  const onDelete = (scheduleId: string) =>
    deleteSchedule(scheduleId, {
      sendDelete: async (id) => {
        const answer = await hub('DELETE', `${projectPath(projectId)}/schedules/${encodeURIComponent(id)}`);
        return { ok: answer.ok && !isHubFailure(answer.data), answered: true };
      },
      reconcile: reconciler.fetchScheduledRunsToReconcile,
      clearSelection: () => setSelected(undefined),
      refetchSchedules,
      selectFirstSchedule: (left) => {
        const first = (left as ProjectSchedule[])[0];
        if (first) select({ kind: 'schedule', schedule: first });
        else setList('schedules');
      },
      showError: (text) => void addErrorToast(text),
    });

  const newDraft = useCallback(() => select(DRAFT_ITEM), [select]);
  const newDisabled = !hasTask || archived;
  const loading = !initialDone;
  const showInProgressCard = selected?.kind === 'inProgress' || runningHere;
  const inProgressItemStatus = localEndingStatus(taskStatus.status);

  const switchList = useCallback(
    (next: RunsList) => {
      setList(next);
      select(selectionOnSwitch(next, { draftShown, runs, schedules }));
      if (next === 'schedules' && schedules.length === 0) setSelected(undefined);
    },
    [select, draftShown, runs, schedules],
  );

  // A finished or in-progress run's record (the draft's is not shown as one).
  const selectedRecord = selected?.kind === 'draft' ? undefined : selectionRecord;
  // The schedule a scheduled run came from.
  const viewRecordSchedule = () => {
    const schedule = schedules.find((s) => s.id === selectedRecord?.scheduleId);
    if (schedule) select({ kind: 'schedule', schedule });
  };
  const ownerName = project?.metadata?.projectOwner;
  const modelOwners = (models.modelsOwnerNamesWithApprovalPending ?? []).filter(Boolean);

  return (
    <Box sx={{ display: 'flex', gap: 2, alignItems: 'flex-start' }} data-testid="tab-body-task-runs">
      <RunsColumn
        projectId={projectId}
        onRunsChange={setRunsOverview}
        control={runsControl}
        list={list}
        onSwitchList={switchList}
        hasTask={hasTask}
        archived={archived}
        onNew={newDraft}
        draftShown={draftShown}
        inProgressShown={showInProgressCard}
        loading={loading}
        selectedKey={selected ? itemKey(selected) : undefined}
        onSelect={select}
        nameOf={itemName}
        schedules={schedules}
        schedulesTotal={scheduleData.schedulesTotal}
        schedulesLoading={scheduleData.schedulesLoading}
        missing={missing}
        usage={usage.modelInferenceUsage}
        projectOwner={project?.metadata?.projectOwner}
      />

      <Box component="section" aria-label="Selected task run" sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 2 }}>
        {(selected || loading) && (
          <RunHeader
            loading={loading}
            item={selected}
            name={selected ? itemName(selected) : ''}
            status={selectedRun?.status}
            missingLocally={!!selectedSchedule && missing.has(selectedSchedule.id)}
            outdated={!!selectedSchedule && isOutdated(selectedSchedule, now)}
            scheduleId={selectedRecord?.scheduleId}
            onViewSchedule={viewRecordSchedule}
            runNow={scheduleForm.form.schedulingOption === 'run-now'}
            runDisabled={disabled.runTaskDisabled}
            runDisabledReason={disabled.runTaskDisabledReason}
            scheduleDisabled={disabled.scheduleRunDisabled}
            scheduleDisabledReason={disabled.scheduleRunDisabledReason}
            starting={starter.loading}
            onRun={onRun}
            onSchedule={() => void submitSchedule()}
            cancel={
              <CancelControl
                enabled={enableCancellingTasks}
                red={cancelTaskButtonConfig === 'red'}
                taskIdKnown={!!liveTaskId}
                localStatus={taskStatus.status}
                onConfirm={() => {
                  endedSinceCancel.current = false;
                  return cancelRun(liveTaskId, {
                    cancel: () => client.cancelTaskRun(),
                    // The run can end before the orchestrator's answer arrives: an ended run stays ended.
                    markCancelling: (taskId) => {
                      if (!endedSinceCancel.current && !isEnding(latestStatus.current)) taskRun.dispatchTaskStatus({ taskId, task_cancelling: true });
                    },
                    showError: (text) => void addErrorToast(text),
                  });
                }}
              />
            }
            scheduleEdited={scheduleForm.isEditingSchedule}
            submittingSchedule={submitting}
            onUpdateSchedule={() => void submitSchedule()}
            onDeleteSchedule={() => (selectedSchedule ? onDelete(selectedSchedule.id) : Promise.resolve())}
            onRename={(name) => {
              setTypedName(name);
              saveRecord(DRAFT_ID, { taskName: name, templateVariables: values, podIdentifiers: draftDatasets, datasetFilters: filtersToObject(datasetFilters) });
            }}
          />
        )}

        {list === 'runs' && draftShown && selected?.kind === 'draft' && models.modelsUsageApprovalPending && (
          <Box data-testid="model-usage-pending-alert">
            <Alert variant="warning">
              {`Running this task is disabled because one or more models required for this task are pending usage approval or declined. Please contact the ${modelOwners.length === 1 ? 'modeller' : 'modellers'} ${englishList(modelOwners)}.`}
            </Alert>
          </Box>
        )}
        {list === 'runs' && draftShown && selected?.kind === 'draft' && !models.modelsUsageApprovalPending && runningElsewhere && (
          <Box data-testid="task-running-alert">
            <Alert variant="warning">
              Running this task is currently disabled because there is a task running for{' '}
              <Button variant="text" size="sm" noPadding onClick={() => void navigate(projectHref(taskStatus.projectId!))}>
                another project
              </Button>
            </Alert>
          </Box>
        )}

        {(selected || loading) &&
          (loading && !selected ? (
            <Skeleton variant="rounded" height={160} />
          ) : (
            selected && (
              <>
                <Section title="Task configuration" testId="task-configuration-section" expanded={sections.configuration} onToggle={() => setSections((s) => ({ ...s, configuration: !s.configuration }))}>
                  <RunConfiguration
                    projectId={projectId}
                    item={selected}
                    editable={editable}
                    archived={archived}
                    loading={false}
                    linkedDatasets={linkedDatasets}
                    linkedDatasetsLoading={linked.linkedDatasetsLoading}
                    shownDatasets={shownDatasets}
                    runPodsLoading={runPods.isLoading}
                    selectedDatasetIdentifiers={selected.kind === 'draft' ? draftDatasets : shownDatasets.map((d) => d.identifier)}
                    onSelectedDatasetsChange={chooseDatasets}
                    multipleDatasets={multipleDatasets}
                    requiresEhr={requiresEhr(definition)}
                    onUnlinkDataset={unlinkDataset}
                    onLinkDataset={() => setLinkDialogOpen(true)}
                    summary={{
                      name: taskDetails?.name,
                      version: taskDetails?.version,
                      description: taskDetails?.description,
                      link: taskDetails?.link,
                      models: models.modelsUsed,
                      externalModels: taskDetails?.fixedModels,
                      task: definition,
                      username,
                      role: project?.role,
                      projectId,
                      sampleDatasetUrl: taskDetails?.sampleDatasetDownloadUrl,
                      isLoading: definitions.tasksLoading,
                    }}
                    template={template}
                    templateVariables={shownItemValues}
                    onTemplateVariablesChange={changeValues}
                    datasetFilters={datasetFilters}
                    onDatasetFiltersChange={changeFilters}
                    scheduleStep={
                      selected.kind === 'draft' || selected.kind === 'schedule' ? (
                        <ScheduleForm control={scheduleForm} editable={editable} />
                      ) : selectedRecord?.scheduleId ? (
                        <Typography>
                          {`This is a scheduled run that ran on ${itemCreatedText(selectedRecord.createdAt)}`}{' '}
                          <Button
                            variant="text"
                            size="sm"
                            onClick={viewRecordSchedule}
                          >
                            View schedule
                          </Button>
                        </Typography>
                      ) : undefined
                    }
                  />
                </Section>
                {list === 'runs' && selected.kind !== 'draft' && (
                  <Section
                    title="Results"
                    testId="results-section"
                    expanded={sections.results}
                    onToggle={() => setSections((s) => ({ ...s, results: !s.results }))}
                    after={selected.kind === 'run' ? <StatusIconOf status={selected.run.status} /> : undefined}
                  >
                    <ResultsPanel
                      projectId={projectId}
                      inProgress={selected.kind === 'inProgress'}
                      status={selected.kind === 'run' ? selected.run.status : inProgressItemStatus}
                      taskId={selected.kind === 'run' ? selected.run.id : liveTaskId}
                      createdAt={selected.kind === 'run' ? (selected.run.created_at ?? selected.run.firstTimestamp) : inProgressRecord?.createdAt}
                      recordResults={typeof selectedRecord?.results === 'string' ? selectedRecord.results : undefined}
                      startedBy={selected.kind === 'inProgress' && taskStatus.remoteModeller && taskStatus.modellerUsername && taskStatus.modellerUsername !== username ? taskStatus.modellerUsername : undefined}
                      ownerName={ownerName}
                      projectName={project?.name}
                      protocolName={protocolNameOf(definition)}
                      onRunsList
                    />
                  </Section>
                )}
                {list === 'schedules' && selectedSchedule && (
                  <Section title="Schedule" testId="schedule-section" expanded={sections.schedule} onToggle={() => setSections((s) => ({ ...s, schedule: !s.schedule }))}>
                    <ScheduleSummaryCard
                      schedule={selectedSchedule}
                      missingLocally={missing.has(selectedSchedule.id)}
                      onEdit={() => {
                        scheduleForm.setIsEditingSchedule(true);
                        setSections((s) => ({ ...s, configuration: true }));
                      }}
                    />
                  </Section>
                )}
              </>
            )
          ))}

        <LinkDatasetDialog
          open={linkDialogOpen}
          onClose={() => setLinkDialogOpen(false)}
          projectId={projectId}
          taskDetails={taskDetails}
          linkedDatasetNames={ownLinkedNames}
          checkCompatibility={checkCompatibility}
          onLinked={onDatasetLinked}
        />
        {!loading && !selected && list === 'runs' && (runsOverview.error ? <ErrorCard /> : runs.length === 0 && <EmptyCard text="Create a new task run to run the project's task" disabled={newDisabled} disabledReason={!hasTask ? NO_TASK : undefined} onNew={newDraft} />)}
        {!loading && !selected && list === 'schedules' && (scheduleData.schedulesError ? <ErrorCard /> : schedules.length === 0 && <EmptyCard text="Create a new task run to schedule the task" disabled={newDisabled} disabledReason={!hasTask ? NO_TASK : undefined} onNew={newDraft} />)}
      </Box>
    </Box>
  );
}

/** The name each item shows: the draft's as given, the others from their item and local record. */
function namesOf(draftName: string, inProgressRecord: RunParameters | undefined, readRecord: (taskId: string) => RunParameters | undefined) {
  return (item: RunItem): string => {
    if (item.kind === 'draft') return draftName;
    if (item.kind === 'inProgress') return runName({ recordName: inProgressRecord?.name, createdAt: inProgressRecord?.createdAt });
    if (item.kind === 'schedule') return runName({ itemName: item.schedule.name, createdAt: item.schedule.created_at });
    return runName({ itemName: item.run.name, recordName: readRecord(item.run.id)?.name, createdAt: item.run.created_at ?? item.run.firstTimestamp });
  };
}

function itemCreatedText(createdAt: string | undefined): string {
  const name = runName({ createdAt });
  return name.slice('Run '.length);
}
