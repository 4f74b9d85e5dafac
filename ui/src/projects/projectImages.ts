// The images a project can show: a fixed list of names and files under the hub's project image
// folder. "No image" is a single blank, which the hub stores as no image.
import { DEFAULT_PROJECT_IMAGE_PATH } from './ProjectImage';

export interface ProjectImageOption {
  name: string;
  address: string;
}

export const NO_IMAGE = ' ';
const FOLDER = '/public/projectImages';

const FILES: [string, string][] = [
  ['Demo: Analytics', 'demo-analytics.png'],
  ['Demo: Data transfer', 'demo-data-transfer.png'],
  ['Demo: Evaluation', 'demo-evaluation.png'],
  ['Demo: Federated learning', 'demo-federated-learning.png'],
  ['Demo: Fine-tuning', 'demo-fine-tuning.png'],
  ['Demo: Longitudinal', 'demo-longitudinal.png'],
  ['Demo: PSI', 'demo-psi.png'],
  ['Trial: GA', 'trial-ga.png'],
  ['Trial: Wet AMD', 'trial-wet-amd.png'],
  ['Medical: Retina', 'medical-retina.png'],
  ['Medical: Brain', 'medical-brain.png'],
  ['Medical: Heart', 'medical-heart.png'],
  ['Medical: Lungs', 'medical-lungs.png'],
  ['Placeholder: Blue', 'placeholder-blue.png'],
  ['Placeholder: Green', 'placeholder-green.png'],
  ['Placeholder: Purple', 'placeholder-purple.png'],
];

/** The options in the order the form offers them, addresses on the given hub. */
export function projectImageOptions(hubUrl: string): ProjectImageOption[] {
  return [
    { name: 'No image', address: NO_IMAGE },
    { name: 'Default', address: `${hubUrl}${DEFAULT_PROJECT_IMAGE_PATH}` },
    ...FILES.map(([name, file]) => ({ name, address: `${hubUrl}${FOLDER}/${file}` })),
  ];
}
