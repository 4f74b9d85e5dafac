import type { WebSettings } from './config/webSettings';

export function App({ settings }: { settings: WebSettings }) {
  return (
    <main className="start" data-environment={settings.environment}>
      <h1>Corvanta</h1>
    </main>
  );
}
