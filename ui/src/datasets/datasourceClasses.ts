// The data source classes an entry names, with the name the interface shows and the wizard key.
import type { DatasourceKey } from './catalogue';

export type DatasourceClass =
  | 'CSVSource'
  | 'ImageSource'
  | 'DICOMSource'
  | 'DICOMOphthalmologySource'
  | 'HeidelbergSource'
  | 'HeidelbergE2ESource'
  | 'OMOPSource'
  | 'InterMineSource'
  | 'TopconSource'
  | 'NIFTISource'
  | 'NullSource';

/** The small picture beside a class: four squares, a picture, nine squares, a brain. */
export type DatasourceIcon = 'grid4' | 'image' | 'grid9' | 'brain';

export interface DatasourceClassInfo {
  displayName: string;
  key: DatasourceKey;
  icon: DatasourceIcon;
}

export const DATASOURCE_CLASSES: Readonly<Record<DatasourceClass, DatasourceClassInfo>> = {
  CSVSource: { displayName: 'CSV', key: 'csv', icon: 'grid4' },
  ImageSource: { displayName: 'Image (Common formats)', key: 'images', icon: 'image' },
  DICOMSource: { displayName: 'DICOM (General)', key: 'dicom', icon: 'image' },
  DICOMOphthalmologySource: { displayName: 'DICOM (Ophthalmology)', key: 'dicom-csv', icon: 'image' },
  HeidelbergSource: { displayName: 'Heidelberg (Heyex 1)', key: 'heidelberg', icon: 'image' },
  HeidelbergE2ESource: { displayName: 'Heidelberg (Heyex 2, .e2e)', key: 'heidelberg-e2e', icon: 'image' },
  OMOPSource: { displayName: 'SQL (OMOP)', key: 'sql-omop', icon: 'grid9' },
  InterMineSource: { displayName: 'InterMine', key: 'intermine', icon: 'grid9' },
  TopconSource: { displayName: 'Topcon', key: 'topcon', icon: 'image' },
  NIFTISource: { displayName: 'NIfTI', key: 'nifti', icon: 'brain' },
  NullSource: { displayName: 'EHR', key: 'nullsource', icon: 'grid9' },
};

export const isKnownClass = (name: unknown): name is DatasourceClass => typeof name === 'string' && Object.hasOwn(DATASOURCE_CLASSES, name);

/** How a class is shown: its display name and icon, or its raw name and no icon. */
export function describeClass(name: string): { label: string; icon?: DatasourceIcon } {
  return isKnownClass(name) ? { label: DATASOURCE_CLASSES[name].displayName, icon: DATASOURCE_CLASSES[name].icon } : { label: name };
}
