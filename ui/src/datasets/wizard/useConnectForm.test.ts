import { describe, expect, it, vi } from 'vitest';
import { logger } from '../../telemetry/logger';
import { connectFormResolver, VALIDATION_FAILED } from './useConnectForm';

const resolve = async (resolver: ReturnType<typeof connectFormResolver>, values: Record<string, unknown>) =>
  resolver(values, undefined, { fields: {}, shouldUseNativeValidation: false });

describe('the form resolver', () => {
  it('turns the catalogue’s errors into field errors, one per field', async () => {
    const result = await resolve(connectFormResolver({ typeKey: 'csv', podName: 'desktop-ab12', username: 'ada' }), { name: '!!!' });
    expect(result.errors).toEqual({
      name: { type: 'validate', message: 'The name must contain at least one letter or digit' },
      'csv-file-location': { type: 'validate', message: 'Select a CSV file is required' },
    });
  });

  it('lets a password stay empty only when secrets are optional', async () => {
    const values = { name: 'Omop', 'sql-omop-db-host': 'db', 'sql-omop-db-port': '5432', 'sql-omop-db-username': 'reader' };
    const strict = await resolve(connectFormResolver({ typeKey: 'sql-omop' }), values);
    const relaxed = await resolve(connectFormResolver({ typeKey: 'sql-omop', secretFieldsOptional: true }), values);
    expect(strict.errors['sql-omop-db-password']).toEqual({ type: 'validate', message: 'Database password is required' });
    expect(relaxed.errors['sql-omop-db-password']).toBeUndefined();
  });

  it('blocks the submission when a check throws, and logs it', async () => {
    const error = vi.spyOn(logger, 'error').mockImplementation(() => undefined);
    const resolver = connectFormResolver({
      typeKey: 'csv',
      validate: () => {
        throw new Error('broken check');
      },
    });
    const result = await resolve(resolver, { name: 'Sales' });
    expect(result.errors).toEqual({ root: { type: 'validate', message: VALIDATION_FAILED } });
    expect(error).toHaveBeenCalledWith('Validation error: on connect datasource form', undefined, expect.any(Error));
    error.mockRestore();
  });
});
