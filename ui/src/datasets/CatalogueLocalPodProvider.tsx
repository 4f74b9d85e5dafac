// The local pod with the dataset catalogue's own entry builder, archived-name check and password
// fields (their inputs never reach the pod file).
import { useCallback, useEffect, useRef, type ReactNode } from 'react';
import { LocalPodProvider } from '../pods/LocalPodProvider';
import { useApiContext } from '../api/ApiProvider';
import { buildDatasetEntry } from './buildEntry';
import { PASSWORD_FIELD_IDS } from './catalogue';
import { checkArchivedDatasetName } from './archivedCheck';

export function CatalogueLocalPodProvider({ children }: { children: ReactNode }) {
  const api = useApiContext();
  // The pod keeps the check it is first given; the check reads the session of the moment.
  const access = useRef(api);
  useEffect(() => {
    access.current = api;
  });
  const check = useCallback(
    (hubUrl: string, username: string, identifier: string) => checkArchivedDatasetName(hubUrl, username, identifier, access.current),
    [],
  );
  return (
    <LocalPodProvider buildDatasetEntry={buildDatasetEntry} checkArchivedDatasetName={check} passwordFieldIds={PASSWORD_FIELD_IDS}>
      {children}
    </LocalPodProvider>
  );
}
