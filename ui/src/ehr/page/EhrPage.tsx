// `/ehr`: the page of the EHR connection in use, and the FHIR request tester behind its flag.
import { Suspense } from 'react';
import { Stack } from '@mui/material';
import { useFlagEnabled } from '../../telemetry/flags';
import { useEhr } from '../EhrContext';
import { FhirRequestTester } from './FhirRequestTester';

export function EhrPage() {
  const { PageComponent } = useEhr();
  const tester = useFlagEnabled('enableFhirRequestDebugger');
  return (
    <Stack spacing={3}>
      <Suspense fallback={null}>
        <PageComponent />
      </Suspense>
      {tester && <FhirRequestTester />}
    </Stack>
  );
}
