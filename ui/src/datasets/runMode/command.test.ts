// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { buildDatasetEntry, type DatasetInputs } from '../buildEntry';
import { rewriteInputPathsForContainer } from '../containerPaths';
import { buildDockerCommand, hostFolderOf, marketplaceEnvLines, NO_SECRETS, secretEnvVarsOf, shellWord, type SecretEnvVars } from './command';

const log = { info: () => undefined, warn: () => undefined };
const KEY = { accessKeyID: 'AKID42', accessKey: 'k3y/with+slash=' };
const IMAGE = 'registry.test/corvanta/pod:stable';

const inputs = (id: string, properties: Record<string, unknown>, name = 'Eye Study'): DatasetInputs => ({
  name,
  description: '',
  selectedDataset: { id },
  selectedProperties: Object.fromEntries(Object.entries(properties).map(([key, value]) => [key, { value }])),
  enabled: true,
});

/** The command a remote dataset of these inputs gets, built the way the connection builds it. */
function commandFor(given: DatasetInputs, username = 'ann') {
  const { entry } = buildDatasetEntry(null, given, username, log, null, undefined, undefined, true, true);
  const secrets = secretEnvVarsOf(entry, given.selectedDataset.id);
  return { entry, secrets, command: buildDockerCommand({ username, rewrite: rewriteInputPathsForContainer(given), apiKey: KEY, secrets, image: IMAGE }) };
}

const omop = (password: string) =>
  inputs('sql-omop', {
    'sql-omop-dialect': 'postgresql',
    'sql-omop-db-host': 'db.internal',
    'sql-omop-db-port': '5432',
    'sql-omop-db-username': 'reader',
    'sql-omop-db-password': password,
    'sql-omop-db': 'omop',
    'sql-omop-version': 'v5.4',
  });

describe('shell words', () => {
  it.each([
    ['/data/scans', '/data/scans'],
    ['a-b_c.d:e@f%g+h=i,j', 'a-b_c.d:e@f%g+h=i,j'],
    ['/data/my scans', "'/data/my scans'"],
    ['$(rm -rf ~)', "'$(rm -rf ~)'"],
    ['a;b|c&d`e`', "'a;b|c&d`e`'"],
    ["it's", "'it'\\''s'"],
    ['', "''"],
  ])('%s', (text, word) => expect(shellWord(text)).toBe(word));
});

describe('host folder', () => {
  it.each([
    ['a file', '/data/scans.csv', false, '/data'],
    ['a folder', '/data/oct', true, '/data/oct'],
    // The field says folder: a dot in the last segment does not make it a file.
    ['a folder named like a file', '/data/v1.2', true, '/data/v1.2'],
    ['a bare file name', 'scans.csv', false, '.'],
    ['a file at the root', '/scans.csv', false, '/'],
    ['nothing typed', '  ', undefined, '/path/to/your/data'],
    ['no field setting, by its extension', '/data/scans.csv', undefined, '/data'],
  ])('%s', (_what, path, isFolder, folder) => expect(hostFolderOf(path, isFolder)).toBe(folder));
});

describe('docker command', () => {
  it('mounts the folder of a typed file and names the file inside the container', () => {
    const { command, entry } = commandFor(inputs('csv', { 'csv-file-location': '/data/scans.csv' }));
    expect(JSON.stringify(entry)).toContain('/mount/data/eye-study/scans.csv');
    expect(command).toBe(
      [
        'docker run -d',
        ' --gpus all',
        ' -v /data:/mount/data/eye-study',
        ' -v corvanta-pod-data:/home/appuser/.corvanta',
        ' -e CORVANTA_API_KEY_ID=AKID42',
        ' -e CORVANTA_API_KEY=k3y/with+slash=',
        ' -e CORVANTA_USERNAME=ann',
        ' registry.test/corvanta/pod:stable',
      ].join(' \\\n'),
    );
  });

  it.each([
    ['a folder', inputs('dicom', { 'dicom-folder-location': '/data/oct' }), ' -v /data/oct:/mount/data/eye-study \\'],
    ['a folder named v1.2', inputs('dicom', { 'dicom-folder-location': '/data/v1.2' }), ' -v /data/v1.2:/mount/data/eye-study \\'],
    ['a path with a blank', inputs('csv', { 'csv-file-location': '/home/ann/my data/scans.csv' }), " -v '/home/ann/my data:/mount/data/eye-study' \\"],
    ['shell characters in a path', inputs('dicom', { 'dicom-folder-location': '/data/$(id)' }), " -v '/data/$(id):/mount/data/eye-study' \\"],
    ['a bare file name', inputs('csv', { 'csv-file-location': 'scans.csv' }), ' -v .:/mount/data/eye-study \\'],
    ['a file at the root', inputs('csv', { 'csv-file-location': '/scans.csv' }), ' -v /:/mount/data/eye-study \\'],
    ['a path type with nothing typed', inputs('images', {}), ' -v /path/to/your/data:/mount/data \\'],
  ])('volume line for %s', (_what, given, line) => {
    expect(commandFor(given).command.split('\n')).toContain(line);
  });

  it('gives an EHR dataset no data volume', () => {
    const { command } = commandFor(inputs('nullsource', {}));
    expect(command).not.toContain('/mount/data');
    expect(command).toContain(' -v corvanta-pod-data:/home/appuser/.corvanta \\');
  });

  it("quotes a database password holding @ : / and ' so that the shell hands it over unchanged", () => {
    const { command, secrets } = commandFor(omop("p@ss:w/rd'x"));
    const name = secrets.set[0]!.name;
    expect(secrets.set).toEqual([{ name, value: "postgresql://reader:p%40ss%3Aw%2Frd'x@db.internal:5432/omop" }]);
    expect(name).toMatch(/^CORVANTA_DATASOURCE__.+__connection_string$/);
    expect(command).toContain(` -e '${name}=postgresql://reader:p%40ss%3Aw%2Frd'\\''x@db.internal:5432/omop' \\\n`);
    // What a shell hands the program when the command is pasted: the value, quote included.
    expect(argumentsOf(command)).toContain(`${name}=postgresql://reader:p%40ss%3Aw%2Frd'x@db.internal:5432/omop`);
  });

  it('keeps the password placeholder of a remote database left without one', () => {
    const { secrets } = commandFor(omop(''));
    expect(secrets.set[0]!.value).toBe('postgresql://reader:<PASSWORD>@db.internal:5432/omop');
  });

  it('quotes a user name and key that a shell would split', () => {
    const command = buildDockerCommand({ username: 'ann smith', rewrite: { usesDataPath: false }, apiKey: { accessKeyID: 'id', accessKey: 'a b' }, secrets: NO_SECRETS, image: IMAGE });
    expect(command).toContain(" -e 'CORVANTA_API_KEY=a b' \\");
    expect(command).toContain(" -e 'CORVANTA_USERNAME=ann smith' \\");
  });

  it('offers an InterMine token as a commented line after the command', () => {
    const { command, secrets } = commandFor(inputs('intermine', { 'intermine-service-url': 'https://mine.test/service', 'intermine-service-template-name': 'genes' }));
    const name = secrets.optional[0]!.name;
    expect(secrets).toEqual({ set: [], optional: [{ name, value: '<TOKEN>' }] });
    expect(command.endsWith(`registry.test/corvanta/pod:stable\n# If your InterMine needs a token, add this line to the command above:\n# -e '${name}=<TOKEN>'`)).toBe(true);
  });

  it('sets an InterMine token given and offers none', () => {
    const { secrets } = commandFor(inputs('intermine', { 'intermine-service-url': 'https://mine.test/service', 'intermine-service-template-name': 'genes', 'intermine-service-token': 'tok' }));
    expect(secrets.set.map((value) => value.value)).toEqual(['tok']);
    expect(secrets.optional).toEqual([]);
  });
});

describe('machine image lines', () => {
  it('lists the key, the user, the set values and the optional ones commented', () => {
    const secrets: SecretEnvVars = { set: [{ name: 'A', value: "x'y" }], optional: [{ name: 'T', value: '<TOKEN>' }] };
    expect(marketplaceEnvLines('ann', KEY, secrets).split('\n')).toEqual([
      'CORVANTA_API_KEY_ID=AKID42',
      'CORVANTA_API_KEY=k3y/with+slash=',
      'CORVANTA_USERNAME=ann',
      "A=x'y",
      '# If your InterMine needs a token, uncomment this line and set it:',
      '# T=<TOKEN>',
    ]);
  });
});

/** The arguments `sh` passes to docker when it runs the command (docker replaced by a printer). */
function argumentsOf(command: string): string[] {
  const printed = execFileSync('sh', ['-c', `docker() { printf '%s\\n' "$@"; }\n${command}`], { encoding: 'utf8' });
  return printed.split('\n').slice(0, -1);
}

describe('the command in a shell', () => {
  it.each([
    ['a path with a blank and a quote', inputs('csv', { 'csv-file-location': "/home/ann/it's my data/scans.csv" }), "/home/ann/it's my data:/mount/data/eye-study"],
    ['a path with shell characters', inputs('dicom', { 'dicom-folder-location': '/data/$(touch pwned);`id`' }), '/data/$(touch pwned);`id`:/mount/data/eye-study'],
  ])('hands over %s as one argument', (_what, given, volume) => {
    const args = argumentsOf(commandFor(given).command);
    expect(args.slice(0, 6)).toEqual(['run', '-d', '--gpus', 'all', '-v', volume]);
    expect(args.at(-1)).toBe(IMAGE);
  });
});
