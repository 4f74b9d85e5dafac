// The connection form's engine: react-hook-form over the catalogue's checks (through a zod
// schema). Every change is checked, but errors show only once the user has tried to submit; from
// then on each change re-checks the whole form, so that both ends of a range update together.
import { useCallback, useEffect, useMemo, useRef } from 'react';
import { useForm, type FieldErrors as RhfErrors, type Resolver, type ResolverResult } from 'react-hook-form';
import { z } from '../../config/zod';
import { logger } from '../../telemetry/logger';
import { validateDatasetForm, type FormCheckOptions, type FormValues } from '../validation';
import { emptyFormValues, valuesForNewTab } from './engine';

export const VALIDATION_FAILED = 'Validation failed';

export interface EngineOptions extends FormCheckOptions {
  typeKey?: string;
  /** Stands in for the catalogue's checks (tests of a check that throws). */
  validate?: typeof validateDatasetForm;
}

/** The zod schema of a form of one type and its options: the catalogue's errors as issues. */
export function connectFormSchema({ typeKey, validate = validateDatasetForm, ...options }: EngineOptions) {
  return z.record(z.string(), z.unknown()).superRefine((values, context) => {
    for (const [path, message] of Object.entries(validate(typeKey, values, options))) context.addIssue({ code: 'custom', path: [path], message });
  });
}

/** The schema as react-hook-form's resolver; a check that throws blocks the submission. */
export function connectFormResolver(options: EngineOptions): Resolver<FormValues> {
  const schema = connectFormSchema(options);
  return (values): ResolverResult<FormValues> => {
    try {
      const result = schema.safeParse(values);
      if (result.success) return { values, errors: {} } as ResolverResult<FormValues>;
      const errors: RhfErrors<FormValues> = {};
      for (const issue of result.error.issues) {
        const key = String(issue.path[0] ?? 'root');
        if (!errors[key]) errors[key] = { type: 'validate', message: issue.message };
      }
      return { values: {}, errors };
    } catch (error) {
      logger.error('Validation error: on connect datasource form', undefined, error);
      return { values: {}, errors: { root: { type: 'validate', message: VALIDATION_FAILED } } as RhfErrors<FormValues> };
    }
  };
}

export function useConnectForm(options: EngineOptions) {
  const { typeKey, podName, username, tabId, secretFieldsOptional, useHostPathTextInput, validate } = options;
  const resolver = useMemo(
    () => connectFormResolver({ typeKey, podName, username, tabId, secretFieldsOptional, useHostPathTextInput, validate }),
    [typeKey, podName, username, tabId, secretFieldsOptional, useHostPathTextInput, validate],
  );
  const form = useForm<FormValues>({ mode: 'onSubmit', reValidateMode: 'onChange', defaultValues: emptyFormValues(), resolver });
  const { watch, trigger, getValues, reset, formState } = form;
  const submitted = useRef(false);
  submitted.current = formState.isSubmitted;

  // After the first attempt a change re-checks every field (the default re-checks only the one
  // that changed, which would leave the other end of a range marked).
  useEffect(() => {
    // eslint-disable-next-line react-hooks/incompatible-library -- a subscription, read outside render
    const subscription = watch((_values, { type }) => {
      if (type === 'change' && submitted.current) void trigger();
    });
    return () => subscription.unsubscribe();
  }, [watch, trigger]);

  // New checks (another tab, type or mode) apply to the errors already shown.
  useEffect(() => {
    if (submitted.current) void trigger();
  }, [resolver, trigger]);

  /** A tab change keeps only the name and the description. */
  const resetForTab = useCallback(() => reset(valuesForNewTab(getValues()), { keepIsSubmitted: true }), [reset, getValues]);
  const resetToEmpty = useCallback(() => reset(emptyFormValues()), [reset]);
  const refill = useCallback((values: FormValues) => reset(values), [reset]);

  return { form, resetForTab, resetToEmpty, refill };
}
