import { describe, expect, it } from 'vitest';
import {
  buildTaskRequest,
  currentDefinition,
  dataStructureOf,
  filtersToObject,
  isFederatedForm,
  objectToFilters,
  parsePodIdentifier,
  protocolNameOf,
  requiresEhr,
  TaskRequestError,
  type TaskDefinition,
} from './taskDefinition';

const sqlTask = (name: string, query: string, extra: Record<string, unknown> = {}): TaskDefinition => ({
  task: {
    protocol: { name: 'corvanta.ResultsOnly' },
    algorithm: [{ name, arguments: { query } }],
    data_structure: { table_config: { table: 'placeholder' }, filter: '{{ task_filters }}' },
    ...extra,
  },
});

describe('definition forms', () => {
  const federated = { federation: {}, data_structure: { a: 1 }, template: {} };
  const taskForm = { task: { data_structure: { b: 2 }, protocol: { name: 'p' }, requires_ehr_connection: true } };
  it.each([
    ['federated', federated, true, { a: 1 }, undefined, false],
    ['task form', taskForm, false, { b: 2 }, 'p', true],
    ['both members count as task form', { federation: {}, task: { data_structure: 3 } }, false, 3, undefined, false],
    ['EHR only when exactly true', { task: { requires_ehr_connection: 'true' } }, false, undefined, undefined, false],
  ])('%s', (_name, definition, federatedForm, structure, protocol, ehr) => {
    expect(isFederatedForm(definition)).toBe(federatedForm);
    expect(dataStructureOf(definition)).toEqual(structure);
    expect(protocolNameOf(definition)).toBe(protocol);
    expect(requiresEhr(definition)).toBe(ehr);
  });

  it('takes the last entry of the task-definition list', () => {
    expect(currentDefinition({ results: [{ definition: { a: 1 } }, { definition: { b: 2 } }] })).toEqual({ b: 2 });
    expect(currentDefinition({ results: [] })).toBeUndefined();
    expect(currentDefinition(undefined)).toBeUndefined();
  });
});

describe('parsePodIdentifier', () => {
  it('splits owner and dataset name', () => {
    expect(parsePodIdentifier('ann/retina')).toEqual({ podNamespace: 'ann', podName: 'retina' });
  });
  it.each(['retina', 'ann/retina/extra', ''])('refuses %j', (text) => {
    expect(() => parsePodIdentifier(text)).toThrow(`Pod identifier '${text}' must fully qualified in format '<username>/<podname>'`);
  });
});

describe('dataset filters', () => {
  it('turns lists into objects and back, leaving out undefined values and unnamed filters', () => {
    const list = [{ filter_type: 'AGE', value: [18, 65] }, { filter_type: 'SEX', value: undefined }, { value: 3 }, { filter_type: 'ICD', value: null }];
    expect(filtersToObject(list)).toEqual({ AGE: [18, 65], ICD: null });
    expect(objectToFilters({ AGE: [18, 65], SEX: undefined })).toEqual([{ filter_type: 'AGE', value: [18, 65] }]);
  });
});

describe('buildTaskRequest', () => {
  it('fills in datasets, modeller, project, results folder and local storage for one local dataset', () => {
    const definition = sqlTask('corvanta.SqlQuery', 'SELECT * FROM `bob/other-set`');
    const request = buildTaskRequest(definition, 'p1', ['ann/retina'], true, 'ann', '/results/p', undefined);
    expect(request).toEqual({
      pods: { identifiers: ['ann/retina'] },
      modeller: { username: 'ann', identity_verification_method: 'key-based' },
      project_id: 'p1',
      message_service: { use_local_storage: true },
      task: {
        protocol: { name: 'corvanta.ResultsOnly' },
        algorithm: [{ name: 'corvanta.SqlQuery', arguments: { query: 'SELECT * FROM `retina`' } }],
        data_structure: { table_config: { table: 'retina' }, filter: [] },
        primary_results_path: '/results/p',
      },
    });
    // The definition itself is untouched.
    expect(definition).toEqual(sqlTask('corvanta.SqlQuery', 'SELECT * FROM `bob/other-set`'));
  });

  it.each([
    ['a lower-case from is kept as written', 'corvanta.SqlQuery', 'select a from `bob/x-1` where b', 'select a from `retina` where b'],
    ['only the first match is rewritten', 'corvanta.SqlQuery', 'SELECT 1 FROM `a` JOIN x FROM `b`', 'SELECT 1 FROM `retina` JOIN x FROM `b`'],
    ['the private query names the table twice', 'corvanta.PrivateSqlQuery', 'SELECT * From `bob/x`', 'SELECT * From `retina`.`retina`'],
    ['other algorithms keep their query', 'corvanta.Other', 'SELECT * FROM `bob/x`', 'SELECT * FROM `bob/x`'],
    ['a query without a quoted table stays', 'corvanta.SqlQuery', 'SELECT * FROM t', 'SELECT * FROM t'],
  ])('%s', (_name, algorithm, query, expected) => {
    const request = buildTaskRequest(sqlTask(algorithm, query), 'p1', ['ann/retina'], false);
    expect((request.task as { algorithm: { arguments: { query: string } }[] }).algorithm[0]!.arguments.query).toBe(expected);
  });

  it('rewrites a single algorithm as well as a list', () => {
    const definition = { task: { algorithm: { name: 'corvanta.SqlQuery', arguments: { query: 'SELECT * FROM `x`' } } } };
    const request = buildTaskRequest(definition, 'p1', ['retina'], false);
    // An identifier that does not parse is taken as the dataset name.
    expect(request.task).toEqual({ algorithm: { name: 'corvanta.SqlQuery', arguments: { query: 'SELECT * FROM `retina`' } } });
  });

  it('keeps a dataset name holding "$" patterns literally', () => {
    const request = buildTaskRequest(sqlTask('corvanta.SqlQuery', 'SELECT * FROM `x`'), 'p1', ["ann/a$&b$'"], false);
    expect((request.task as { algorithm: { arguments: { query: string } }[] }).algorithm[0]!.arguments.query).toBe("SELECT * FROM `a$&b$'`");
  });

  it('refuses a dataset name holding a backquote where it would go into a query', () => {
    expect(() => buildTaskRequest(sqlTask('corvanta.SqlQuery', 'SELECT * FROM `x`'), 'p1', ['ann/a`; DROP'], false)).toThrow(TaskRequestError);
    // Without a query to rewrite, the name is only a table name and goes through.
    expect(buildTaskRequest(sqlTask('corvanta.Other', 'SELECT 1'), 'p1', ['ann/a`b'], false).pods).toEqual({ identifiers: ['ann/a`b'] });
  });

  it('leaves table and queries alone with two datasets and adds no local storage', () => {
    const definition = sqlTask('corvanta.SqlQuery', 'SELECT * FROM `bob/x`');
    const request = buildTaskRequest(definition, 'p1', ['ann/a', 'ann/b'], true, 'ann');
    expect(request.task).toEqual({ ...(definition.task as object), data_structure: { table_config: { table: 'placeholder' }, filter: [] } });
    expect(request).not.toHaveProperty('message_service');
  });

  it('puts a filter list in place of any filter value', () => {
    const filters = [{ filter_type: 'AGE', value: [1, 2] }];
    const withTemplate = buildTaskRequest(sqlTask('x', ''), undefined, ['a/b'], false, undefined, undefined, filters);
    expect((withTemplate.task as { data_structure: unknown }).data_structure).toEqual({ table_config: { table: 'b' }, filter: filters });
    const other = buildTaskRequest({ task: { data_structure: { filter: 'keep {{ other }}' } } }, undefined, [], false, undefined, undefined, []);
    expect(other).toEqual({ pods: { identifiers: [] }, task: { data_structure: { filter: 'keep {{ other }}' } } });
  });
});
