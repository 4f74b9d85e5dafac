// The settings page's Application tab: the results folder, launch at login, the orchestrator's
// settings and the link to the third-party licences.
import { useEffect, useState } from 'react';
import { Box, Divider, MenuItem, TextField as MuiTextField, Tooltip, Typography } from '@mui/material';
import { invoke } from '../bridge';
import { Button } from '../components/Button';
import { Card } from '../components/Labels';
import { ConfirmationDialog, Modal } from '../components/Modal';
import { TextField } from '../components/TextField';
import { Link, Switch } from '../components/Misc';
import * as autostart from '../plugins/autostart';
import { open as openDialog } from '../plugins/dialog';
import * as fs from '../plugins/fs';
import { appLocalDataDir } from '../plugins/path';
import { Store } from '../plugins/store';
import { PRIMARY_RESULTS_LOCATION_KEY, userSettingsStoreName } from '../tasks/resultsFolders';
import { logger } from '../telemetry/logger';
import { useToasts } from '../toasts/Toasts';
import {
  CONFIRMATION_PHRASE,
  FOLDER_UNWRITABLE_TEXT,
  confirmationMatches,
  FolderNotWritableError,
  PATH_TOO_LONG_TEXT,
  checkFolderWritable,
  editedSettings,
  isResultsPathTooLong,
  maskedSettings,
} from './application';
import {
  SECRET_SETTING_IDS,
  optionLabel,
  optionValue,
  orchestratorSettingsConfig,
  pickSettings,
  shownValue,
} from './orchestratorSettings';
import { Section } from './Section';
import { AppUpdatesSection } from '../appUpdate/AppUpdatesSection';

/** The application's local data folder, and the chosen results folder (else that one). */
async function readFolders(sub: string | undefined): Promise<{ local?: string; current?: string }> {
  const local = await appLocalDataDir().catch(() => undefined);
  let stored: string | undefined;
  if (sub) {
    const store = await Store.load(userSettingsStoreName(sub), { autoSave: true }).catch(() => undefined);
    stored = await store?.get<string>(PRIMARY_RESULTS_LOCATION_KEY).catch(() => undefined);
  }
  return { local, current: stored || local };
}

export function ResultsFolder({ sub }: { sub?: string }) {
  const toasts = useToasts();
  const [current, setCurrent] = useState<string>();
  const [localData, setLocalData] = useState<string>();

  useEffect(() => {
    let live = true;
    void readFolders(sub).then(({ local, current: folder }) => {
      if (!live) return;
      setLocalData(local);
      setCurrent(folder);
    });
    return () => {
      live = false;
    };
  }, [sub]);

  const choose = async () => {
    const picked = await openDialog({ directory: true, multiple: false, defaultPath: current }).catch(() => null);
    if (!picked || picked === current || !sub) return;
    if (isResultsPathTooLong(picked)) {
      toasts.addErrorToast(PATH_TOO_LONG_TEXT);
      return;
    }
    try {
      await checkFolderWritable(picked, fs, { error: (line) => logger.error(line), warn: (line) => logger.warn(line) });
      const store = await Store.load(userSettingsStoreName(sub), { autoSave: true });
      await store.set(PRIMARY_RESULTS_LOCATION_KEY, picked);
      setCurrent(picked);
      toasts.addSuccessToast('Save location updated');
    } catch (error) {
      if (error instanceof FolderNotWritableError) toasts.addErrorToast(FOLDER_UNWRITABLE_TEXT, { duration: 10_000 });
      else toasts.addErrorToast('Failed to update save location, please try again or contact support');
    }
  };

  const resetToDefault = async () => {
    if (!sub || current === localData) return;
    try {
      const store = await Store.load(userSettingsStoreName(sub), { autoSave: true });
      await store.delete(PRIMARY_RESULTS_LOCATION_KEY);
      setCurrent(localData);
      toasts.addSuccessToast('Save location reset to default');
    } catch {
      toasts.addErrorToast('Failed to reset save location, please try again or contact support');
    }
  };

  return (
    <Section title="Save location for aggregate trackers and reports">
      <Typography sx={{ mb: 1 }}>
        Aggregate results tracker files and Tessaline reports will be saved to this location. To preserve edits and
        updates, avoid moving or renaming the files.
      </Typography>
      <Card variant="info" sx={{ p: 2, mb: 2 }}>
        <Typography>To preserve edits and updates, avoid moving or renaming files saved in this location.</Typography>
        <Typography>
          Make sure your selected folder path is under 121 characters. Paths that are too long can prevent results from
          saving successfully.
        </Typography>
      </Card>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
        <MuiTextField
          label="Folder"
          value={current ?? ''}
          fullWidth
          slotProps={{ htmlInput: { readOnly: true } }}
          onClick={() => void choose()}
          onKeyDown={(event) => {
            if (event.key === 'Enter' || event.key === ' ') void choose();
          }}
        />
        <Button variant="text" onClick={() => void resetToDefault()}>
          Use system default
        </Button>
      </Box>
    </Section>
  );
}

function LaunchOnStartup() {
  const [enabled, setEnabled] = useState(true);
  useEffect(() => {
    autostart.isEnabled().then(setEnabled, () => undefined);
  }, []);
  const toggle = async () => {
    const next = !enabled;
    logger.info(next ? 'Enabling launch on startup.' : 'Disabling launch on startup.');
    try {
      await (next ? autostart.enable() : autostart.disable());
      setEnabled(next);
    } catch (error) {
      logger.error('Could not change launch on startup', undefined, error);
    }
  };
  return (
    <Box component="section" sx={{ py: 2, display: 'flex', alignItems: 'center', gap: 1 }}>
      <Typography variant="h4" component="h3" onClick={() => void toggle()} sx={{ cursor: 'pointer' }}>
        Launch on Startup
      </Typography>
      <Switch checked={enabled} onChange={() => void toggle()} label="Launch on Startup" />
    </Box>
  );
}

/** The current values of the table's settings; undefined when they can't be read (defaults stay). */
async function loadSettings(): Promise<Record<string, string> | undefined> {
  try {
    return pickSettings(await invoke('load_orchestrator_config_file_and_proxy', {}));
  } catch (error) {
    logger.warn('Could not read the orchestrator settings', undefined, error);
    return undefined;
  }
}

export function OrchestratorSettings({ version }: { version?: string }) {
  const toasts = useToasts();
  const [values, setValues] = useState<Record<string, string>>({});
  const [draft, setDraft] = useState<Record<string, string>>({});
  const [editing, setEditing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    void loadSettings().then((read) => live && read && setValues(read));
    return () => {
      live = false;
    };
  }, []);

  const startEditing = () => {
    setDraft(Object.fromEntries(orchestratorSettingsConfig.settings.map((s) => [s.id, values[s.id] ?? (s.secret ? '' : s.default)])));
    setEditing(true);
  };
  const current = (id: string) => values[id] ?? orchestratorSettingsConfig.settings.find((s) => s.id === id)?.default ?? '';

  const save = async () => {
    setSaving(true);
    const base = Object.fromEntries(orchestratorSettingsConfig.settings.map((s) => [s.id, s.secret ? (values[s.id] ?? '') : current(s.id)]));
    const changed = editedSettings(base, draft);
    try {
      await invoke('update_config_and_relaunch_orchestrator', { orchestratorConfig: changed });
      const read = await loadSettings();
      if (read) setValues(read);
      toasts.addSuccessToast('Orchestrator settings updated successfully');
    } catch (error) {
      toasts.addErrorToast('Failed to update orchestrator settings');
      logger.error(`Failed to update orchestrator settings with values: ${JSON.stringify(maskedSettings(changed, SECRET_SETTING_IDS))}`, undefined, error);
    } finally {
      setSaving(false);
      setConfirming(false);
      setEditing(false);
    }
  };

  return (
    <Section
      title="Orchestrator settings"
      aside={
        <>
          {version && <Typography color="text.secondary">v{version}</Typography>}
          {!editing && (
            <Button variant="text" onClick={startEditing}>
              Edit details
            </Button>
          )}
        </>
      }
    >
      {editing ? (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2, maxWidth: 520 }}>
          {orchestratorSettingsConfig.settings.map((setting) => {
            const value = draft[setting.id] ?? '';
            const set = (next: string) => setDraft((d) => ({ ...d, [setting.id]: next }));
            if (setting.type === 'boolean')
              return (
                <Box key={setting.id} sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
                  <Switch checked={value === 'true'} onChange={(on) => set(String(on))} label={setting.displayName} />
                  <Typography title={setting.description}>{setting.displayName}</Typography>
                </Box>
              );
            if (setting.type === 'select')
              return (
                <MuiTextField key={setting.id} select label={setting.displayName} value={value} onChange={(e) => set(e.target.value)} helperText={setting.description}>
                  {setting.options?.map((o) => (
                    <MenuItem key={optionValue(o)} value={optionValue(o)}>
                      {optionLabel(o)}
                    </MenuItem>
                  ))}
                </MuiTextField>
              );
            return (
              <MuiTextField
                key={setting.id}
                label={setting.displayName}
                type={setting.secret ? 'password' : 'text'}
                value={value}
                onChange={(e) => set(e.target.value)}
                helperText={setting.description}
                slotProps={{ htmlInput: { autoComplete: 'off', spellCheck: false } }}
              />
            );
          })}
          <Box sx={{ display: 'flex', gap: 1 }}>
            <Button variant="text" onClick={() => setEditing(false)}>
              Cancel
            </Button>
            <Button onClick={() => setConfirming(true)}>Save details</Button>
          </Box>
        </Box>
      ) : (
        <Box sx={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 1 }}>
          {orchestratorSettingsConfig.settings.map((setting) => (
            <Box key={setting.id} sx={{ display: 'contents' }}>
              <Tooltip title={setting.description}>
                <Typography>{setting.displayName}</Typography>
              </Tooltip>
              {setting.type === 'boolean' ? (
                <Box>
                  <Switch checked={shownValue(setting, values[setting.id]) === 'true'} readOnly label={setting.displayName} />
                </Box>
              ) : (
                <Typography>{shownValue(setting, values[setting.id])}</Typography>
              )}
            </Box>
          ))}
        </Box>
      )}
      <ConfirmationDialog
        open={confirming}
        heading="Save orchestrator settings"
        description={
          <>
            Saving changes will terminate all running processes (e.g. task runs and connecting datasets).
            <br />
            Are you sure you want to proceed?
          </>
        }
        cancelText="No, go back"
        confirmText="Yes, Proceed"
        confirmProps={{ isLoading: saving }}
        onCancel={() => setConfirming(false)}
        onConfirm={() => void save()}
      />
    </Section>
  );
}

export function StoredSecrets({ reset, unlock }: { reset: () => Promise<void>; unlock: () => Promise<unknown> }) {
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const close = () => {
    setOpen(false);
    setTyped('');
    setFailed(false);
  };
  const confirm = async () => {
    setBusy(true);
    setFailed(false);
    try {
      await reset();
      close();
      await unlock();
    } catch (error) {
      logger.error('Failed to reset stored secrets', { errorName: error instanceof Error ? error.name : typeof error });
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section title="Stored secrets">
      <Typography sx={{ mb: 1 }}>
        Any dataset secrets are stored encrypted on this device. Access is limited to your machine's user account, via
        the keychain. If your keychain credentials are lost, then access is lost. If access has been lost, this reset
        clears out the old encrypted secrets and allows you to set up new secrets under your new keychain credentials.
      </Typography>
      <Button variant="outlined" actionType="danger" onClick={() => setOpen(true)}>
        Reset stored secrets
      </Button>
      <Modal
        open={open}
        heading="Reset stored secrets"
        onClose={() => !busy && close()}
        showCloseIcon={!busy}
        size="sm"
        footer={
          <>
            <Button variant="text" disabled={busy} onClick={close}>
              No, cancel
            </Button>
            <Button actionType="danger" disabled={!confirmationMatches(typed)} isLoading={busy} loadingText="Resetting" onClick={() => void confirm()}>
              Yes, reset stored secrets
            </Button>
          </>
        }
      >
        <Typography sx={{ mb: 1 }}>
          Every Corvanta account that uses this app under your computer login loses its stored secrets: dataset
          credentials and EHR keys.
        </Typography>
        <Typography sx={{ mb: 1 }}>
          Datasets that need credentials must be added again. An EHR that connects with registered keys is disconnected
          until its new keys are registered with the EHR.
        </Typography>
        <Typography sx={{ mb: 2 }}>
          Caches on this computer that are encrypted can't be read after a reset either, since their key comes from the
          one this replaces.
        </Typography>
        <TextField label={`Type "${CONFIRMATION_PHRASE}" to continue`} value={typed} onChange={setTyped} />
        {failed && (
          <Typography role="alert" color="error" sx={{ mt: 1 }}>
            Could not reset the stored secrets. Try again.
          </Typography>
        )}
      </Modal>
    </Section>
  );
}

export function ApplicationTab({
  sub,
  orchestratorVersion,
  resetSecrets,
  unlock,
}: {
  sub?: string;
  orchestratorVersion?: string;
  resetSecrets: () => Promise<void>;
  unlock: () => Promise<unknown>;
}) {
  return (
    <Box>
      <ResultsFolder sub={sub} />
      <Divider />
      <LaunchOnStartup />
      <Divider />
      <OrchestratorSettings version={orchestratorVersion} />
      <Divider />
      <StoredSecrets reset={resetSecrets} unlock={unlock} />
      <Divider />
      <AppUpdatesSection />
      <Divider />
      <Section title="Third-party licences">
        <Typography sx={{ mb: 1 }}>Corvanta is built with open-source software. See the licences of the libraries it ships.</Typography>
        <Link to="/third-party-licences">View third-party licences</Link>
      </Section>
    </Box>
  );
}
