// The system browser's stand-in for the end-to-end cases: installed as the desktop's default
// handler for http and https links, it is what the program's opener starts for the sign-in page.
//
//   node system-browser.mjs <fixture server origin> <program> <record file> <url>
//
// It records the URL, lets the fixture server walk the sign-in from it (identity provider, then
// the hub's forwarding page) and, when that ends in an application link, starts the program
// once more with it, as a browser handing over a corvanta-app:// link does.
import { appendFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';

const [fixture, program, record, url] = process.argv.slice(2);
appendFileSync(record, `${JSON.stringify({ opened: url })}\n`);
let outcome;
try {
  const answer = await fetch(`${fixture}/__control/browse`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ url }),
  });
  outcome = await answer.json();
} catch (e) {
  outcome = { error: String(e) };
}
appendFileSync(record, `${JSON.stringify(outcome)}\n`);
if (outcome.link) {
  const run = spawnSync(program, [outcome.link], { stdio: 'ignore', timeout: 20000 });
  appendFileSync(record, `${JSON.stringify({ launched: outcome.link, status: run.status })}\n`);
}
