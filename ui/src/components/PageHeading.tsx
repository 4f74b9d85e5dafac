// A page's heading (level 2) with image, tags, calls to action, subtitle, content and tabs.
import type { ReactNode } from 'react';
import { Box, Skeleton, Tab, Tabs, Typography } from '@mui/material';
import { Chip, type ChipColor } from './Labels';

export interface HeadingTab {
  value: string;
  label: ReactNode;
  chip?: { content: ReactNode; color?: ChipColor };
}

export function PageHeading({
  heading,
  image,
  tags,
  actions,
  copyButton,
  subtitle,
  children,
  tabs,
  selectedTab,
  onTabChange,
  isLoading = false,
}: {
  heading: ReactNode;
  image?: ReactNode;
  tags?: ReactNode;
  actions?: ReactNode;
  copyButton?: ReactNode;
  subtitle?: ReactNode;
  children?: ReactNode;
  tabs?: HeadingTab[];
  selectedTab?: string;
  onTabChange?: (value: string) => void;
  isLoading?: boolean;
}) {
  return (
    <Box component="header" sx={{ mb: 3 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
        {image}
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
            <Typography variant="h2" component="h2">
              {isLoading ? <Skeleton width={240} /> : heading}
            </Typography>
            {copyButton}
            {tags}
          </Box>
          {subtitle && <Typography color="text.secondary">{subtitle}</Typography>}
        </Box>
        {actions && <Box sx={{ display: 'flex', gap: 1 }}>{actions}</Box>}
      </Box>
      {children}
      {tabs && (
        <Tabs value={selectedTab ?? tabs[0]?.value} onChange={(_, v: string) => onTabChange?.(v)} sx={{ mt: 2, borderBottom: 1, borderColor: 'divider' }}>
          {tabs.map((t) => (
            <Tab
              key={t.value}
              value={t.value}
              label={
                <Box sx={{ display: 'inline-flex', gap: 1, alignItems: 'center' }}>
                  {t.label}
                  {t.chip && <Chip content={t.chip.content} color={t.chip.color} />}
                </Box>
              }
            />
          ))}
        </Tabs>
      )}
    </Box>
  );
}
