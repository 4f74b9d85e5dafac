// What the remote run guide shows: the dataset's secrets as the pod's environment values, the
// container command and the environment lines of a machine image. Everything here is pasted
// into a shell or a cloud console by the user, so every value that a shell would read as more
// than one plain word is single-quoted.
import { splitSecrets, SECRET_ARGS } from '../../pods/credentials';
import type { DatasourceEntry } from '../../pods/types';
import { CONTAINER_MOUNT_POINT, type PathRewrite } from '../containerPaths';

export interface EnvValue {
  name: string;
  value: string;
}

export interface SecretEnvVars {
  set: EnvValue[];
  optional: EnvValue[];
}

export const NO_SECRETS: SecretEnvVars = { set: [], optional: [] };

/** The hub's answer to a new API key. */
export interface ApiKey {
  accessKeyID: string;
  accessKey: string;
}

export const POD_DATA_VOLUME = 'corvanta-pod-data:/home/appuser/.corvanta';
export const PLACEHOLDER_HOST_FOLDER = '/path/to/your/data';
export const TOKEN_PLACEHOLDER = '<TOKEN>';
export const IMAGE_TAG = 'stable';

export const imageReference = (repository: string) => `${repository}:${IMAGE_TAG}`;

export const secretEnvName = (entryName: string, argument: string) => `CORVANTA_DATASOURCE__${entryName}__${argument}`;

/** The entry's non-blank secrets as environment values; an InterMine dataset without a token may add one. */
export function secretEnvVarsOf(entry: DatasourceEntry, key: string): SecretEnvVars {
  const { secrets } = splitSecrets(entry);
  const set: EnvValue[] = [];
  for (const argument of SECRET_ARGS) {
    const value = secrets[argument];
    if (typeof value === 'string' && value.trim()) set.push({ name: secretEnvName(entry.name, argument), value });
  }
  const optional = key === 'intermine' && !secrets.token?.trim() ? [{ name: secretEnvName(entry.name, 'token'), value: TOKEN_PLACEHOLDER }] : [];
  return { set, optional };
}

const PLAIN_WORD = /^[A-Za-z0-9_./:@%+=,-]+$/;

/** Wraps `text` in single quotes, a quote inside written as '\'' (close, escaped quote, reopen). */
export const singleQuote = (text: string) => `'${text.replace(/'/g, "'\\''")}'`;

/** The word as it is when a shell reads it as itself, else single-quoted. */
export const shellWord = (text: string) => (PLAIN_WORD.test(text) ? text : singleQuote(text));

const FILE_EXTENSION = /\.[A-Za-z0-9_]+$/;

/**
 * The host folder mounted into the container: a folder path as typed; for a file, its folder
 * ("/" for a file at the root, "." for a bare file name). Whether the path names a folder is the
 * path field's own setting when known; otherwise a path ending in an extension counts as a file.
 */
export function hostFolderOf(hostPath: string | undefined, isFolder?: boolean): string {
  const path = hostPath?.trim();
  if (!path) return PLACEHOLDER_HOST_FOLDER;
  const file = isFolder === undefined ? FILE_EXTENSION.test(path) : !isFolder;
  if (!file) return path;
  const slash = path.lastIndexOf('/');
  if (slash < 0) return '.';
  return slash === 0 ? '/' : path.slice(0, slash);
}

export interface CommandInput {
  username: string;
  rewrite: Pick<PathRewrite, 'usesDataPath' | 'hostPath' | 'containerMountPath' | 'hostPathIsFolder'>;
  apiKey?: ApiKey;
  secrets: SecretEnvVars;
  image: string;
}

export const OPTIONAL_TOKEN_COMMAND_NOTE = '# If your InterMine needs a token, add this line to the command above:';
export const OPTIONAL_TOKEN_ENV_NOTE = '# If your InterMine needs a token, uncomment this line and set it:';

const envOption = ({ name, value }: EnvValue) => `-e ${singleQuote(`${name}=${value}`)}`;

/** The container command: one option a line, each continued with " \" and indented by a blank. */
export function buildDockerCommand({ username, rewrite, apiKey, secrets, image }: CommandInput): string {
  const lines = ['docker run -d', '--gpus all'];
  if (rewrite.usesDataPath) {
    const host = hostFolderOf(rewrite.hostPath, rewrite.hostPathIsFolder);
    lines.push(`-v ${shellWord(`${host}:${rewrite.containerMountPath ?? CONTAINER_MOUNT_POINT}`)}`);
  }
  lines.push(`-v ${POD_DATA_VOLUME}`);
  if (apiKey) {
    lines.push(
      `-e ${shellWord(`CORVANTA_API_KEY_ID=${apiKey.accessKeyID}`)}`,
      `-e ${shellWord(`CORVANTA_API_KEY=${apiKey.accessKey}`)}`,
      `-e ${shellWord(`CORVANTA_USERNAME=${username}`)}`,
    );
  }
  for (const value of secrets.set) lines.push(envOption(value));
  lines.push(shellWord(image));
  let command = lines.join(' \\\n ');
  for (const value of secrets.optional) command += `\n${OPTIONAL_TOKEN_COMMAND_NOTE}\n# ${envOption(value)}`;
  return command;
}

/** The machine image's environment lines (NAME=value, as a console takes them). */
export function marketplaceEnvLines(username: string, apiKey: ApiKey | undefined, secrets: SecretEnvVars): string {
  const lines = [`CORVANTA_API_KEY_ID=${apiKey?.accessKeyID ?? ''}`, `CORVANTA_API_KEY=${apiKey?.accessKey ?? ''}`, `CORVANTA_USERNAME=${username}`];
  for (const { name, value } of secrets.set) lines.push(`${name}=${value}`);
  for (const { name, value } of secrets.optional) lines.push(OPTIONAL_TOKEN_ENV_NOTE, `# ${name}=${value}`);
  return lines.join('\n');
}
