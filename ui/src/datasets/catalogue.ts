// The data source types the connection wizard offers, with every field of every type, in the
// order the wizard shows them.
import {
  B_SCANS,
  CHECK_REQUIRED_FIELDS,
  DATE_CREATED,
  DATE_MODIFIED,
  DATE_OF_BIRTH,
  ENABLE_EHR_INTEGRATION,
  FILE_SIZE,
  HOST_PATH_PLACEHOLDER,
  INFER_CLASS_LABELS,
  MODALITY_SELECT,
  type FieldDefinition,
  type FileFilter,
  type SelectOption,
} from './fields';
import type { DatasourceClass } from './datasourceClasses';

export type DatasourceKey = 'dicom-csv' | 'heidelberg' | 'heidelberg-e2e' | 'topcon' | 'dicom' | 'nifti' | 'images' | 'csv' | 'sql-omop' | 'intermine' | 'nullsource';

export interface FormTab {
  id: string;
  title: string;
}

export interface FieldGroup {
  tabId?: string;
  fields: FieldDefinition[];
}

export interface DatasourceType {
  id: DatasourceKey;
  datasource: DatasourceClass;
  title: string;
  description: string;
  infoWarning?: string;
  form: {
    title: string;
    tabs?: FormTab[];
    fields: FieldDefinition[];
    advancedFields?: FieldGroup & { title: 'File filtering' };
    trainingFields?: FieldGroup;
  };
}

// --- path pickers ---------------------------------------------------------------------------

interface PickerSpec {
  id: string;
  label: string;
  typedLabel: string;
  placeholder: string;
  summary: string;
  directory: boolean;
  filters?: FileFilter[];
  tabId?: string;
  tooltip?: string;
  typedTooltip?: string;
  chip?: string;
  testId?: string;
}

function pathPicker(spec: PickerSpec): FieldDefinition {
  return {
    id: spec.id,
    label: spec.label,
    component: 'path',
    required: true,
    componentProps: { placeholder: spec.placeholder, ...(spec.tooltip ? { tooltip: spec.tooltip } : {}) },
    fileSelectProps: { directory: spec.directory, ...(spec.filters ? { filters: spec.filters } : {}) },
    hostPathProps: {
      label: spec.typedLabel,
      placeholder: HOST_PATH_PLACEHOLDER,
      ...(spec.typedTooltip ? { tooltip: spec.typedTooltip } : {}),
      ...(spec.testId ? { testId: spec.testId } : {}),
    },
    metaProps: { label: spec.summary },
    ...(spec.tabId ? { tabId: spec.tabId } : {}),
    ...(spec.chip ? { previewProps: { label: spec.chip } } : {}),
  };
}

const folder = (id: string, label: string, typedLabel: string, placeholder: string, summary: string) =>
  pathPicker({ id, label, typedLabel, placeholder, summary, directory: true });

const valueOptions = (items: [string, string][]): SelectOption[] => items.map(([value, description]) => ({ value, label: value, description }));

// --- plain inputs ---------------------------------------------------------------------------

const text = (id: string, label: string, placeholder: string, more: Partial<FieldDefinition> = {}): FieldDefinition => ({
  id,
  label,
  component: 'text',
  ...more,
  componentProps: { placeholder, ...more.componentProps },
});

const plain = { componentProps: { plainInput: true } };

const filters = (fields: FieldDefinition[][], tabId?: string): FieldGroup & { title: 'File filtering' } => ({
  title: 'File filtering',
  ...(tabId ? { tabId } : {}),
  fields: fields.flat(),
});

const training = (tabId?: string): FieldGroup => ({ ...(tabId ? { tabId } : {}), fields: [INFER_CLASS_LABELS] });

const HEIDELBERG_FILTERS = [DATE_OF_BIRTH, DATE_CREATED, DATE_MODIFIED, FILE_SIZE, B_SCANS, [CHECK_REQUIRED_FIELDS]];
const FOLDER_FILTERS = [DATE_CREATED, DATE_MODIFIED, FILE_SIZE];

// --- the types ------------------------------------------------------------------------------

export const DATASOURCE_TYPES: readonly DatasourceType[] = [
  {
    id: 'dicom-csv',
    datasource: 'DICOMOphthalmologySource',
    title: 'DICOM (Ophthalmology)',
    description: 'For ophthalmic DICOM files (.dcm), including Heyex 2',
    form: {
      title: 'Connect Ophthalmology DICOM folder or CSV file',
      tabs: [
        { id: 'image-folder', title: 'Image folder' },
        { id: 'csv-file', title: 'CSV file' },
      ],
      fields: [
        pathPicker({
          id: 'ophthalmology-dicom-location-csv',
          label: 'Select CSV file',
          typedLabel: 'CSV file path',
          placeholder: 'Select CSV file',
          summary: 'CSV file',
          directory: false,
          filters: [{ name: 'csv', extensions: ['csv'] }],
          tabId: 'csv-file',
          tooltip: 'Select a CSV file containing OCT DICOM and SLO DICOM file paths',
          typedTooltip: 'The path of a CSV file containing OCT DICOM and SLO DICOM file paths',
        }),
        text('oct-dicom-column-name', 'OCT file path column name (optional)', 'Enter OCT column name', {
          tabId: 'csv-file',
          description: 'Enter the name of the column containing absolute paths to OCT DICOM images',
        }),
        text('slo-dicom-column-name', 'SLO file path column name (optional)', 'Enter SLO path column name', {
          tabId: 'csv-file',
          description: 'Enter the name of the column containing absolute paths to SLO DICOM images',
        }),
        pathPicker({
          id: 'ophthalmology-dicom-location-folder',
          label: 'DICOM folder location',
          typedLabel: 'DICOM directory path',
          placeholder: 'Select DICOM folder',
          summary: 'DICOM folder',
          directory: true,
          tabId: 'image-folder',
          typedTooltip: 'The path of a directory containing DICOM files on the host machine',
        }),
        ENABLE_EHR_INTEGRATION,
      ],
      advancedFields: filters([[MODALITY_SELECT], DATE_OF_BIRTH, DATE_CREATED, DATE_MODIFIED, B_SCANS, FILE_SIZE, [CHECK_REQUIRED_FIELDS]], 'image-folder'),
      trainingFields: training('image-folder'),
    },
  },
  {
    id: 'heidelberg',
    datasource: 'HeidelbergSource',
    title: 'Heidelberg (Heyex 1)',
    description: 'For Heidelberg imaging files (.sdb, .pdb)',
    infoWarning:
      'The Heidelberg (Heyex 1) datasource only supports .sdb and .pdb files. For Heyex 2, use Heidelberg (Heyex 2, .e2e) for native .e2e files, or DICOM (Ophthalmology) for DICOM export.',
    form: {
      title: 'Connect Heidelberg',
      fields: [folder('image-folder-location', 'Select folder of Heidelberg files', 'Heidelberg directory path', 'Select folder', 'Heidelberg folder'), ENABLE_EHR_INTEGRATION],
      advancedFields: filters(HEIDELBERG_FILTERS),
      trainingFields: training(),
    },
  },
  {
    id: 'heidelberg-e2e',
    datasource: 'HeidelbergE2ESource',
    title: 'Heidelberg (Heyex 2, .e2e)',
    description: 'For Heyex 2 native .e2e imaging files',
    form: {
      title: 'Connect Heidelberg (.e2e)',
      fields: [
        folder('heidelberg-e2e-folder-location', 'Select folder of Heidelberg .e2e files', 'Heidelberg .e2e directory path', 'Select folder', 'Heidelberg .e2e folder'),
        {
          id: 'heidelberg-e2e-laterality',
          label: 'Laterality',
          description: 'Which eye to extract when an .e2e file contains multiple series',
          component: 'select',
          required: true,
          componentProps: {
            placeholder: 'Select laterality',
            options: [
              { value: 'R', label: 'Right (R)' },
              { value: 'L', label: 'Left (L)' },
            ],
          },
        },
        {
          id: 'heidelberg-e2e-series-protocol',
          label: 'Series protocol',
          description: 'Which series type to extract from each .e2e file',
          component: 'describedSelect',
          required: true,
          componentProps: {
            placeholder: 'Select series protocol',
            options: valueOptions([
              ['OCT ART Volume', 'OCT volume scans'],
              ['OCT B-Scan', 'OCT B-scan series'],
              ['Fundus Images', 'Fundus / SLO image series'],
            ]),
          },
        },
        ENABLE_EHR_INTEGRATION,
      ],
      advancedFields: filters(HEIDELBERG_FILTERS),
      trainingFields: training(),
    },
  },
  {
    id: 'topcon',
    datasource: 'TopconSource',
    title: 'Topcon',
    description: 'For Topcon imaging files (.fda)',
    form: {
      title: 'Connect Topcon Folder',
      fields: [folder('topcon-folder-location', 'Select folder of Topcon files', 'Topcon directory path', 'Select topcon folder', 'Topcon folder'), ENABLE_EHR_INTEGRATION],
      advancedFields: filters([...FOLDER_FILTERS, [CHECK_REQUIRED_FIELDS]]),
      trainingFields: training(),
    },
  },
  {
    id: 'dicom',
    datasource: 'DICOMSource',
    title: 'DICOM (General)',
    description: 'For most DICOM files',
    infoWarning: 'General DICOM files may lack ophthalmology-specific fields',
    form: {
      title: 'Connect DICOM Folder',
      fields: [folder('dicom-folder-location', 'Select folder of DICOMs', 'DICOM directory path', 'Select dicom folder', 'DICOM folder'), ENABLE_EHR_INTEGRATION],
      advancedFields: filters(FOLDER_FILTERS),
      trainingFields: training(),
    },
  },
  {
    id: 'nifti',
    datasource: 'NIFTISource',
    title: 'NIfTI',
    description: 'For NIfTI imaging files (.nii, .nii.gz)',
    form: {
      title: 'Connect NIfTI Folder',
      fields: [folder('nifti-folder-location', 'Select folder of NIfTI files', 'NIfTI directory path', 'Select NIfTI folder', 'NIfTI folder'), ENABLE_EHR_INTEGRATION],
      advancedFields: filters(FOLDER_FILTERS),
      trainingFields: training(),
    },
  },
  {
    id: 'images',
    datasource: 'ImageSource',
    title: 'Image (Common formats)',
    description: 'For .jpg, .png, .tiff, .bmp images',
    form: {
      title: 'Connect Image Folder',
      fields: [folder('images-folder-location', 'Select folder of images', 'Image directory path', 'Select image folder', 'Image folder'), ENABLE_EHR_INTEGRATION],
      advancedFields: filters(FOLDER_FILTERS),
      trainingFields: training(),
    },
  },
  {
    id: 'csv',
    datasource: 'CSVSource',
    title: 'CSV',
    description: 'For general tabular datasets',
    form: {
      title: 'Connect CSV File',
      fields: [
        pathPicker({
          id: 'csv-file-location',
          label: 'Select a CSV file',
          typedLabel: 'CSV file path',
          placeholder: 'Select a CSV file',
          summary: 'CSV file',
          directory: false,
          chip: 'Dataset location',
          testId: 'csv-file-location-input',
        }),
        ENABLE_EHR_INTEGRATION,
      ],
    },
  },
  {
    id: 'sql-omop',
    datasource: 'OMOPSource',
    title: 'SQL (OMOP)',
    description: 'For OMOP-based relational databases (e.g. BigQuery)',
    infoWarning: 'Use a read-only database user. Corvanta does not connect with a user that can write to the database.',
    form: {
      title: 'Connect SQL (OMOP)',
      fields: [
        {
          id: 'sql-omop-dialect',
          label: 'Dialect',
          component: 'select',
          required: true,
          componentProps: {
            placeholder: 'Select dialect',
            options: [
              { value: 'postgresql', label: 'Postgresql' },
              { value: 'mysql', label: 'MySQL' },
              { value: 'mariadb', label: 'MariaDB' },
              { value: 'mssql', label: 'SQL Server' },
              { value: 'oracle', label: 'Oracle' },
            ],
          },
        },
        text('sql-omop-db-host', 'Database host', 'host', { required: true, ...plain }),
        text('sql-omop-db-port', 'Database port', 'port', { required: true, ...plain }),
        text('sql-omop-db-username', 'Database username', 'username', { required: true, ...plain }),
        { id: 'sql-omop-db-password', label: 'Database password', component: 'password', required: true, componentProps: { placeholder: 'password' } },
        text('sql-omop-db', 'Database name', 'database', plain),
        {
          id: 'sql-omop-version',
          label: 'Omop version',
          component: 'select',
          required: true,
          componentProps: {
            placeholder: 'Select version',
            options: ['v3.0', 'v5.3', 'v5.4'].map((value) => ({ value, label: value })),
          },
        },
        ENABLE_EHR_INTEGRATION,
      ],
    },
  },
  {
    id: 'intermine',
    datasource: 'InterMineSource',
    title: 'InterMine',
    description: 'For InterMine-based service templates (e.g. HumanMine)',
    form: {
      title: 'Connect InterMine Service',
      fields: [
        text('intermine-service-url', 'InterMine Service URL', 'service url', { required: true }),
        { id: 'intermine-service-token', label: 'InterMine Service Token', component: 'password', componentProps: { placeholder: 'token' } },
        text('intermine-service-template-name', 'InterMine Service Template Name', 'template name', { required: true }),
        ENABLE_EHR_INTEGRATION,
      ],
    },
  },
  {
    id: 'nullsource',
    datasource: 'NullSource',
    title: 'EHR',
    description: 'For Electronic Health Record datasets',
    form: { title: 'Connect Electronic Health Record Dataset', fields: [] },
  },
];

export function findDatasourceType(key: string | undefined): DatasourceType | undefined {
  return DATASOURCE_TYPES.find((type) => type.id === key);
}

/** Every field of a type: its fields, then its advanced fields, then its training fields. */
export function allFields(type: DatasourceType): FieldDefinition[] {
  return [...type.form.fields, ...(type.form.advancedFields?.fields ?? []), ...(type.form.trainingFields?.fields ?? [])];
}

/** A field of a type by id, over its fields, advanced fields and training fields. */
export function findField(key: string | undefined, fieldId: string): FieldDefinition | undefined {
  const type = findDatasourceType(key);
  return type ? allFields(type).find((field) => field.id === fieldId) : undefined;
}

/** The ids of the password inputs of every type: their values never reach the pod file. */
export const PASSWORD_FIELD_IDS: ReadonlySet<string> = new Set(
  DATASOURCE_TYPES.flatMap(allFields)
    .filter((field) => field.component === 'password')
    .map((field) => field.id),
);
