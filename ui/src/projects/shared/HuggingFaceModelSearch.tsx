// The Hugging Face model search: the listing filtered by the model variable's author, library and
// pipeline tag, searched 250 ms after the last key; each option links to its model page.
import { useState } from 'react';
import { Autocomplete, Box, TextField as MuiTextField, Typography } from '@mui/material';
import { useApiGet } from '../../api/hooks';
import { Button } from '../../components/Button';
import { useDebounced } from '../../components/Select';
import { useConfig } from '../../config/ConfigProvider';
import { openUrl } from '../../plugins/opener';
import { compactNumber, huggingFaceModelPage, huggingFaceModelsPath, updatedLabel, type ModelVariable } from '../createProject';

interface HfModel {
  id: string;
  lastModified?: string;
  downloads?: number;
  likes?: number;
}

export interface HuggingFaceModelSearchProps {
  /** The model variable: its label and the listing's filters. */
  variable: Pick<ModelVariable, 'label' | 'author' | 'library' | 'pipeline_tag'>;
  value?: string;
  onChange: (id: string | undefined) => void;
  disabled?: boolean;
}

/** A free-text select of Hugging Face models (a typed slug is a value too), searched as the user types. */
export function HuggingFaceModelSearch({ variable, value, onChange, disabled }: HuggingFaceModelSearchProps) {
  const { settings } = useConfig();
  const [search, setSearch] = useState('');
  const report = useDebounced<string>(setSearch);
  // A disabled search (a finished run's value) lists nothing.
  const url = disabled ? '' : huggingFaceModelsPath(settings.huggingFaceUrl, { library: variable.library, pipeline_tag: variable.pipeline_tag, search, author: variable.author });
  const models = useApiGet<HfModel[]>({ url, includeAuthToken: false, jsonContent: false });
  const list = Array.isArray(models.data) ? models.data : [];
  const options = list.map((model) => model.id);
  return (
    <Box>
      <Autocomplete
        freeSolo
        disabled={disabled}
        options={options}
        value={value ?? null}
        loading={models.isLoading}
        onChange={(_, next) => onChange(next ?? undefined)}
        onInputChange={(_, text, reason) => {
          if (reason === 'input') {
            report(text);
            onChange(text || undefined);
          }
        }}
        groupBy={() => 'Hugging Face'}
        renderOption={(props, id) => {
          const model = list.find((entry) => entry.id === id);
          return (
            <li {...props} key={id}>
              <Box sx={{ flex: 1, minWidth: 0 }}>
                <Typography>{id}</Typography>
                <Typography variant="body2" color="text.secondary">
                  {[updatedLabel(model?.lastModified), compactNumber(model?.downloads), compactNumber(model?.likes)].filter(Boolean).join(' · ')}
                </Typography>
              </Box>
              <Button
                variant="text"
                size="sm"
                onClick={(event) => {
                  event.stopPropagation();
                  void openUrl(huggingFaceModelPage(settings.huggingFaceUrl, id)).catch(() => undefined);
                }}
              >
                View model
              </Button>
            </li>
          );
        }}
        renderInput={(params) => <MuiTextField {...params} label={variable.label ?? 'Model'} placeholder="Search models" size="small" />}
      />
      {models.error && (
        <Typography color="error" variant="body2">
          Something went wrong fetching Huggingface models. Please enter a slug.
        </Typography>
      )}
    </Box>
  );
}
