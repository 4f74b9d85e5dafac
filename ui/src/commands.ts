// The program's own commands: their names, arguments and answers.

export interface ProxyConfig {
  proxyUsername: string | null;
  proxyPassword: string | null;
  proxyUrl: string | null;
  noProxy: string | null;
}

export interface Hardware {
  gpuCount: number;
  gpus: { name: string; memory: { total: number; used: number; free: number } }[];
}

export type SupervisorState =
  | { status: 'unmanaged' }
  | { status: 'starting' }
  | { status: 'running'; pid: number }
  | { status: 'relaunching'; attempt: number; inSecs: number; reason: string }
  | { status: 'stopped'; attempts: number; relaunchEnabled: boolean }
  | { status: 'shuttingDown' };

export interface ExitReport {
  pid: number;
  exitCode: number | null;
  signal: string | null;
  uptimeSecs: number;
  causedBy: string | null;
  description: string;
}

export interface SupervisorEvent {
  state: SupervisorState;
  attempts: number;
  lastExit: ExitReport | null;
}

export interface KeyEvent {
  action: 'trust_orchestrator' | 'create_key';
  outcome: string;
  reason: string | null;
}

export type TextMap = Record<string, string>;

interface ScheduledTask {
  projectId: string;
  templateVariables: string;
  podIdentifiers: string;
  taskName: string;
  scheduleId: string;
  taskDefinition: string;
  datasetFilters: string;
}

type None = Record<never, never>;

export interface Commands {
  show_window: { args: None; result: null };
  start_local_oauth_server: { args: { redirectPath?: string | null }; result: number };
  stop_local_oauth_server: { args: None; result: null };
  get_smart_backend_key_pairs: { args: None; result: Record<string, unknown> | null };
  store_smart_backend_key_pairs: { args: { keys: Record<string, unknown> }; result: null };
  schedule_ehr_token_refresh: { args: { token: Record<string, unknown> }; result: string };
  cancel_ehr_token_refresh: { args: None; result: null };
  set_proxy_config: { args: { proxyUrl: string; proxyUsername: string; proxyPassword: string }; result: null };
  get_proxy_config: { args: None; result: ProxyConfig };
  get_gpu_data: { args: None; result: Hardware };
  add_recurring_job_to_schedule: {
    args: ScheduledTask & { cron: string; executeFromDate?: string | null; executeUntilDate?: string | null };
    result: string;
  };
  add_single_run_job_to_schedule: { args: ScheduledTask & { executeAtDate: string }; result: string };
  remove_job_from_schedule: { args: { scheduledJobId: string; reason: string }; result: string };
  check_when_job_next_runs: { args: { scheduledJobId: string }; result: string };
  get_orchestrator_uuid: { args: None; result: { uuid: string } };
  set_auto_launch_if_first_launch: { args: None; result: boolean };
  prepare_log_file_upload: { args: None; result: number };
  upload_log_file: { args: { uploadUrl: string; uploadFields: TextMap }; result: null };
  read_orchestrator_process_metadata: { args: None; result: Record<string, unknown> };
  get_orchestrator_supervisor_state: { args: None; result: SupervisorEvent };
  set_orchestrator_background_updates: { args: { enabled: boolean }; result: null };
  load_orchestrator_config_file_and_proxy: { args: { userProvidedConfig?: TextMap | null }; result: TextMap };
  update_config_and_relaunch_orchestrator: { args: { orchestratorConfig: TextMap }; result: null };
  get_orchestrator_licence_file: { args: None; result: string };
  get_encryption_key: { args: None; result: string | null };
  ensure_encryption_key: { args: None; result: null };
  reset_encryption_key: { args: None; result: null };
  take_key_events: { args: None; result: KeyEvent[] };
  is_auto_update_disabled_command: { args: None; result: boolean };
  restore_recovery_key: { args: { recoveryKey: string; confirmNoCaches: boolean }; result: string };
  export_recovery_key: { args: None; result: null };
  set_cache_encryption_flag: { args: { enabled: boolean }; result: null };
  copy_cache_key: { args: None; result: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];
