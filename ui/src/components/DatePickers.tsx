// The date pickers' localization (the date-fns adapter) for the pages that show a picker. It is
// kept out of the provider stack around every page, so the pickers' code loads with the first
// page that uses one and not with the first screen. Wrap the page (or the form) in it:
//
//   <DatePickers><DatePicker label="Start" ... /></DatePickers>
import type { ReactNode } from 'react';
import { LocalizationProvider } from '@mui/x-date-pickers/LocalizationProvider';
import { AdapterDateFns } from '@mui/x-date-pickers/AdapterDateFns';

export function DatePickers({ children }: { children: ReactNode }) {
  return <LocalizationProvider dateAdapter={AdapterDateFns}>{children}</LocalizationProvider>;
}
