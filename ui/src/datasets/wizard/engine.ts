// The connection form's logic without React: which types the tiles offer, the headings, the
// form values of a connection under way, the tab reset, the filter chips and the dialog options
// of a path field.
import { DATASOURCE_TYPES, findDatasourceType, type DatasourceType } from '../catalogue';
import { dateValueToDate, readDateValue } from '../dates';
import type { FieldDefinition } from '../fields';
import type { FormValues } from '../validation';
import type { OpenDialogOptions } from '../../plugins/dialog';

export interface TileFlags {
  showSqlOmopDatasourceOption?: boolean;
  intermineDatasourceEnabled?: boolean;
  showTopconDatasourceOption?: boolean;
  showNiftiDatasourceOption?: boolean;
  ehrDatasourceEnabledEverywhere?: boolean;
}

export interface TileOptions {
  compatibleDatasources?: string[];
  excludeDesktopOnlyDatasources?: boolean;
}

/** The types the tiles offer, in the catalogue's order. */
export function offeredDatasourceTypes(flags: TileFlags, { compatibleDatasources, excludeDesktopOnlyDatasources = false }: TileOptions = {}): DatasourceType[] {
  const allowed: Record<string, boolean> = {
    'sql-omop': flags.showSqlOmopDatasourceOption === true,
    intermine: flags.intermineDatasourceEnabled === true,
    topcon: flags.showTopconDatasourceOption === true,
    nifti: flags.showNiftiDatasourceOption === true,
    nullsource: !excludeDesktopOnlyDatasources || flags.ehrDatasourceEnabledEverywhere === true,
  };
  const compatible = compatibleDatasources?.length ? new Set(compatibleDatasources) : undefined;
  return DATASOURCE_TYPES.filter((type) => (allowed[type.id] ?? true) && (!compatible || compatible.has(type.datasource)));
}

/** The text above the tiles. */
export function tilesHeading(heading: string | undefined, compatibleDatasources?: string[]): string {
  if (heading) return heading;
  return `Select a ${compatibleDatasources ? 'compatible ' : ''}datasource`;
}

/** The label above a chosen tile. */
export const chosenTileLabel = (compatibleDatasources?: string[]) => (compatibleDatasources ? 'Compatible datasource' : 'Datasource');

export const emptyFormValues = (): FormValues => ({ name: '', description: '' });

/** What a tab change leaves of the form: its name and description. */
export function valuesForNewTab(values: FormValues): FormValues {
  return { name: values.name ?? '', description: values.description ?? '' };
}

/** A stored value as the field's input holds it (dates as dates, parsed numbers as text). */
function formValueOf(field: FieldDefinition | undefined, value: unknown): unknown {
  if (!field) return value;
  if (field.component === 'date') {
    const day = readDateValue(value);
    return day ? dateValueToDate(day) : undefined;
  }
  if (field.component === 'switch') return value === true;
  if (typeof value === 'number') return String(value);
  return value;
}

export interface ConnectingInputs {
  name?: string;
  description?: string;
  selectedProperties?: Record<string, { value?: unknown }>;
  selectedDataset?: { id?: string };
}

/** The form of a connection under way: its type, its first tab and its values. */
export function refillFromConnecting(connecting: ConnectingInputs): { typeKey?: string; tabId?: string; values: FormValues } {
  const type = findDatasourceType(connecting.selectedDataset?.id);
  const values: FormValues = { name: connecting.name ?? '', description: connecting.description ?? '' };
  if (type) {
    const fields = [...type.form.fields, ...(type.form.advancedFields?.fields ?? []), ...(type.form.trainingFields?.fields ?? [])];
    for (const [id, stored] of Object.entries(connecting.selectedProperties ?? {})) {
      const value = formValueOf(
        fields.find((field) => field.id === id),
        stored?.value,
      );
      if (value !== undefined) values[id] = value;
    }
  }
  return { typeKey: type?.id, tabId: type?.form.tabs?.[0]?.id, values };
}

const inTab = (tabId: string | undefined, fieldTab: string | undefined) => !tabId || !fieldTab || fieldTab === tabId;

/** The fields the form shows for a tab: hidden ones and the EHR-integration switch left out. */
export function shownFields(type: DatasourceType, tabId?: string): FieldDefinition[] {
  return type.form.fields.filter((field) => !field.isHidden && field.id !== 'enable-ehr-integration' && inTab(tabId, field.tabId));
}

export function shownAdvancedFields(type: DatasourceType, tabId?: string): FieldDefinition[] {
  const group = type.form.advancedFields;
  if (!group || !inTab(tabId, group.tabId)) return [];
  return group.fields.filter((field) => !field.isHidden && inTab(tabId, field.tabId));
}

export function shownTrainingFields(type: DatasourceType, tabId?: string): FieldDefinition[] {
  const group = type.form.trainingFields;
  if (!group || !inTab(tabId, group.tabId)) return [];
  return group.fields.filter((field) => !field.isHidden && inTab(tabId, field.tabId));
}

export const hasValue = (value: unknown) => value !== undefined && value !== null && value !== '' && value !== false;

export interface FilterChip {
  id: string;
  label: string;
  value: string;
}

/** One chip per filter with a value: its preview label (else label, else id) and its value. */
export function filterChips(fields: FieldDefinition[], values: FormValues): FilterChip[] {
  return fields
    .filter((field) => hasValue(values[field.id]))
    .map((field) => {
      const value = values[field.id];
      return {
        id: field.id,
        label: field.previewProps?.label ?? field.label ?? field.id,
        value: field.rangeProps ? field.rangeProps.format(value) : value === true ? 'Yes' : String(value),
      };
    });
}

/** The open dialog of a path field: a folder, a file of the field's filters, or any file. */
export function dialogOptionsFor(field: FieldDefinition): OpenDialogOptions {
  const select = field.fileSelectProps;
  if (select?.directory) return { directory: true };
  return { directory: false, ...(select?.filters?.length ? { filters: select.filters } : {}) };
}

/** A dialog's answer as the field's value: "" for nothing, several paths joined by ", ". */
export function pathFromDialog(answer: unknown): string {
  if (typeof answer === 'string') return answer;
  if (Array.isArray(answer)) return answer.filter((item): item is string => typeof item === 'string').join(', ');
  return '';
}
