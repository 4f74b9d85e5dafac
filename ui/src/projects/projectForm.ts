// The project form's rules without React: values and their defaults, validation messages, the
// platform privileges, which collaboration modes an edit may choose, and the submission's removals.
import { isValid, parseISO } from 'date-fns';
import { z } from '../config/zod';
import { COLLABORATION_MODES, modeOf, type CollaborationModeValue, type HubProject } from './projects';

export interface EligibilityCriterion {
  type: 'inclusion' | 'exclusion';
  description: string;
  eligibilityCriteriaTaskArgumentRefs: string[];
}

export interface ProjectFormValues {
  name: string;
  metadata: {
    description: string;
    organisation: string;
    officialLink: string;
    contactPerson: string;
    beginDate: string | null;
    endDate: string | null;
    projectTerms: string;
    rolesCanRunTasks: string[];
    rolesCanRunTasksOnOwnPods: string[];
    projectOwner?: string;
  };
  taskTemplateId: string;
  selectedTaskTemplate?: unknown;
  isDemo: boolean;
  usageLimit: string;
  imageUrl: string;
  newProjectOwner: string;
  eligibilityCriteria: EligibilityCriterion[];
  [more: string]: unknown;
}

export function createDefaults(defaultImage: string): ProjectFormValues {
  return {
    name: '',
    metadata: {
      description: '',
      organisation: '',
      officialLink: '',
      contactPerson: '',
      beginDate: null,
      endDate: null,
      projectTerms: '',
      rolesCanRunTasks: [],
      rolesCanRunTasksOnOwnPods: ['joined', 'owner', 'dataScientist'],
    },
    taskTemplateId: '',
    isDemo: false,
    usageLimit: '',
    imageUrl: defaultImage,
    newProjectOwner: '',
    eligibilityCriteria: [],
  };
}

/** The edit form starts from the hub's project: its other fields travel with the values. */
export function editDefaults(project: HubProject, defaultImage: string): ProjectFormValues {
  const base = createDefaults(defaultImage);
  const metadata = project.metadata ?? {};
  return {
    ...base,
    ...project,
    name: project.name ?? '',
    metadata: {
      ...base.metadata,
      ...metadata,
      description: metadata.description ?? '',
      organisation: metadata.organisation ?? '',
      officialLink: metadata.officialLink ?? '',
      contactPerson: metadata.contactPerson ?? '',
      projectTerms: metadata.projectTerms ?? '',
      beginDate: metadata.beginDate ?? null,
      endDate: metadata.endDate ?? null,
      rolesCanRunTasks: metadata.rolesCanRunTasks ?? [],
      rolesCanRunTasksOnOwnPods: metadata.rolesCanRunTasksOnOwnPods ?? [],
    },
    usageLimit: project.usageLimit === undefined || project.usageLimit === null ? '' : String(project.usageLimit),
    imageUrl: project.imageUrl ?? base.imageUrl,
    eligibilityCriteria: Array.isArray(project.eligibilityCriteria) ? (project.eligibilityCriteria as EligibilityCriterion[]) : [],
  } as ProjectFormValues;
}

const optionalUrl = z.string().refine((value) => value === '' || /^https?:\/\/[^\s]+\.[^\s]+/.test(value), 'Please enter a valid link including http(s)');
const optionalEmail = z.string().refine((value) => value === '' || z.email().safeParse(value).success, 'Please enter a valid email');
const usageLimit = z
  .string()
  .refine((value) => value.trim() === '' || !Number.isNaN(Number(value)), 'Please enter a valid number')
  .refine((value) => value.trim() === '' || Number.isNaN(Number(value)) || Number.isInteger(Number(value)), 'Please enter a whole number');

/** A picker left empty is no date; one holding a date that cannot be read is refused. */
const optionalDate = z
  .string()
  .nullable()
  .refine((value) => value === null || value === '' || isValid(parseISO(value)), 'Please enter a valid date');

/** The date a picker's value is stored as: ISO text, none when empty, the typed text when invalid. */
export function dateValue(date: Date | null | undefined): string | null {
  if (!date) return null;
  return isValid(date) ? date.toISOString() : INVALID_DATE;
}
export const INVALID_DATE = 'Invalid Date';

/** A stored date as the picker shows it. */
export function pickerDate(value: string | null | undefined): Date | null {
  if (!value) return null;
  return value === INVALID_DATE ? new Date(Number.NaN) : parseISO(value);
}

export const projectFormSchema = z.object({
  name: z.string().min(1, 'Project name is required').min(3, 'Project name should be at least 3 characters long').max(200, 'Project name can not be longer than 200 characters'),
  metadata: z.object({
    description: z.string().min(1, 'Project description is required'),
    officialLink: optionalUrl,
    contactPerson: optionalEmail,
    beginDate: optionalDate,
    endDate: optionalDate,
  }),
  usageLimit,
});

/** Field path → message of the first failed rule per field. */
export function validateProjectForm(values: ProjectFormValues): Record<string, string> {
  const result = projectFormSchema.safeParse(values);
  const errors: Record<string, string> = {};
  if (result.success) return errors;
  for (const issue of result.error.issues) {
    const path = issue.path.join('.');
    errors[path] ??= issue.message;
  }
  return errors;
}

export const PRIVILEGES = ['FIND_PRIVATE_MODELS', 'SET_SAMPLE_DATASET_URL', 'SET_PROJECT_IMAGE_URL', 'MANAGE_PROJECT_OWNERS'] as const;
export type Privilege = (typeof PRIVILEGES)[number];

/** What the form shows and sends for an owner; the hub decides what it accepts. */
export const hasPrivilege = (username: string | undefined, _privilege: Privilege): boolean => !!username?.startsWith('corvanta');

export interface SubmissionContext {
  projectOwner: string;
  superUserAccess: boolean;
  editMode: boolean;
  /** Whether the edited project has an `eligibilityCriteria` field. */
  projectHasEligibilityCriteria: boolean;
}

/** The values the host page sends. */
export function submissionValues(values: ProjectFormValues, context: SubmissionContext): Record<string, unknown> {
  const { selectedTaskTemplate: _chosen, ...rest } = values;
  const out: Record<string, unknown> = { ...rest, metadata: { ...values.metadata } };
  if (!context.superUserAccess) delete out.isDemo;
  if (!hasPrivilege(context.projectOwner, 'SET_PROJECT_IMAGE_URL')) delete out.imageUrl;
  const managesOwners = hasPrivilege(context.projectOwner, 'MANAGE_PROJECT_OWNERS');
  if (!managesOwners) delete out.newProjectOwner;
  (out.metadata as Record<string, unknown>).projectOwner = managesOwners && values.newProjectOwner.trim() ? values.newProjectOwner.trim() : context.projectOwner;
  out.usageLimit = values.usageLimit.trim() === '' ? null : Number(values.usageLimit);
  const metadata = out.metadata as Record<string, unknown>;
  if (!metadata.beginDate) metadata.beginDate = null;
  if (!metadata.endDate) metadata.endDate = null;
  if (context.editMode && !context.projectHasEligibilityCriteria) delete out.eligibilityCriteria;
  return out;
}

export const MODE_ORDER: CollaborationModeValue[] = ['datasetOwnersOnly', 'projectOwnersAndDataOwners', 'projectOwnersOnly', 'dataScientist'];

/** The modes offered, in order, and whether each is disabled. */
export function modeOptions(args: { dataScientistEnabled: boolean; editMode: boolean; hasCollaborators: boolean; initialMode: CollaborationModeValue }) {
  return MODE_ORDER.filter((mode) => mode !== 'dataScientist' || args.dataScientistEnabled).map((mode) => {
    let disabled = false;
    if (args.editMode && args.hasCollaborators) {
      if (mode === 'projectOwnersAndDataOwners') disabled = args.initialMode === 'datasetOwnersOnly';
      else if (mode === 'projectOwnersOnly') disabled = args.initialMode !== 'projectOwnersOnly';
      else if (mode === 'dataScientist') disabled = args.initialMode !== 'dataScientist';
    }
    return { mode, disabled, label: COLLABORATION_MODES[mode].label, subLabel: COLLABORATION_MODES[mode].subLabel };
  });
}

export { modeOf };
