// The platform's addresses, provided once above every page.
import { createContext, useContext, type ReactNode } from 'react';
import type { WebSettings } from './webSettings';

export type ApiName = 'hub' | 'am' | 'smartonfhir';

export interface Config {
  hubUrl: string;
  amUrl: string;
  smartonfhirUrl: string;
  /** Always empty in this product. */
  enabledFeatures: string[];
  settings: WebSettings;
}

export function configFrom(settings: WebSettings): Config {
  return { hubUrl: settings.hubUrl, amUrl: settings.amUrl, smartonfhirUrl: settings.smartonfhirUrl, enabledFeatures: [], settings };
}

const ConfigContext = createContext<Config | null>(null);

export function ConfigProvider({ settings, children }: { settings: WebSettings; children: ReactNode }) {
  return <ConfigContext.Provider value={configFrom(settings)}>{children}</ConfigContext.Provider>;
}

export function useConfig(): Config {
  const config = useContext(ConfigContext);
  if (!config) throw new Error('useConfig outside ConfigProvider');
  return config;
}
