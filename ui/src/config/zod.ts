// The schema library, set up once for the whole interface: the page runs under a
// Content-Security-Policy without 'unsafe-eval', so zod must not probe or use `new Function`.
import { z } from 'zod';

z.config({ jitless: true });

export { z };
