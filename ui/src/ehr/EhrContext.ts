// The EHR context: one value for the whole interface, read by the sidebar, the EHR page and the
// datasets. Without a connection it is kind `no-ehr`, not connected, an empty page, no menu title.
import { createContext, useContext, type ComponentType } from 'react';
import type { EhrKind, EhrToken, RefreshResult } from './types';

const EmptyPage: ComponentType = () => null;

export interface EhrBase {
  type: EhrKind;
  isConnected: boolean;
  PageComponent: ComponentType;
  menuTitle?: string;
}

export interface StandaloneEhr extends EhrBase {
  type: 'smart-standalone';
  /** Opens the EHR's login page in the system browser. */
  getToken(): Promise<void>;
  refreshEHROAuthToken(tokenUrl: string, refreshToken: string | null): Promise<RefreshResult>;
  token: EhrToken | null;
  disconnect(): Promise<void>;
  /** The configured scopes, space-separated. */
  scopes: string;
  loginError: string | null;
}

/** The backend-service and pairing connections add their own fields to the base. */
export type EhrContextValue = StandaloneEhr | (EhrBase & { type: Exclude<EhrKind, 'smart-standalone'> });

export const defaultEhrContext: EhrContextValue = { type: 'no-ehr', isConnected: false, PageComponent: EmptyPage };

export const EhrContext = createContext<EhrContextValue>(defaultEhrContext);
export const useEhr = () => useContext(EhrContext);
