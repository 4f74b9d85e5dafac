// The orchestrator's user settings: their order, kinds, defaults and the texts shown for them.

export type SettingOption = string | { value: string; label: string };

export interface OrchestratorSetting {
  id: string;
  displayName: string;
  type: 'string' | 'boolean' | 'select';
  default: string;
  options?: SettingOption[];
  description: string;
  /** Masked in its field, never shown in view mode nor written to logs. */
  secret?: boolean;
}

const bool = (id: string, displayName: string, value: boolean, description: string): OrchestratorSetting => ({
  id, displayName, type: 'boolean', default: String(value), description,
});
const select = (id: string, displayName: string, value: string, options: SettingOption[], description: string): OrchestratorSetting => ({
  id, displayName, type: 'select', default: value, options, description,
});

export const orchestratorSettingsConfig: { settings: OrchestratorSetting[] } = {
  settings: [
    select('CORVANTA_TEST_RUN_NUMBER_OF_FILES', 'The number of files to load for test runs', '1', ['1', '2', '3', '4', '5', '10'], 'The number of files to load for test runs'),
    bool('CORVANTA_ENABLE_BATCH_RESILIENCE', 'Enable batch resilience', true, 'Enable or disable batch resilience to handle processing failures gracefully'),
    bool('CORVANTA_INDIVIDUAL_FILE_RETRY_ENABLED', 'Retry failed files', true, 'Automatically re-run any files that failed at the end of the task run. Each file will be retried once.'),
    bool('VISTRELLE_HEIDELBERG_DATE_FIX', 'Heidelberg DoB Fix', true, 'Applies a fix for Heidelberg files where DoBs before 1944-11-07 may be incorrectly parsed'),
    bool('CORVANTA_ALLOW_EXTRA_ZEISS_TRANSFER_SYNTAXES', 'Allow extra Zeiss Transfer Syntaxes', false, 'Enables additional TransferSyntaxUIDs to be considered when decoding Zeiss DICOM images.'),
    select('ORCHESTRATOR_LOG_LEVEL', 'Log level', 'INFO', ['DEBUG', 'INFO', 'WARN', 'ERROR'], 'The level of detail stored in the logs'),
    bool('CORVANTA_NETWORK_DRIVE_ROBUSTNESS', 'Enable additional network drive robustness', false, 'Enables additional robustness checks for network drive operations. Use if data is located on a network drive but the connection may be unreliable. This may be slower and consume more resources.'),
    bool('CORVANTA_FOLLOW_SYMLINKS_IN_SCANTREE', 'Follow symlinks in directory scan', false, 'When enabled, directory iteration (e.g. when discovering files in a datasource) will follow symbolic links to directories. When disabled, symlinks to directories are not followed. Enable only if you need to include files reachable via symlinks; be aware of possible infinite loops if symlinks form cycles.'),
    select('CORVANTA_TASK_BATCH_SIZE', 'Batch size', '16', ['1', '2', '4', '8', '16', '32'], 'The number of files to process in a batch of data'),
    select('MAX_TASK_BATCH_SIZE', 'Max Batch size', '32', ['4', '8', '16', '32', '64'], 'The maximum number of files to process in a batch of data, especially when batch needs to be grouped.'),
    select('CORVANTA_MAX_CONSECUTIVE_BATCH_FAILURES', 'Max consecutive batch failures', '5', [{ value: '-1', label: 'Unset' }, '5', '10', '25', '50', '100'], "The maximum number of consecutive batch failures before the task is marked as failed. Select 'Unset' to disable this limit."),
    select('CORVANTA_MODEL_INFERENCE_READ_AHEAD_FILES', 'Read ahead during inference', '1', [{ value: '0', label: 'Off' }, { value: '1', label: '1 file' }, { value: '2', label: '2 files' }], 'How many files a model reads ahead of the one it is working on, so the next file is ready when the model needs it. Turn this off if analysis runs crash or use too much memory.'),
    bool('CORVANTA_ENABLE_SKIPPED_FILE_TELEMETRY', 'Enable skipped file telemetry', false, 'Enable or disable skipped file telemetry. This will extract certain metadata from the skipped files and send it to our telemetry platform.'),
    bool('CORVANTA_USE_MPS', 'Enable MPS acceleration', false, 'Enable or disable MPS acceleration. This will use the Apple Silicon Metal Performance Shaders to accelerate the processing of images.'),
    bool('CORVANTA_ENABLE_SCHEMA_GENERATION', 'Enable schema generation', true, 'Generate a full schema in the background by reading every file in every datasource. Turn this off where the data is on a network share and the bandwidth is needed for task runs. With it off, the dataset lists only the columns its datasource requires, and a task that needs a fuller schema generates one when it runs.'),
    {
      id: 'CORVANTA_HUGGINGFACE_USER_ACCESS_TOKEN',
      displayName: 'HuggingFace User Access Token',
      type: 'string',
      default: '',
      description: 'The user access token for the HuggingFace API. This is required to access models from the HuggingFace Hub.',
      secret: true,
    },
  ],
};

export const SECRET_SETTING_IDS: ReadonlySet<string> = new Set(
  orchestratorSettingsConfig.settings.filter((s) => s.secret).map((s) => s.id),
);

export const optionValue = (option: SettingOption) => (typeof option === 'string' ? option : option.value);
export const optionLabel = (option: SettingOption) => (typeof option === 'string' ? option : option.label);

/** Only the table's ids, from what the program answered; an empty value counts as none. */
export function pickSettings(answer: Record<string, unknown> | undefined): Record<string, string> {
  const picked: Record<string, string> = {};
  for (const { id } of orchestratorSettingsConfig.settings) {
    const value = answer?.[id];
    if (typeof value === 'string' && value !== '') picked[id] = value;
  }
  return picked;
}

/** What view mode shows for a setting (a boolean's switch state is `value === "true"`). */
export function shownValue(setting: OrchestratorSetting, value: string | undefined): string {
  if (setting.type === 'string') {
    if (!value) return 'Not available';
    return setting.secret ? '******' : value;
  }
  const current = value || setting.default;
  if (setting.type === 'select') {
    const option = setting.options?.find((o) => optionValue(o) === current);
    return option ? optionLabel(option) : current;
  }
  return current;
}
