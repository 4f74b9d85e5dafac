// The run-mode choice, the compute-cluster picker, the API key and the remote run guide, as the
// wizard and the project page's connect-and-link dialog use them.
export { RunModeBlock, type RunModeBlockProps } from './RunModeBlock';
export { ClusterPicker, CreateClusterDialog, CLUSTER_REQUIRED } from './ClusterPicker';
export { RemoteGuide, CopyBox, type RemoteGuideProps } from './RemoteGuide';
export { useRemoteGuide } from './useRemoteGuide';
export { API_KEY_MESSAGES, createComputeClusterApiKey } from './guide';
export { buildDockerCommand, secretEnvVarsOf } from './command';
