// The trial criteria editor of the project form: upload a criteria CSV, map each criterion to the
// task parameters it checks, clear back to the stored criteria or remove them all.
import { useMemo, useRef, useState } from 'react';
import { Box, IconButton, MenuItem, Select as MuiSelect, Table, TableBody, TableCell, TableHead, TableRow, Typography } from '@mui/material';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { Tag } from '../components/Labels';
import type { TaskDefinition } from '../tasks/taskDefinition';
import type { EligibilityCriterion } from './projectForm';
import { criteriaOfRows, parameterOptions, parseTrialCriteriaCsv, rowsOfCriteria, uploadErrorMessage, type TrialCriteriaRow } from './trialCriteria';

export interface TrialCriteriaEditorProps {
  /** The task definition whose parameters the criteria map to. */
  definition?: TaskDefinition;
  initialCriteria: readonly EligibilityCriterion[];
  onChange: (criteria: EligibilityCriterion[]) => void;
}

export function TrialCriteriaEditor({ definition, initialCriteria, onChange }: TrialCriteriaEditorProps) {
  const [rows, setRows] = useState<TrialCriteriaRow[]>(() => rowsOfCriteria(initialCriteria));
  const [fileName, setFileName] = useState<string | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const input = useRef<HTMLInputElement>(null);
  const used = useMemo(() => rows.flatMap((row) => row.parameterNames), [rows]);
  const options = useMemo(() => parameterOptions(definition, used), [definition, used]);

  const change = (next: TrialCriteriaRow[]) => {
    setRows(next);
    onChange(criteriaOfRows(next));
  };
  const setNames = (index: number, names: string[]) => change(rows.map((row, i) => (i === index ? { ...row, parameterNames: names } : row)));

  const upload = async (file: File | undefined) => {
    if (!file) return;
    let parsed: TrialCriteriaRow[];
    try {
      let text: string;
      try {
        text = await file.text();
      } catch (failure) {
        throw failure instanceof DOMException ? failure : new DOMException(String(failure), 'NotReadableError');
      }
      parsed = parseTrialCriteriaCsv(text);
    } catch (failure) {
      // A refused file changes nothing: the rows shown and stored stay as they were.
      setError(uploadErrorMessage(failure));
      return;
    }
    setError(undefined);
    setFileName(file.name);
    change(parsed);
  };

  const clear = () => {
    setError(undefined);
    setFileName(undefined);
    change(rowsOfCriteria(initialCriteria));
  };

  return (
    <Box component="section" aria-labelledby="trial-criteria-heading" data-testid="trial-criteria-editor" sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography id="trial-criteria-heading" component="h3" variant="h6">
          Trial Criteria
        </Typography>
        <Tag content="Dev only" variant="yellow" />
      </Box>
      <Typography variant="body2" color="text.secondary">
        Upload a trial criteria CSV with columns: <code>type</code> (inclusion/exclusion), <code>description</code> to configure how eligibility criteria are displayed in Trials and
        map analysed criteria to task parameters.
        {initialCriteria.length > 0 && " Uploading a CSV replaces the project's current criteria."}
      </Typography>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <input
          ref={input}
          type="file"
          accept=".csv"
          hidden
          aria-label="Trial criteria CSV"
          data-testid="trial-criteria-file"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = '';
            void upload(file);
          }}
        />
        <Button variant="outlined" size="sm" onClick={() => input.current?.click()}>
          {fileName ? 'Replace CSV' : 'Upload CSV'}
        </Button>
        {fileName && (
          <>
            <Typography variant="body2">{fileName}</Typography>
            <Button variant="text" size="sm" onClick={clear}>
              Clear
            </Button>
          </>
        )}
      </Box>
      {error && <Alert variant="error">{error}</Alert>}
      {rows.length > 0 && (
        <Table size="small" aria-label="Trial criteria">
          <TableHead>
            <TableRow>
              <TableCell align="center" sx={{ width: '10%' }}>
                Type
              </TableCell>
              <TableCell sx={{ width: '60%' }}>Description</TableCell>
              <TableCell sx={{ width: '30%' }}>Parameters</TableCell>
            </TableRow>
          </TableHead>
          <TableBody>
            {rows.map((row, index) => (
              <TableRow key={index} data-testid="trial-criteria-row">
                <TableCell align="center">{row.type}</TableCell>
                <TableCell>{row.description}</TableCell>
                <TableCell>
                  <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5, alignItems: 'flex-start' }}>
                    {row.parameterNames.map((name, position) => (
                      <Box key={position} sx={{ display: 'flex', alignItems: 'center', gap: 0.5, width: '100%' }}>
                        <MuiSelect
                          size="small"
                          displayEmpty
                          value={name}
                          sx={{ flex: 1, minWidth: 0 }}
                          inputProps={{ 'aria-label': `Parameter ${position + 1} of criterion ${index + 1}` }}
                          renderValue={(value) => (value ? (options.find((option) => option.value === value)?.label ?? value) : <Box component="span" sx={{ color: 'text.secondary' }}>Select parameter</Box>)}
                          onChange={(event) => setNames(index, row.parameterNames.map((current, i) => (i === position ? String(event.target.value) : current)))}
                        >
                          {options.map((option) => (
                            <MenuItem key={option.value} value={option.value}>
                              {option.label}
                            </MenuItem>
                          ))}
                        </MuiSelect>
                        {row.parameterNames.length > 1 && (
                          <IconButton size="small" aria-label={`Remove parameter ${position + 1} of criterion ${index + 1}`} onClick={() => setNames(index, row.parameterNames.filter((_, i) => i !== position))}>
                            ×
                          </IconButton>
                        )}
                      </Box>
                    ))}
                    <Button variant="text" size="sm" onClick={() => setNames(index, [...row.parameterNames, ''])} aria-label={`Add a parameter to criterion ${index + 1}`}>
                      + Add
                    </Button>
                  </Box>
                </TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}
      {initialCriteria.length > 0 && rows.length > 0 && (
        <Box>
          <Button variant="outlined" actionType="danger" size="sm" onClick={() => change([])}>
            Remove all criteria
          </Button>
        </Box>
      )}
    </Box>
  );
}
