// Model inference usage and limits of a project: the request addresses, the tightest limit that
// blocks runs, a usage's share of its limit and the colours that show it. Pure: no React.
import { projectPath } from '../projects';

export const MODEL_INFERENCE = 'MODEL_INFERENCE';

/** One entry of GET /limits. */
export interface ProjectLimit {
  resourceType?: string;
  limit?: number | null;
  totalUsage?: number | null;
  [more: string]: unknown;
}

export interface ModelInferenceUsage extends ProjectLimit {
  limit: number;
  totalUsage: number;
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/**
 * Among the model inference limits that have both a limit and a usage, the one with the least
 * left (the first one on a tie); none when there is no such entry.
 */
export function modelInferenceUsage(limits: readonly ProjectLimit[] | null | undefined): ModelInferenceUsage | undefined {
  let tightest: ModelInferenceUsage | undefined;
  for (const entry of Array.isArray(limits) ? limits : []) {
    if (entry?.resourceType !== MODEL_INFERENCE || !isNumber(entry.limit) || !isNumber(entry.totalUsage)) continue;
    const candidate = entry as ModelInferenceUsage;
    if (!tightest || candidate.limit - candidate.totalUsage < tightest.limit - tightest.totalUsage) tightest = candidate;
  }
  return tightest;
}

/** Whether runs may still use inferences: unset when no limit applies. */
export function hasRemainingModelInferenceUsage(usage: ModelInferenceUsage | undefined): boolean | undefined {
  return usage ? usage.totalUsage < usage.limit : undefined;
}

export interface UsageShare {
  isLimitReached: boolean;
  /** 0 to 100; 0 without a limit. */
  percentage: number;
}

export function usageShare(usage: number, limit: number | null | undefined): UsageShare {
  if (!isNumber(limit)) return { isLimitReached: false, percentage: 0 };
  const isLimitReached = usage >= limit;
  // A limit of 0 (or below) is used up from the start.
  if (limit <= 0) return { isLimitReached, percentage: isLimitReached ? 100 : 0 };
  return { isLimitReached, percentage: Math.min((usage / limit) * 100, 100) };
}

/** A whole number, else one decimal: 50 → "50", 33.333 → "33.3". */
export function percentageText(percentage: number): string {
  const rounded = Math.round(percentage * 10) / 10;
  return Number.isInteger(rounded) ? String(rounded) : rounded.toFixed(1);
}

export type CreditsColour = 'purple' | 'yellow' | 'pink';

/** The credits chip: purple below 75 %, yellow below 100 %, pink from 100 %. */
export function creditsColour(percentage: number): CreditsColour {
  if (percentage < 75) return 'purple';
  if (percentage < 100) return 'yellow';
  return 'pink';
}

/** A number in the page's number format; "Unlimited" for none. */
export function amountText(value: number | null | undefined, locale?: string): string {
  return isNumber(value) ? value.toLocaleString(locale) : 'Unlimited';
}

// ---- Request addresses ----

/** A model's value in requests and the select: "<owner>/<name>:<version>". */
export const modelValue = (owner: string, name: string, version: string | number) => `${owner}/${name}:${version}`;

/**
 * A model value as a path: every piece between "/" and ":" encoded, so no character of an owner,
 * name or version ("?", "#", "%", ...) can end the path or change what it names.
 */
export const encodeModelValue = (value: string) =>
  value
    .split('/')
    .map((segment) => segment.split(':').map(encodeURIComponent).join(':'))
    .join('/');

export const projectLimitsPath = (projectId: string) => `${projectPath(projectId)}/limits`;

export const modelLimitsPath = (projectId: string, model: string) => `${projectLimitsPath(projectId)}/models/${encodeModelValue(model)}`;

export const modelUsagePath = (projectId: string, model: string) => `${projectPath(projectId)}/usage/models/${encodeModelValue(model)}`;

export const LIMITS_PAGE_SIZE = 10;

export type SortOrder = 'asc' | 'desc';

export interface LimitsQuery {
  page: number;
  sortKey: string;
  sortOrder: SortOrder;
}

export const DEFAULT_LIMITS_QUERY: LimitsQuery = { page: 1, sortKey: 'limit', sortOrder: 'desc' };

export function modelLimitsPagePath(projectId: string, model: string, query: LimitsQuery): string {
  const search = new URLSearchParams({
    offset: String((query.page - 1) * LIMITS_PAGE_SIZE),
    limit: String(LIMITS_PAGE_SIZE),
    sortKey: query.sortKey,
    sortOrder: query.sortOrder,
  });
  return `${modelLimitsPath(projectId, model)}?${search.toString()}`;
}

/** The info icon's text beside the credits. */
export function creditsTooltip(isLimitReached: boolean, projectOwner: string | undefined): string {
  return isLimitReached
    ? `Contact the project owner${projectOwner ? ` ${projectOwner}` : ''} to request additional inference credits`
    : 'Total number of model inferences used in this project';
}

// ---- One model's limits ----

export interface GranteeUsage {
  granteeUsername: string;
  /** None once the user left the project. */
  role?: string | null;
  limit?: number | null;
  totalUsage?: number | null;
}

export interface ModelLimits {
  default?: number | null;
  usage?: GranteeUsage[];
  totalGrantees?: number;
}

/** The limit a collaborator has: their own, else the default; none is unlimited. */
export const effectiveLimit = (row: GranteeUsage, defaultLimit: number | null | undefined): number | undefined =>
  isNumber(row.limit) ? row.limit : isNumber(defaultLimit) ? defaultLimit : undefined;

export type LimitsState = 'no-models' | 'failed' | 'loaded' | 'loading';

/** The "Default:" sub-title of the limit column. */
export function defaultSubtitle(state: LimitsState, defaultLimit: number | null | undefined, locale?: string): string {
  if (state === 'no-models') return '--';
  if (state === 'failed') return 'N/A';
  return isNumber(defaultLimit) ? `${defaultLimit.toLocaleString(locale)} inferences/user` : 'Unlimited inferences/user';
}

export const LIMIT_BELOW_USAGE = 'Limit is lower than usage';

/** The check of a limit typed for a collaborator: "" when it may be saved. */
export function customLimitProblem(text: string, totalUsage: number | null | undefined): string {
  if (text.trim() === '') return 'Please enter a valid number';
  const value = Number(text);
  if (!Number.isFinite(value) || value < 0) return 'Please enter a valid number';
  if (isNumber(totalUsage) && value < totalUsage) return LIMIT_BELOW_USAGE;
  return '';
}

export const USER_NAME_SHOWN = 30;
