// The Settings tab: discoverability, code visibility (trusted vendors only) and deletion.
import { useRef, useState, type ReactNode } from 'react';
import { Box, FormControlLabel, Radio, RadioGroup, Stack, Typography } from '@mui/material';
import { useNavigate } from 'react-router';
import { useApiSend } from '../../api/hooks';
import { Button } from '../../components/Button';
import { ConfirmationDialog, Modal } from '../../components/Modal';
import { useFlagEnabled } from '../../telemetry/flags';
import { CODE_VISIBILITY_CHOICES, DISCOVERABILITY_CHOICES } from '../createModel';
import { codeVisibilityText, deleteBlockedReason, discoverabilityText, type Visibility } from './modelDetails';
import type { ModelRef } from './ModelTab';

const ACCESS_LEVEL_FAILED = 'There was an error while trying to change the access level for this model';

function Section({ heading, text, children }: { heading: string; text: ReactNode; children: ReactNode }) {
  return (
    <Box component="section" aria-label={heading} sx={{ display: 'flex', alignItems: 'center', gap: 2, py: 2, borderBottom: 1, borderColor: 'divider' }}>
      <Box sx={{ flex: 1 }}>
        <Typography variant="subtitle1" component="h3" sx={{ fontWeight: 600 }}>
          {heading}
        </Typography>
        <Typography color="text.secondary">{text}</Typography>
      </Box>
      {children}
    </Box>
  );
}

interface Choice<V extends string> {
  value: V;
  label: string;
}

/** A dialog with one choice between two values, "Cancel" and "Save"; mounted while open, so each opening starts from `initial`. */
function ChoiceDialog<V extends string>({ heading, subHeading, label, choices, initial, onSave, onClose }: { heading: string; subHeading: string; label: string; choices: Choice<V>[]; initial: V; onSave: (value: V) => void; onClose: () => void }) {
  const [value, setValue] = useState<V>(initial);
  return (
    <Modal
      open
      heading={heading}
      subHeading={subHeading}
      onClose={onClose}
      size="sm"
      footer={
        <>
          <Button variant="text" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={() => onSave(value)}>Save</Button>
        </>
      }
    >
      <RadioGroup aria-label={label} value={value} onChange={(_, next) => setValue(next as V)}>
        {choices.map((choice) => (
          <FormControlLabel key={choice.value} value={choice.value} control={<Radio />} label={choice.label} />
        ))}
      </RadioGroup>
    </Modal>
  );
}

export interface ModelSettingsProps {
  model: ModelRef;
  visibility: Visibility;
  approvedProjects: number;
  /** The values the hub answered after a change (shown over the details' own). */
  onVisibilityChanged: (change: Partial<Visibility>) => void;
  refetchDetails: () => unknown;
}

const booleanOr = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);

export function ModelSettings({ model, visibility, approvedProjects, onVisibilityChanged, refetchDetails }: ModelSettingsProps) {
  const navigate = useNavigate();
  const trustedVendor = useFlagEnabled('isTrustedModelVendor');
  const [dialog, setDialog] = useState<'discoverability' | 'code' | 'delete' | null>(null);
  const close = () => setDialog(null);
  const updateFailed = useRef(false);
  const update = useApiSend<{ privateVisibility?: unknown; modelCodeHidden?: unknown }>({
    url: '/api/models',
    method: 'PUT',
    errorToastProps: { content: ACCESS_LEVEL_FAILED },
    appendErrorMessageInToast: false,
    onFailure: () => void (updateFailed.current = true),
  });
  /** Sends one visibility change; the answer only when the hub took it. */
  const sendUpdate = async (change: Record<string, unknown>) => {
    updateFailed.current = false;
    const answer = await update.sendRequestBody({ modelName: model.name, modelVersion: model.version, ...change });
    return updateFailed.current ? undefined : (answer ?? {});
  };
  const [changing, setChanging] = useState<'discoverability' | 'code' | null>(null);
  const remove = useApiSend<unknown>({
    url: '/api/models',
    method: 'DELETE',
    successToastProps: { content: `The model: ${model.name} (v${model.version}) has been deleted successfully.` },
    errorToastProps: { content: 'There was error while deleting this model.' },
    appendErrorMessageInToast: false,
    onSuccess: () => void navigate('/models'),
  });

  const saveDiscoverability = async (privateModel: boolean) => {
    close();
    setChanging('discoverability');
    try {
      const answer = await sendUpdate({ privateModel });
      if (answer) {
        onVisibilityChanged({ privateModel: booleanOr(answer.privateVisibility, privateModel) });
        await refetchDetails();
      }
    } finally {
      setChanging(null);
    }
  };
  const saveCodeVisibility = async (codeHidden: boolean) => {
    close();
    setChanging('code');
    try {
      const answer = await sendUpdate({ modelCodeHidden: codeHidden });
      if (answer) onVisibilityChanged({ codeHidden: booleanOr(answer.modelCodeHidden, codeHidden) });
    } finally {
      setChanging(null);
    }
  };

  const reason = deleteBlockedReason(approvedProjects);
  return (
    <Stack>
      <Section heading="Model discoverability" text={discoverabilityText(visibility.privateModel)}>
        <Button variant="outlined" isLoading={changing === 'discoverability'} loadingText="Changing discoverability" onClick={() => setDialog('discoverability')}>
          Change discoverability
        </Button>
      </Section>
      {trustedVendor && (
        <Section heading="Model code visibility" text={codeVisibilityText(visibility)}>
          <Button variant="outlined" isLoading={changing === 'code'} loadingText="Changing visibility" onClick={() => setDialog('code')}>
            Change code visibility
          </Button>
        </Section>
      )}
      <Section
        heading="Delete model"
        text={
          <>
            Deleting this model is a permanent action that cannot be undone
            {reason && (
              <Box component="span" data-testid="delete-model-reason" sx={{ display: 'block', color: 'error.main' }}>
                {reason}
              </Box>
            )}
          </>
        }
      >
        <Button actionType="danger" disabled={!!reason} disabledReason={reason} onClick={() => setDialog('delete')}>
          Delete model
        </Button>
      </Section>

      {dialog === 'discoverability' && (
        <ChoiceDialog
          heading="Change discoverability"
          subHeading="Allow or prevent users from discovering this model"
          label="Model discoverability"
          choices={DISCOVERABILITY_CHOICES}
          initial={visibility.privateModel ? 'private' : 'public'}
          onSave={(value) => void saveDiscoverability(value === 'private')}
          onClose={close}
        />
      )}
      {dialog === 'code' && (
        <ChoiceDialog
          heading="Change code visibility"
          subHeading="Allow or prevent users from viewing and downloading the model code"
          label="Model code visibility"
          choices={CODE_VISIBILITY_CHOICES}
          initial={visibility.codeHidden ? 'hidden' : 'visible'}
          onSave={(value) => void saveCodeVisibility(value === 'hidden')}
          onClose={close}
        />
      )}
      <ConfirmationDialog
        open={dialog === 'delete'}
        heading="Delete Model"
        description={
          <>
            You are about to delete the model: <strong>{`${model.name} (v${model.version})`}</strong>. You will lose its contents forever and this action can not be undone. Are you sure?
          </>
        }
        confirmText="Confirm delete"
        confirmProps={{ actionType: 'danger', isLoading: remove.isLoading, loadingText: 'Deleting model' }}
        onCancel={close}
        onConfirm={() => void remove.sendRequestBody({ modelName: model.name, modelVersion: model.version }).finally(close)}
      />
    </Stack>
  );
}
