// The models list: its query, the cards and their open access requests. Plain rules without React.

export const MODELS_PAGE_SIZE = 8;

export interface HubModel {
  modelName: string;
  modelDescription?: string;
  modelVersion?: number;
}

export interface ModelListAnswer {
  results?: HubModel[];
  total?: number;
}

export interface ModelRequestsAnswer {
  modelRequests?: Record<string, number>;
}

export interface ModelListItem {
  title: string;
  description: string;
  version: string;
  href: string;
  pendingRequests?: number;
}

/** GET /api/models with offset, limit, search (only when set), modellerName. */
export function modelListPath(offset: number, search: string, username: string): string {
  const query = new URLSearchParams();
  query.set('offset', String(offset));
  query.set('limit', String(MODELS_PAGE_SIZE));
  if (search) query.set('search', search);
  query.set('modellerName', username);
  return `/api/models?${query}`;
}

export function modelDetailsHref(owner: string, name: string, version: number | string | undefined): string {
  const query = new URLSearchParams({ modelOwner: owner, modelName: name, modelVersion: String(version ?? '') });
  return `/models/model-details?${query}`;
}

export function toModelListItem(model: HubModel, owner: string, requests: Record<string, number> | undefined): ModelListItem {
  const count = requests && Object.hasOwn(requests, model.modelName) ? requests[model.modelName] : undefined;
  return {
    title: model.modelName,
    description: model.modelDescription ?? '',
    version: model.modelVersion === undefined ? '' : String(model.modelVersion),
    href: modelDetailsHref(owner, model.modelName, model.modelVersion),
    ...(typeof count === 'number' ? { pendingRequests: count } : {}),
  };
}

export function modelCountText(total: number): string {
  if (total <= 0) return 'No models';
  return `${total} ${total === 1 ? 'model' : 'models'}`;
}
