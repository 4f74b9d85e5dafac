// The task template form of the create and template pages: checked when a field loses focus and
// on submit; the YAML is parsed before the values go to the page.
import { useRef, useState } from 'react';
import { Box, Checkbox, FormControl, FormHelperText, InputLabel, ListItemText, MenuItem, Select as MuiSelect, Stack, Tooltip, Typography } from '@mui/material';
import { load } from 'js-yaml';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { CodeEditor } from '../components/CodeEditor';
import { Link } from '../components/Misc';
import { FormFooter } from '../components/FormFooter';
import { LabelledGroup } from '../components/LabelledGroup';
import { TextField } from '../components/TextField';
import { useConfig } from '../config/ConfigProvider';
import { offeredTaskTypes, taskTypeName } from '../tasks/taskTypes';
import { INVALID_YAML, TASK_TAGS, templateFormErrors, type TemplateFormErrors, type TemplateFormValues } from './templates';

const Placeholder = ({ text }: { text: string }) => (
  <Box component="span" sx={{ color: 'text.disabled' }}>
    {text}
  </Box>
);

export interface TemplateSubmission extends TemplateFormValues {
  templateObject: unknown;
}

export function TaskTemplateForm({
  editMode = false,
  initial,
  isSubmitting,
  onSubmit,
  onCancel,
}: {
  editMode?: boolean;
  initial?: Partial<TemplateFormValues>;
  isSubmitting: boolean;
  onSubmit: (values: TemplateSubmission) => void;
  onCancel?: () => void;
}) {
  const { settings } = useConfig();
  const [values, setValues] = useState<TemplateFormValues>({ title: '', type: '', tags: [], description: '', templateText: '', ...initial });
  const [errors, setErrors] = useState<TemplateFormErrors>({});
  const [parsing, setParsing] = useState(false);
  const upload = useRef<HTMLInputElement>(null);
  const types = offeredTaskTypes();

  const set = <K extends keyof TemplateFormValues>(field: K, value: TemplateFormValues[K]) => setValues((current) => ({ ...current, [field]: value }));
  const check = (field: keyof TemplateFormValues, next = values) => setErrors((current) => ({ ...current, [field]: templateFormErrors(next)[field] }));

  const submit = () => {
    const found = templateFormErrors(values);
    setErrors(found);
    if (Object.keys(found).length) return;
    setParsing(true);
    let templateObject: unknown;
    try {
      templateObject = load(values.templateText);
    } catch {
      setErrors({ templateText: INVALID_YAML });
      return;
    } finally {
      setParsing(false);
    }
    onSubmit({ ...values, templateObject });
  };

  return (
    <Box component="form" noValidate onSubmit={(event) => (event.preventDefault(), submit())} sx={{ display: 'flex', flexDirection: 'column', gap: 2 }} aria-label="Task template">
      <Alert variant="info2">
        <Typography sx={{ fontWeight: 700 }}>New to task templates?</Typography>
        <Typography>
          Read the documentation to learn how to write task templates. <Link href={settings.taskTemplatesDocumentationUrl} showExternalIcon>Open docs</Link>
        </Typography>
      </Alert>
      <Tooltip title={editMode ? 'Task title cannot be edited' : ''}>
        <Box>
          <TextField label="Task name" placeholder="Enter task name" value={values.title} onChange={(title) => set('title', title)} onBlur={() => check('title')} error={errors.title} disabled={editMode} />
        </Box>
      </Tooltip>
      <Tooltip title={editMode ? 'Task type cannot be edited' : ''}>
        <FormControl size="small" error={!!errors.type} disabled={editMode}>
          <InputLabel id="task-type-label" shrink>
            Task type
          </InputLabel>
          <MuiSelect
            labelId="task-type-label"
            label="Task type"
            notched
            value={values.type}
            displayEmpty
            renderValue={(value) => (value ? (taskTypeName(value) ?? value) : <Placeholder text="Select a task type" />)}
            onChange={(event) => {
              const next = { ...values, type: String(event.target.value) };
              setValues(next);
              check('type', next);
            }}
            onBlur={() => check('type')}
          >
            {types.map((type) => (
              <MenuItem key={type.value} value={type.value}>
                <Tooltip title={type.description} placement="right">
                  <span>{type.displayName}</span>
                </Tooltip>
              </MenuItem>
            ))}
          </MuiSelect>
          {errors.type && <FormHelperText role="alert">{errors.type}</FormHelperText>}
        </FormControl>
      </Tooltip>
      <FormControl size="small" error={!!errors.tags}>
        <InputLabel id="task-tags-label" shrink>
          Tags
        </InputLabel>
        <MuiSelect
          labelId="task-tags-label"
          label="Tags"
          notched
          displayEmpty
          multiple
          value={values.tags}
          onChange={(event) => {
            const tags = typeof event.target.value === 'string' ? event.target.value.split(',') : event.target.value;
            const next = { ...values, tags };
            setValues(next);
            check('tags', next);
          }}
          onClose={() => check('tags')}
          renderValue={(selected) => (selected.length ? selected.join(', ') : <Placeholder text="Select one or more tags" />)}
        >
          {TASK_TAGS.map((tag) => (
            <MenuItem key={tag} value={tag}>
              <Checkbox checked={values.tags.includes(tag)} size="small" />
              <ListItemText primary={tag} />
            </MenuItem>
          ))}
        </MuiSelect>
        {errors.tags && <FormHelperText role="alert">{errors.tags}</FormHelperText>}
      </FormControl>
      <TextField
        label="Task description"
        labelTooltip="This field supports Markdown text"
        placeholder="Write a short description for your task"
        multiline
        minRows={3}
        value={values.description}
        onChange={(description) => set('description', description)}
        onBlur={() => check('description')}
        error={errors.description}
      />
      <LabelledGroup label="Task template" tooltip="Must be in YAML format" error={errors.templateText}>
        <Stack direction="row" sx={{ mb: 1 }}>
          <Button variant="outlined" size="sm" onClick={() => upload.current?.click()}>
            Upload
          </Button>
          <input
            ref={upload}
            type="file"
            accept=".yaml,.yml"
            hidden
            aria-label="Upload a task template"
            onChange={(event) => {
              const file = event.target.files?.[0];
              event.target.value = '';
              if (!file) return;
              void file.text().then((templateText) => {
                const next = { ...values, templateText };
                setValues(next);
                check('templateText', next);
              });
            }}
          />
        </Stack>
        <Box onBlur={() => check('templateText')}>
          <CodeEditor label="Task template" value={values.templateText} onChange={(templateText) => set('templateText', templateText)} autoHeight isLoading={parsing} />
        </Box>
      </LabelledGroup>
      <FormFooter noun="task" editMode={editMode} isSubmitting={isSubmitting} onCancel={onCancel} />
    </Box>
  );
}
