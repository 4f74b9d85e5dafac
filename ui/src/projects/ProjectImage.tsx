// A project's image, or the hub's default project image.
import { Box } from '@mui/material';
import { useConfig } from '../config/ConfigProvider';

export const DEFAULT_PROJECT_IMAGE_PATH = '/public/projectImages/default.png';

export function useDefaultProjectImage(): string {
  return `${useConfig().hubUrl}${DEFAULT_PROJECT_IMAGE_PATH}`;
}

export function ProjectImage({ url, size, height, alt = '' }: { url?: string; size?: number; height?: number; alt?: string }) {
  const fallback = useDefaultProjectImage();
  const src = url && url.trim() ? url : fallback;
  return (
    <Box
      component="img"
      src={src}
      alt={alt}
      sx={{ width: size ?? '100%', height: height ?? size, objectFit: 'cover', borderRadius: 1, flexShrink: 0, bgcolor: 'grey.100' }}
    />
  );
}
