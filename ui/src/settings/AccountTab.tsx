// The settings page's Account tab: the signed-in user's hub details, their edit form and the
// password reset (both only for accounts of the identity provider's own password database).
import { useMemo, useState } from 'react';
import { Box, Skeleton, Typography } from '@mui/material';
import { useApiGet, useApiSend } from '../api/hooks';
import { Button } from '../components/Button';
import { Tag } from '../components/Labels';
import { ConfirmationDialog } from '../components/Modal';
import { Select } from '../components/Select';
import { TextField } from '../components/TextField';
import { COUNTRIES } from './countries';

export interface AccountData {
  firstName: string;
  lastName: string;
  company?: string | null;
  jobTitle?: string | null;
  city?: string | null;
  country?: string | null;
  about?: string | null;
}

type Form = Record<keyof AccountData, string>;

const DETAILS: { key: keyof AccountData; label: string }[] = [
  { key: 'firstName', label: 'First name' },
  { key: 'lastName', label: 'Last name' },
  { key: 'jobTitle', label: 'Job title' },
  { key: 'company', label: 'Company' },
  { key: 'city', label: 'City' },
  { key: 'country', label: 'Country' },
  { key: 'about', label: 'About' },
];

/** The form's problems on submit: the names are required. */
export function accountProblems(form: Pick<Form, 'firstName' | 'lastName'>): Partial<Record<'firstName' | 'lastName', string>> {
  return {
    ...(form.firstName.trim() ? {} : { firstName: 'First name is required' }),
    ...(form.lastName.trim() ? {} : { lastName: 'Last name is required' }),
  };
}

export const ownPasswordAccount = (auth0UserId: string | undefined) => auth0UserId?.startsWith('auth0|') === true;

function Detail({ label, value, loading }: { label: string; value: React.ReactNode; loading: boolean }) {
  return (
    <>
      <Typography sx={{ fontWeight: 600 }}>{label}</Typography>
      {loading ? <Skeleton width={200} /> : <Typography sx={{ whiteSpace: 'pre-wrap' }}>{value}</Typography>}
    </>
  );
}

export function AccountTab({ username, email, auth0UserId }: { username?: string; email?: string; auth0UserId?: string }) {
  const account = useApiGet<{ accountData?: AccountData }>('/api/account');
  const [form, setForm] = useState<Form>();
  const [problems, setProblems] = useState<ReturnType<typeof accountProblems>>({});
  const [confirmCancel, setConfirmCancel] = useState(false);
  const own = ownPasswordAccount(auth0UserId);
  const data = account.data?.accountData;

  const save = useApiSend({
    url: '/api/account',
    method: 'PATCH',
    successToastProps: { type: 'success', content: 'Your account details have been updated successfully' },
    errorToastProps: { type: 'error', content: 'There was error while updating your account details' },
    onSuccess: () => {
      setForm(undefined);
      void account.sendRequest();
    },
  });
  const reset = useApiSend({
    url: '/api/reset-password',
    method: 'GET',
    successToastProps: { type: 'success', content: 'An email to reset your password has been been sent to your email address.' },
    errorToastProps: { type: 'error', content: 'There was error while resetting your password.' },
  });

  const countryOptions = useMemo(
    () => COUNTRIES.map((c) => ({ value: c.value, label: c.name, after: <Tag content={c.code} /> })),
    [],
  );

  const startEditing = () =>
    setForm(Object.fromEntries(DETAILS.map(({ key }) => [key, data?.[key] ?? ''])) as Form);
  const submit = async () => {
    if (!form) return;
    const found = accountProblems(form);
    setProblems(found);
    if (Object.keys(found).length > 0) return;
    await save.sendRequestBody({ accountData: form });
  };
  const set = (key: keyof AccountData) => (value: string) => setForm((f) => (f ? { ...f, [key]: value } : f));

  return (
    <Box sx={{ py: 2, maxWidth: 720 }}>
      <Box component="section" sx={{ mb: 3 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', mb: 2 }}>
          <Typography variant="h4" component="h3">
            Account settings
          </Typography>
          {own && !form && (
            <Button variant="outlined" onClick={startEditing} disabled={account.isLoading}>
              Edit details
            </Button>
          )}
        </Box>
        {form ? (
          <Box component="form" sx={{ display: 'flex', flexDirection: 'column', gap: 2 }} onSubmit={(e) => e.preventDefault()}>
            <TextField label="First name" value={form.firstName} onChange={set('firstName')} error={problems.firstName} required />
            <TextField label="Last name" value={form.lastName} onChange={set('lastName')} error={problems.lastName} required />
            <TextField label="Job title (optional)" value={form.jobTitle} onChange={set('jobTitle')} />
            <TextField label="Company (optional)" value={form.company} onChange={set('company')} />
            <TextField label="City (optional)" value={form.city} onChange={set('city')} />
            <Select label="Country (optional)" options={countryOptions} value={form.country || null} onChange={(v) => set('country')(v ?? '')} />
            <TextField label="About (optional)" value={form.about} onChange={set('about')} multiline minRows={4} maxRows={8} />
            <Box sx={{ display: 'flex', gap: 1 }}>
              <Button variant="text" onClick={() => setConfirmCancel(true)}>
                Cancel
              </Button>
              <Button isLoading={save.isLoading} loadingText="Saving details" onClick={() => void submit()}>
                Save details
              </Button>
            </Box>
          </Box>
        ) : (
          <Box sx={{ display: 'grid', gridTemplateColumns: 'max-content 1fr', columnGap: 3, rowGap: 1 }}>
            <Detail label="Username" value={username ?? ''} loading={false} />
            <Detail label="Email" value={email ?? ''} loading={false} />
            {DETAILS.map(({ key, label }) => (
              <Detail key={key} label={label} value={data?.[key] ?? ''} loading={account.isLoading} />
            ))}
          </Box>
        )}
      </Box>
      {own && (
        <Box component="section">
          <Typography variant="h4" component="h3" sx={{ mb: 1 }}>
            Reset password
          </Typography>
          <Typography sx={{ mb: 1 }}>A password reset link will be sent to your email.</Typography>
          <Button variant="outlined" isLoading={reset.isLoading} loadingText="Resetting password" onClick={() => void reset.sendRequest()}>
            Reset password
          </Button>
        </Box>
      )}
      <ConfirmationDialog
        open={confirmCancel}
        heading="Cancel editing"
        description="Are you sure you would like to cancel editing you account details? Any changes will be lost."
        onCancel={() => setConfirmCancel(false)}
        onConfirm={() => {
          setConfirmCancel(false);
          setForm(undefined);
          setProblems({});
        }}
      />
    </Box>
  );
}
