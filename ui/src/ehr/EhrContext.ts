// The EHR context: one value for the whole interface, read by the sidebar, the EHR page and the
// datasets. Without a connection it is kind `no-ehr`, not connected, an empty page, no menu title.
import { createContext, useContext, type ComponentType } from 'react';
import type { PublicJwks } from './backendService';
import type { Pairing } from './pairing';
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

export interface BackendServiceEhr extends EhrBase {
  type: 'smart-backend-service';
  /** A token by the client-credentials grant; after a disconnect only when `force`. */
  getToken(force?: boolean): Promise<unknown>;
  generateJWKsPair(): Promise<boolean>;
  /** The configured scopes, space-separated. */
  scopes: string;
  disconnect(): Promise<void>;
  publicJwks: PublicJwks | null;
  loginError: string | null;
  accessToken: string | null;
  /** The public keys are registered at the EHR. */
  hasEHRRegisteredJWKs: boolean;
  /** The EHR's name as configured (the menu title falls back to a generic one). */
  name?: string;
  fhirBaseUrl?: string;
}

export interface PairingEhr extends EhrBase {
  type: 'smart-pairing';
  pairingCode?: string;
  latestPairing?: Pairing;
  refreshPairings(): Promise<unknown>;
  handleSetupPairing(): Promise<void>;
  finalisePairing(): Promise<boolean>;
  unpair(): Promise<void>;
  isCreatingPairing: boolean;
  isFinalisingPairing: boolean;
  isDeletingPairing: boolean;
  hasUnpaired: boolean;
  isLoading: boolean;
  isSessionUnrecoverable: boolean;
  accessToken: string | null;
  /** The code "Finalise Pairing" last found unused by NextGen. */
  unusedCode: string | null;
}

export type EhrContextValue = StandaloneEhr | BackendServiceEhr | PairingEhr | (EhrBase & { type: 'no-ehr' });

export const defaultEhrContext: EhrContextValue = { type: 'no-ehr', isConnected: false, PageComponent: EmptyPage };

export const EhrContext = createContext<EhrContextValue>(defaultEhrContext);
export const useEhr = () => useContext(EhrContext);
