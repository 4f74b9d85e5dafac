// The editor of one template variable, by its type; a type without an editor shows nothing and
// is logged once.
import { useEffect } from 'react';
import { isPlainObject } from '../../../../tasks/taskDefinition';
import { logger } from '../../../../telemetry/logger';
import { HuggingFaceModelSearch } from '../../../shared/HuggingFaceModelSearch';
import type { ShownDataset } from '../../RunConfiguration';
import { FilePathEditor } from './FilePathEditor';
import { editorKindOf, typeText } from './kinds';
import { ArrayEditor, BooleanEditor, EnumEditor, NumberEditor, TextEditor, type EditorProps } from './PlainEditors';
import { SchemaColumnEditor } from './SchemaColumnEditor';

function UnknownType({ type }: { type: unknown }) {
  const text = typeText(type);
  useEffect(() => {
    logger.warn(`Could not find a matching parameters template variable type with ${text}`);
  }, [text]);
  return null;
}

const slugOf = (type: unknown) => (isPlainObject(type) && isPlainObject(type.model_slug) ? type.model_slug : {});
const textOf = (value: unknown) => (typeof value === 'string' && value !== '' ? value : undefined);

export function VariableEditor(props: EditorProps & { schemaDataset?: ShownDataset }) {
  const { variable, value, onChange, disabled, label, schemaDataset } = props;
  const kind = editorKindOf(variable);
  switch (kind) {
    case 'schemaColumn':
    case 'schemaColumns':
      return <SchemaColumnEditor {...props} multiple={kind === 'schemaColumns'} dataset={schemaDataset} />;
    case 'enum':
      return <EnumEditor {...props} />;
    case 'prompt':
    case 'text':
      return <TextEditor {...props} prompt={kind === 'prompt'} />;
    case 'number':
      return <NumberEditor {...props} />;
    case 'boolean':
      return <BooleanEditor {...props} />;
    case 'array':
    case 'unsupportedArray':
      return <ArrayEditor {...props} unsupported={kind === 'unsupportedArray'} />;
    case 'filePath':
      return <FilePathEditor {...props} />;
    case 'huggingFace': {
      const slug = slugOf(variable.type);
      return (
        <HuggingFaceModelSearch
          variable={{ label, author: textOf(slug.author), library: textOf(slug.library) ?? 'transformers', pipeline_tag: textOf(slug.pipeline_tag) }}
          value={typeof value === 'string' ? value : undefined}
          onChange={(id) => onChange(id ?? '')}
          disabled={disabled}
        />
      );
    }
    default:
      return <UnknownType type={variable.type} />;
  }
}
