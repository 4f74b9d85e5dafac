import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { DatePicker } from '@mui/x-date-pickers/DatePicker';
import { DatePickers } from './DatePickers';

describe('DatePickers', () => {
  it('gives a picker inside it the date-fns adapter: the value shows in the field', () => {
    render(
      <DatePickers>
        <DatePicker label="Start" value={new Date(2026, 0, 5)} onChange={() => undefined} />
      </DatePickers>,
    );
    expect(screen.getByRole('group', { name: 'Start' }).textContent).toContain('01/05/2026');
  });
});
