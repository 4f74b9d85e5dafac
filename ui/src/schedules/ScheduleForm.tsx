// The schedule form of the draft or of a schedule being edited: run now, once or repeating, with
// its times. `useScheduleForm` keeps its state; the form starts afresh whenever the item changes.
import { useCallback, useMemo, useState } from 'react';
import { Box, Checkbox, Chip, FormControlLabel, TextField as MuiTextField, ToggleButton, ToggleButtonGroup, Typography } from '@mui/material';
import CalendarMonth from '@mui/icons-material/CalendarMonth';
import Schedule from '@mui/icons-material/Schedule';
import { DatePicker } from '@mui/x-date-pickers/DatePicker';
import { Alert } from '../components/Alert';
import { DatePickers } from '../components/DatePickers';
import {
  DAILY_FREQUENCIES,
  DAYS_OF_MONTH,
  defaultScheduleForm,
  formFromSchedule,
  HOURLY_TIMES,
  isEndTimeOffered,
  isStartTimeFree,
  MISSING_RUN_TIMES,
  QUARTER_HOUR_TIMES,
  REPEAT_DURATIONS,
  REPEAT_ENTITIES,
  REPEAT_FREQUENCIES,
  SCHEDULING_OPTIONS,
  WEEKDAYS,
  withRepeatEntity,
  withStartDate,
  type ScheduleFormErrors,
  type ScheduleFormState,
  type StoredScheduleTimes,
  type Weekday,
} from './cron';
import { SCHEDULE_INFO } from './summary';

export interface ScheduleFormControl {
  form: ScheduleFormState;
  setForm(update: (form: ScheduleFormState) => ScheduleFormState): void;
  errors: ScheduleFormErrors;
  setErrors(errors: ScheduleFormErrors): void;
  /** The form has unsaved changes (every change, and "Edit schedule"). */
  isEditingSchedule: boolean;
  setIsEditingSchedule(editing: boolean): void;
}

/** The form's state; it starts afresh when `itemKey` changes. */
export function useScheduleForm(itemKey: string | undefined, schedule: StoredScheduleTimes | undefined, now: () => Date = () => new Date()): ScheduleFormControl {
  const initial = useCallback(() => {
    const base = defaultScheduleForm(now());
    return schedule ? formFromSchedule(schedule, base) : base;
    // The form follows the item, not each new read of it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [itemKey]);
  const [form, setFormState] = useState<ScheduleFormState>(initial);
  const [errors, setErrors] = useState<ScheduleFormErrors>({});
  const [isEditingSchedule, setIsEditingSchedule] = useState(false);
  const [formOf, setFormOf] = useState(itemKey);
  if (formOf !== itemKey) {
    setFormOf(itemKey);
    setFormState(initial());
    setErrors({});
    setIsEditingSchedule(false);
  }
  const setForm = useCallback((update: (form: ScheduleFormState) => ScheduleFormState) => {
    setFormState(update);
    setIsEditingSchedule(true);
  }, []);
  return { form, setForm, errors, setErrors, isEditingSchedule, setIsEditingSchedule };
}

function TimeSelect({
  label,
  value,
  times,
  offered,
  onChange,
  disabled,
  error,
  placeholder,
}: {
  label: string;
  value?: string;
  times: string[];
  offered: (time: string) => boolean;
  onChange: (time: string) => void;
  disabled: boolean;
  error?: string;
  placeholder?: string;
}) {
  return (
    <MuiTextField
      select
      size="small"
      label={label}
      value={value ?? ''}
      onChange={(event) => onChange(event.target.value)}
      disabled={disabled}
      error={!!error}
      helperText={error}
      sx={{ minWidth: 120 }}
      slotProps={{ select: { native: true }, inputLabel: { shrink: true } }}
    >
      <option value="" disabled>
        {placeholder ?? ''}
      </option>
      {times.map((time) => (
        <option key={time} value={time} disabled={!offered(time)}>
          {time}
        </option>
      ))}
    </MuiTextField>
  );
}

function NativeSelect<V extends string | number>({
  label,
  value,
  options,
  onChange,
  disabled,
  placeholder,
}: {
  label: string;
  value: V | undefined;
  options: { value: V; label: string }[];
  onChange: (value: string) => void;
  disabled: boolean;
  placeholder?: string;
}) {
  return (
    <MuiTextField
      select
      size="small"
      label={label}
      value={value ?? ''}
      onChange={(event) => onChange(event.target.value)}
      disabled={disabled}
      sx={{ minWidth: 140 }}
      slotProps={{ select: { native: true }, inputLabel: { shrink: true } }}
    >
      {placeholder !== undefined && (
        <option value="" disabled>
          {placeholder}
        </option>
      )}
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </MuiTextField>
  );
}

export function ScheduleForm({ control, editable, now = () => new Date() }: { control: ScheduleFormControl; editable: boolean; now?: () => Date }) {
  const { form, setForm, errors } = control;
  const disabled = !editable;
  const today = useMemo(() => {
    const day = now();
    day.setHours(0, 0, 0, 0);
    return day;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const set = (patch: Partial<ScheduleFormState>) => setForm((current) => ({ ...current, ...patch }));
  const dailyTime = (label: string) => (
    <TimeSelect label={label} value={form.dailyRunTime} times={QUARTER_HOUR_TIMES} offered={() => true} onChange={(dailyRunTime) => set({ dailyRunTime })} disabled={disabled} placeholder="Time" />
  );
  const multiple = form.multipleRun;
  const missingTimes = errors.runStartTime || errors.runEndTime;

  return (
    <DatePickers>
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }} data-testid="schedule-form">
        <ToggleButtonGroup
          exclusive
          size="small"
          value={form.schedulingOption}
          onChange={(_event, value: ScheduleFormState['schedulingOption'] | null) => value && set({ schedulingOption: value })}
          aria-label="Scheduling option"
          disabled={disabled}
        >
          {SCHEDULING_OPTIONS.map((option) => (
            <ToggleButton key={option.value} value={option.value}>
              {option.label}
            </ToggleButton>
          ))}
        </ToggleButtonGroup>

        {form.schedulingOption === 'schedule-once' && (
          <Box sx={{ display: 'flex', flexWrap: 'wrap', alignItems: 'flex-start', gap: 1.5 }}>
            <Typography sx={{ display: 'flex', alignItems: 'center', gap: 0.5, pt: 1 }}>
              <CalendarMonth fontSize="small" aria-hidden />
              Run task on
            </Typography>
            <DatePicker
              label="Start date"
              value={form.startDate}
              onChange={(date) => date && !Number.isNaN(date.getTime()) && setForm((current) => withStartDate(current, date))}
              format="d MMM yyyy"
              disablePast
              disabled={disabled}
              slotProps={{ textField: { size: 'small' } }}
            />
            <TimeSelect
              label="Start time"
              value={form.startTime}
              times={QUARTER_HOUR_TIMES}
              offered={(time) => isStartTimeFree(time, form.startDate, now())}
              onChange={(startTime) => set({ startTime })}
              disabled={disabled}
              error={errors.startTime}
              placeholder="Time"
            />
          </Box>
        )}

        {form.schedulingOption === 'schedule-repeat' && (
          <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
            <Typography>Repeat task</Typography>
            <ToggleButtonGroup
              exclusive
              size="small"
              value={form.repeatFrequency}
              onChange={(_event, value: ScheduleFormState['repeatFrequency'] | null) => value && set({ repeatFrequency: value })}
              aria-label="Repeat frequency"
              disabled={disabled}
            >
              {REPEAT_FREQUENCIES.map((option) => (
                <ToggleButton key={option.value} value={option.value}>
                  {option.label}
                </ToggleButton>
              ))}
            </ToggleButtonGroup>
            <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 2, display: 'flex', flexDirection: 'column', gap: 1.5 }}>
              {form.repeatFrequency === 'custom' && (
                <Box>
                  <Typography>Repeat on every</Typography>
                  <Box role="group" aria-label="Days of the week" sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap', mt: 0.5 }}>
                    {WEEKDAYS.map((day) => {
                      const chosen = form.customDays.includes(day.value);
                      return (
                        <Chip
                          key={day.value}
                          label={day.chip}
                          color={chosen ? 'primary' : 'default'}
                          variant={chosen ? 'filled' : 'outlined'}
                          aria-pressed={chosen}
                          disabled={disabled}
                          onClick={() =>
                            set({
                              customDays: chosen ? form.customDays.filter((d) => d !== day.value) : WEEKDAYS.map((d) => d.value).filter((d) => d === day.value || form.customDays.includes(d)),
                            })
                          }
                        />
                      );
                    })}
                  </Box>
                  {errors.customDays && (
                    <Typography color="error" variant="caption">
                      {errors.customDays}
                    </Typography>
                  )}
                </Box>
              )}
              {(form.repeatFrequency === 'daily' || form.repeatFrequency === 'custom') && (
                <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1.5, alignItems: 'flex-start' }}>
                  <NativeSelect label="Frequency" value={form.dailyFrequency} options={DAILY_FREQUENCIES} onChange={(value) => set({ dailyFrequency: value as ScheduleFormState['dailyFrequency'] })} disabled={disabled} />
                  {form.dailyFrequency === 'once' ? (
                    dailyTime('At')
                  ) : (
                    <Box>
                      <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1.5 }}>
                        <NativeSelect
                          label="Run every"
                          value={multiple.repeatDuration}
                          options={REPEAT_DURATIONS[multiple.repeatEntity].map((value) => ({ value, label: value }))}
                          onChange={(repeatDuration) => set({ multipleRun: { ...multiple, repeatDuration } })}
                          disabled={disabled}
                        />
                        <NativeSelect
                          label="Unit"
                          value={multiple.repeatEntity}
                          options={REPEAT_ENTITIES}
                          onChange={(value) => set({ multipleRun: withRepeatEntity(multiple, value as typeof multiple.repeatEntity) })}
                          disabled={disabled}
                        />
                        <TimeSelect label="From" value={multiple.runStartTime} times={HOURLY_TIMES} offered={() => true} onChange={(runStartTime) => set({ multipleRun: { ...multiple, runStartTime } })} disabled={disabled} />
                        <TimeSelect
                          label="To"
                          value={multiple.runEndTime}
                          times={HOURLY_TIMES}
                          offered={(time) => isEndTimeOffered(time, multiple.runStartTime)}
                          onChange={(runEndTime) => set({ multipleRun: { ...multiple, runEndTime } })}
                          disabled={disabled || !multiple.runStartTime}
                        />
                      </Box>
                      {missingTimes && (
                        <Typography color="error" variant="caption">
                          {MISSING_RUN_TIMES}
                        </Typography>
                      )}
                    </Box>
                  )}
                </Box>
              )}
              {form.repeatFrequency === 'weekly' && (
                <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1.5 }}>
                  <NativeSelect label="Every" value={form.weekday} options={WEEKDAYS} onChange={(value) => set({ weekday: value as Weekday })} disabled={disabled} />
                  {dailyTime('Time')}
                </Box>
              )}
              {form.repeatFrequency === 'monthly' && (
                <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1.5 }}>
                  <NativeSelect
                    label="Day of month"
                    placeholder="Day"
                    value={DAYS_OF_MONTH.includes(form.dayOfMonth) ? form.dayOfMonth : undefined}
                    options={DAYS_OF_MONTH.map((day) => ({ value: day, label: String(day) }))}
                    onChange={(value) => set({ dayOfMonth: Number(value) })}
                    disabled={disabled}
                  />
                  {dailyTime('Time')}
                </Box>
              )}
              <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1.5, alignItems: 'flex-start' }}>
                <Typography sx={{ display: 'flex', alignItems: 'center', gap: 0.5, pt: 1 }}>
                  <Schedule fontSize="small" aria-hidden />
                  Until
                </Typography>
                <DatePicker
                  label="End date"
                  value={form.endDate ?? null}
                  onChange={(date) => set({ endDate: date && !Number.isNaN(date.getTime()) ? date : undefined })}
                  format="d MMM yyyy"
                  disablePast
                  minDate={form.startDate < today ? today : form.startDate}
                  disabled={disabled || form.repeatIndefinitely}
                  slotProps={{ textField: { size: 'small', error: !!errors.endDate, helperText: errors.endDate } }}
                />
                <FormControlLabel
                  control={
                    <Checkbox
                      checked={form.repeatIndefinitely}
                      disabled={disabled}
                      onChange={(event) => set(event.target.checked ? { repeatIndefinitely: true, endDate: undefined } : { repeatIndefinitely: false })}
                    />
                  }
                  label="Repeat indefinitely"
                />
              </Box>
            </Box>
          </Box>
        )}

        {form.schedulingOption === 'schedule-repeat' && errors.startTime && (
          <Typography color="error" variant="caption">
            {errors.startTime}
          </Typography>
        )}
        {form.schedulingOption !== 'run-now' && <Alert variant="info">{SCHEDULE_INFO}</Alert>}
      </Box>
    </DatePickers>
  );
}

