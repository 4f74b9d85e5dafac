// The model form of the create page and of a model's editing: name, Markdown description,
// weights file, Python code and the two visibility settings. Fields are checked when they lose
// focus and on submit, never while typing.
import { useRef, useState } from 'react';
import { Box, FormControl, MenuItem, Select as MuiSelect, Stack, Typography } from '@mui/material';
import { Button } from '../components/Button';
import { CodeEditor } from '../components/CodeEditor';
import { Link } from '../components/Misc';
import { FormFooter } from '../components/FormFooter';
import { LabelledGroup } from '../components/LabelledGroup';
import { TextField } from '../components/TextField';
import { useFlagEnabled } from '../telemetry/flags';
import {
  CODE_VISIBILITY_CHOICES,
  DISCOVERABILITY_CHOICES,
  EMPTY_MODEL_FORM,
  modelCodeError,
  modelDescriptionError,
  modelNameError,
  privateModelError,
  type ModelFormSubmission,
  type ModelFormValues,
} from './createModel';

export interface ModelFormProps {
  onSubmit: (submission: ModelFormSubmission) => void;
  isSubmitting: boolean;
  editMode?: boolean;
  initialData?: Partial<ModelFormValues>;
  /** Offers "Cancel" (after a confirmation). */
  onCancel?: () => void;
  /** Saves the stored weights ("Save as"); without it they are offered as a download link. */
  onDownloadWeight?: () => void;
}

type Field = 'modelName' | 'modelDescription' | 'privateModel' | 'code';
type Errors = Partial<Record<Field, string>>;

const RULES: Record<Field, (values: ModelFormValues) => string | undefined> = {
  modelName: (values) => modelNameError(values.modelName),
  modelDescription: (values) => modelDescriptionError(values.modelDescription),
  privateModel: (values) => privateModelError(values.privateModel),
  code: (values) => modelCodeError(values.code),
};

export function formErrors(values: ModelFormValues): Errors {
  const found: Errors = {};
  for (const field of Object.keys(RULES) as Field[]) {
    const error = RULES[field](values);
    if (error) found[field] = error;
  }
  return found;
}

export const discoverabilityText = (privateModel: boolean) =>
  privateModel ? 'Model will be private and not discoverable' : 'Model will be public and discoverable by everyone';

export function codeVisibilityText(codeHidden: boolean, privateModel: boolean): string {
  if (codeHidden) return 'Model code will only be visible to you';
  return privateModel ? 'Model code will be visible to anyone who has access to this model' : 'Model code will be visible to everyone';
}

function Choice<V extends string>({
  label,
  placeholder,
  value,
  options,
  onChange,
  onBlur,
  error,
}: {
  label: string;
  placeholder: string;
  value: V | '';
  options: { value: V; label: string }[];
  onChange: (value: V) => void;
  onBlur?: () => void;
  error?: boolean;
}) {
  return (
    <FormControl size="small" error={error} sx={{ minWidth: 260, alignSelf: 'flex-start' }}>
      <MuiSelect
        value={value}
        displayEmpty
        inputProps={{ 'aria-label': label }}
        renderValue={(selected) =>
          selected ? (
            options.find((option) => option.value === selected)?.label
          ) : (
            <Box component="span" sx={{ color: 'text.disabled' }}>
              {placeholder}
            </Box>
          )
        }
        onChange={(event) => onChange(event.target.value as V)}
        onBlur={onBlur}
      >
        {options.map((option) => (
          <MenuItem key={option.value} value={option.value}>
            {option.label}
          </MenuItem>
        ))}
      </MuiSelect>
    </FormControl>
  );
}

/** A button that opens the file chooser for one file. */
function FileButton({ label, accept, ariaLabel, onFile }: { label: string; accept?: string; ariaLabel: string; onFile: (file: File) => void }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <Button variant="outlined" size="sm" onClick={() => input.current?.click()}>
        {label}
      </Button>
      <input
        ref={input}
        type="file"
        accept={accept}
        hidden
        aria-label={ariaLabel}
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = '';
          if (file) onFile(file);
        }}
      />
    </>
  );
}

export function ModelForm({ onSubmit, isSubmitting, editMode = false, initialData, onCancel, onDownloadWeight }: ModelFormProps) {
  const trustedVendor = useFlagEnabled('isTrustedModelVendor');
  const [values, setValues] = useState<ModelFormValues>({ ...EMPTY_MODEL_FORM, ...initialData });
  const [weightsFile, setWeightsFile] = useState<File | null>(null);
  const [errors, setErrors] = useState<Errors>({});
  const storedWeights = editMode && !!values.weightsDownloadUrl;

  const set = <K extends keyof ModelFormValues>(field: K, value: ModelFormValues[K]) => setValues((current) => ({ ...current, [field]: value }));
  const check = (field: Field, next = values) => setErrors((current) => ({ ...current, [field]: RULES[field](next) }));

  const submit = () => {
    const found = formErrors(values);
    setErrors(found);
    if (Object.keys(found).length) return;
    onSubmit({ ...values, modelWeightsFile: weightsFile });
  };

  return (
    <Box component="form" noValidate aria-label="Model" onSubmit={(event) => (event.preventDefault(), submit())} sx={{ display: 'flex', flexDirection: 'column', gap: 3 }}>
      <Box data-testid="model_name_field">
        <TextField label="Model name" placeholder="Enter model name" value={values.modelName} onChange={(modelName) => set('modelName', modelName)} onBlur={() => check('modelName')} error={errors.modelName} />
      </Box>
      <TextField
        label="Description"
        labelTooltip="This field supports Markdown text"
        placeholder="Enter model description"
        multiline
        minRows={3}
        value={values.modelDescription}
        onChange={(modelDescription) => set('modelDescription', modelDescription)}
        onBlur={() => check('modelDescription')}
        error={errors.modelDescription}
      />
      <LabelledGroup label="Weights">
        <Stack direction="row" spacing={2} sx={{ alignItems: 'center' }}>
          {storedWeights &&
            (onDownloadWeight ? (
              <Button variant="text" size="sm" onClick={onDownloadWeight}>
                Save as
              </Button>
            ) : (
              <Link href={values.weightsDownloadUrl}>Model weights</Link>
            ))}
          <FileButton label={storedWeights ? 'Update' : 'Add'} ariaLabel="Model weights file" onFile={setWeightsFile} />
          {weightsFile && (
            <Typography variant="body2" data-testid="model-weights-file-name">
              {weightsFile.name}
            </Typography>
          )}
        </Stack>
      </LabelledGroup>
      <LabelledGroup label="Model" error={errors.code}>
        <Stack direction="row" sx={{ mb: 1 }}>
          <FileButton
            label="Upload"
            accept=".py,text/x-python,text/plain"
            ariaLabel="Model code file"
            onFile={(file) =>
              void file.text().then((code) => {
                const next = { ...values, code };
                setValues(next);
                check('code', next);
              })
            }
          />
        </Stack>
        <Box onBlur={() => check('code')}>
          <CodeEditor label="Model code" language="python" dark autoHeight value={values.code} onChange={(code) => set('code', code)} />
        </Box>
      </LabelledGroup>
      <LabelledGroup label="Model discoverability" description={discoverabilityText(values.privateModel)} error={errors.privateModel}>
        <Choice
          label="Model discoverability"
          placeholder="Select discoverability"
          value={values.privateModel ? 'private' : 'public'}
          options={DISCOVERABILITY_CHOICES}
          onChange={(choice) => {
            const next = { ...values, privateModel: choice === 'private' };
            setValues(next);
            check('privateModel', next);
          }}
          onBlur={() => check('privateModel')}
          error={!!errors.privateModel}
        />
      </LabelledGroup>
      {trustedVendor && (
        <LabelledGroup label="Model code visibility" description={codeVisibilityText(values.modelCodeHidden, values.privateModel)}>
          <Choice
            label="Model code visibility"
            placeholder="Select code visibility"
            value={values.modelCodeHidden ? 'hidden' : 'visible'}
            options={CODE_VISIBILITY_CHOICES}
            onChange={(choice) => set('modelCodeHidden', choice === 'hidden')}
          />
        </LabelledGroup>
      )}
      <FormFooter noun="model" editMode={editMode} isSubmitting={isSubmitting} onCancel={onCancel} />
    </Box>
  );
}
