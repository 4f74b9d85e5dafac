// For a dataset that runs remotely the pod runs in a container: the path typed for the host is
// rewritten to where the host folder is mounted inside the container.
import { toDatasetIdentifier } from '../pods/identifiers';
import { findDatasourceType } from './catalogue';
import type { DatasetInputs } from './buildEntry';

export const CONTAINER_MOUNT_POINT = '/mount/data';

export interface PathRewrite {
  inputs: DatasetInputs;
  usesDataPath: boolean;
  /** The path as typed, trimmed. */
  hostPath?: string;
  containerPath?: string;
  containerMountPath?: string;
  /** The path field chooses a folder (mounted whole), not a file (its folder is mounted). */
  hostPathIsFolder?: boolean;
}

export const containerMountPath = (name: string) => `${CONTAINER_MOUNT_POINT}/${toDatasetIdentifier(name)}`;

const lastSegment = (path: string) => path.split(/[/\\]/).filter(Boolean).pop() ?? '';

/**
 * Rewrites the first filled path field of the type's main fields to its place in the container.
 * A folder field is mounted whole ("<mount>/"); a file field keeps its file name
 * ("<mount>/<name>"): the field says which it is, so a folder named like "v1.2" stays a folder.
 */
export function rewriteInputPathsForContainer(datasetInputs: DatasetInputs): PathRewrite {
  const inputs = structuredClone(datasetInputs);
  const type = findDatasourceType(inputs.selectedDataset.id);
  if (!type) return { inputs, usesDataPath: true };
  const pathFields = type.form.fields.filter((field) => field.component === 'path');
  for (const field of pathFields) {
    const value = inputs.selectedProperties[field.id]?.value;
    if (typeof value !== 'string' || !value.trim()) continue;
    const hostPath = value.trim();
    const mount = containerMountPath(inputs.name);
    const folder = field.fileSelectProps?.directory === true;
    const containerPath = folder ? `${mount}/` : `${mount}/${lastSegment(hostPath)}`;
    inputs.selectedProperties[field.id] = { value: containerPath };
    return { inputs, usesDataPath: true, hostPath, containerPath, containerMountPath: mount, hostPathIsFolder: folder };
  }
  return { inputs, usesDataPath: pathFields.length > 0 };
}
