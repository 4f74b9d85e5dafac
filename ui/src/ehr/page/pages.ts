// Each EHR connection's page, loaded when the EHR page first shows it.
import { lazy } from 'react';
import type { EhrPages } from '../EhrTokenProvider';

export const EHR_PAGES: EhrPages = {
  'smart-standalone': lazy(() => import('./StandalonePage')),
  'smart-backend-service': lazy(() => import('./BackendServicePage')),
  'smart-pairing': lazy(() => import('./PairingPage')),
};
