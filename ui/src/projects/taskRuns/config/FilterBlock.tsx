// The run's dataset filters: a chip per filter in effect (marked when its value fails its field's
// rule) and "Add filter" with the chosen field's input, checked by the field's rule as it changes.
import { DatePickers } from '../../../components/DatePickers';
import type { FieldDefinition } from '../../../datasets/fields';
import { FilterChooser, filterFieldName } from '../../../datasets/wizard/FilterChooser';
import type { DatasetFilter } from '../../../tasks/taskDefinition';
import { effectValue, filterChips, inputProblem, valueOfField, withFilter, withoutFilter } from './filters';

export const FILTERS_DESCRIPTION = 'Some datasets are pre-filtered. Any additional filter further refine the data for this run only.';

export interface FilterBlockProps {
  fields: readonly FieldDefinition[];
  filters: readonly DatasetFilter[];
  onChange(filters: DatasetFilter[]): void;
  disabled: boolean;
}

export function FilterBlock({ fields, filters, onChange, disabled }: FilterBlockProps) {
  // The panel names a range's end by its chip label ("Min file size (MB)", not "File size (MB)").
  const offered = fields.map((field) => ({ ...field, label: filterFieldName(field) }));
  return (
    <DatePickers>
      <FilterChooser
        fields={offered}
        chips={filterChips(fields, filters)}
        description={FILTERS_DESCRIPTION}
        disabled={disabled}
        isSet={(field) => valueOfField(filters, field) !== undefined}
        onRemove={(type) => onChange(withoutFilter(filters, type))}
        onAdd={(field, input) => onChange(withFilter(filters, field, effectValue(field, input)))}
        checkInput={(field, input) => inputProblem(fields, field, input, filters)}
        // A value the field cannot store is refused rather than dropped; a clash with the other end is marked on its chips.
        canAdd={(field, input) => effectValue(field, input) !== undefined && !field.checkValue?.(input)}
      />
    </DatePickers>
  );
}
