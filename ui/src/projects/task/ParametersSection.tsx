// The parameters every run of the project starts from: shown to everyone, edited by the owner.
import { useState } from 'react';
import { Box, Skeleton, Table as MuiTable, TableBody, TableCell, TableHead, TableRow, Typography } from '@mui/material';
import Settings from '@mui/icons-material/Settings';
import { format, isValid, parseISO } from 'date-fns';
import { useApiSend } from '../../api/hooks';
import { errorMessageOf } from '../../api/request';
import { Alert } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Chip, Tag } from '../../components/Labels';
import { ConfirmationDialog } from '../../components/Modal';
import { useToasts } from '../../toasts/Toasts';
import { FULL_DATE } from '../../util/dates';
import { isPlainObject } from '../../tasks/taskDefinition';
import { projectPath } from '../projects';
import type { TaskDefinitionRecord } from '../useProject';
import { ParameterEditor } from './ParameterEditor';
import {
  COLLABORATORS_REASON,
  defaultValueText,
  parameterRows,
  SAVE_ERROR_PREFIX,
  SAVE_FAILED_ALERT,
  taskDefinitionsBody,
  warningsOf,
  type ParameterRow,
} from './taskParameters';

export interface ParametersSectionProps {
  projectId: string;
  latest: TaskDefinitionRecord | undefined;
  isLoading: boolean;
  isOwner: boolean;
  configureDisabled: boolean;
  onSaved: () => void;
}

function updatedText(updatedAt: string | undefined): string | undefined {
  if (!updatedAt) return undefined;
  const date = parseISO(updatedAt);
  return isValid(date) ? format(date, FULL_DATE) : undefined;
}

const HEADERS = ['Parameter', 'Default value', 'Configurable by'] as const;

function LoadingTable() {
  return (
    <MuiTable size="small" data-testid="parameters-loading">
      <TableBody>
        {Array.from({ length: 4 }, (_, i) => (
          <TableRow key={i}>
            {HEADERS.map((header) => (
              <TableCell key={header}>
                <Skeleton variant="text" />
              </TableCell>
            ))}
          </TableRow>
        ))}
      </TableBody>
    </MuiTable>
  );
}

export function ParametersSection({ projectId, latest, isLoading, isOwner, configureDisabled, onSaved }: ParametersSectionProps) {
  const { addWarningToast, addErrorToast } = useToasts();
  // The record the rows come from: the latest one read, or the answer of the last save until
  // the definitions are read again.
  const [record, setRecord] = useState(latest);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState<ParameterRow[]>([]);
  const [invalid, setInvalid] = useState<ReadonlySet<string>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const [failed, setFailed] = useState(false);
  const save = useApiSend<TaskDefinitionRecord>({
    method: 'PUT',
    onSuccess: (answer) => {
      // A 2xx answer that carries an error message is a refusal too.
      const refused = errorMessageOf(answer);
      if (refused !== undefined) {
        failWith(refused);
        return;
      }
      for (const warning of warningsOf(answer)) addWarningToast(warning);
      if (isPlainObject(answer)) setRecord(answer);
      setConfirming(false);
      setEditing(false);
      onSaved();
    },
    onFailure: (detail) => failWith(detail),
  });
  function failWith(detail: string) {
    addErrorToast(`${SAVE_ERROR_PREFIX}${detail}`);
    setFailed(true);
    setConfirming(false);
  }

  // A newly read record replaces the rows unless the owner is editing them.
  const [seen, setSeen] = useState(latest);
  if (latest !== seen) {
    setSeen(latest);
    if (!editing) setRecord(latest);
  }

  if (isLoading && !record) return <LoadingTable />;
  if (!record) return <Typography color="text.secondary">No task parameters are available for this project.</Typography>;

  const rows = editing ? draft : parameterRows(record.definition);
  const updated = updatedText(record.updatedAt);

  const startEditing = () => {
    setDraft(parameterRows(record.definition));
    setInvalid(new Set());
    setEditing(true);
  };
  const cancel = () => {
    setFailed(false);
    setEditing(false);
    setRecord(latest ?? record);
  };
  const submit = () => {
    setFailed(false);
    void save.sendRequest(`${projectPath(projectId)}/task-definitions`, taskDefinitionsBody(draft));
  };

  return (
    <Box component="section" aria-labelledby="parameters-heading" sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Box sx={{ display: 'flex', alignItems: 'flex-start', justifyContent: 'space-between', gap: 2 }}>
        <Box>
          <Typography id="parameters-heading" component="h3" variant="h6">
            Parameters
          </Typography>
          <Typography variant="body2" color="text.secondary">
            Managed by project owner
            {updated && ` · Last updated ${updated}`}
          </Typography>
        </Box>
        {isOwner && (
          <Box sx={{ display: 'flex', gap: 1 }}>
            {editing ? (
              <>
                <Button variant="text" onClick={cancel}>
                  Cancel
                </Button>
                <Button onClick={() => setConfirming(true)} disabled={invalid.size > 0} disabledReason="Please enter a valid number">
                  Save
                </Button>
              </>
            ) : (
              <Button variant="outlined" startIcon={<Settings />} onClick={startEditing} disabled={configureDisabled} disabledReason={COLLABORATORS_REASON}>
                Configure
              </Button>
            )}
          </Box>
        )}
      </Box>
      {failed && <Alert variant="error">{SAVE_FAILED_ALERT}</Alert>}
      <Box>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <Typography component="h4" variant="subtitle1" sx={{ fontWeight: 600 }}>
            Configurable parameters
          </Typography>
          <Chip content={String(rows.length)} />
        </Box>
        <Typography variant="body2" color="text.secondary">
          Configurable parameters are set for each individual run
        </Typography>
      </Box>
      {rows.length === 0 ? (
        <Typography color="text.secondary">There are no configurable parameters for this task.</Typography>
      ) : (
        <MuiTable size="small" data-testid="parameters-table">
          <TableHead>
            <TableRow>
              {HEADERS.map((header) => (
                <TableCell key={header} sx={header === 'Configurable by' ? { width: '1%', whiteSpace: 'nowrap' } : undefined}>
                  {header}
                </TableCell>
              ))}
            </TableRow>
          </TableHead>
          <TableBody>
            {rows.map((row, index) => (
              <TableRow key={row.key} data-testid={`parameter-row-${row.key}`}>
                <TableCell>{row.parameter}</TableCell>
                <TableCell>
                  {editing ? (
                    <ParameterEditor
                      row={row}
                      onChange={(value) => setDraft((current) => current.map((r, i) => (i === index ? { ...r, value } : r)))}
                      onValidityChange={(valid) =>
                        setInvalid((current) => {
                          const next = new Set(current);
                          if (valid) next.delete(row.key);
                          else next.add(row.key);
                          return next;
                        })
                      }
                    />
                  ) : (
                    <Typography variant="body2" color={defaultValueText(row) === 'No default value' ? 'text.secondary' : 'text.primary'}>
                      {defaultValueText(row)}
                    </Typography>
                  )}
                </TableCell>
                <TableCell sx={{ width: '1%', whiteSpace: 'nowrap' }}>
                  <Tag content={row.configurableBy} />
                </TableCell>
              </TableRow>
            ))}
          </TableBody>
        </MuiTable>
      )}
      <ConfirmationDialog
        open={confirming}
        heading="Save parameter changes"
        description="These changes will apply to all collaborators in this project. Are you sure you want to save?"
        confirmText="Save changes"
        confirmProps={{ isLoading: save.isLoading, loadingText: 'Saving' }}
        onCancel={() => setConfirming(false)}
        onConfirm={submit}
      />
    </Box>
  );
}
