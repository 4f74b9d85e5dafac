// The Task runs tab's list of 1,000 runs in Chromium, timed on the page's performance timeline
// (run by bench_shell_task_runs_chromium, or by hand inside a D-Bus session:
//   tests/support/with-keyring.sh node bench/browser/task_runs_scroll.mjs [--runs N] [--trace FILE]).
//
// The interface built with doubles (ui/dist-e2e) is served from loopback against the fixture
// server, the owner of the project with 1,000 runs signs in as a development build does, and the
// project's Task runs tab is opened. Then:
//   loading: the list is scrolled down a step every animation frame until it stays at its end
//            with no further page read; every runs page arrives during this pass;
//   loaded:  once every page is in, the list is scrolled from its top to its end the same way.
// For each pass: the animation frames (requestAnimationFrame stamps: mean fps and the slowest
// frame) and the long animation frames the browser reports (count and their blocking time). The
// loading pass is also cut around each page's arrival (the response's end on the resource timing,
// up to 500 ms after it). The runs page reads are counted at the fixture server (goal: exactly 34).
//
// Prints one JSON line: {runs: [...figures of each run...], load: "1, 5, 15 min load averages"}.
// `--trace FILE` writes a DevTools trace of the last run's loading pass; `--cpu-profile FILE` its
// JavaScript profile (a .cpuprofile), with the functions that took the most time on standard error.
import { writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { signInThroughListener, startOrchestratorDouble, startRun } from '../../tests/ui_e2e/playwright/harness.mjs';

const PROJECT = 'e2e-runs-many';
const STEP_PX = 120;
const AFTER_ARRIVAL_MS = 500;

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const runsWanted = Number(option('--runs', '1'));
const traceFile = option('--trace', '');
const cpuProfileFile = option('--cpu-profile', '');

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function pageReads(fixture) {
  const seen = await fixture.control('GET', 'task-runs-tab');
  return seen.runQueries.filter((q) => q.projectId === PROJECT && /(^|&)limit=30(&|$)/.test(q.query)).map((q) => q.query);
}

// Installed in the page: a recorder of animation frames and long animation frames that scrolls
// the runs list a step each frame while `scrolling` is set.
function installRecorder(step) {
  const list = document.querySelector('[role="list"][aria-label="Task runs"]');
  if (!list) return false;
  const bench = {
    list,
    stamps: [],
    longFrames: [],
    scrolling: false,
    atEnd: () => list.scrollTop + list.clientHeight >= list.scrollHeight - 2,
  };
  window.__runsBench = bench;
  if (PerformanceObserver.supportedEntryTypes.includes('long-animation-frame')) {
    new PerformanceObserver((entries) => {
      for (const e of entries.getEntries())
        bench.longFrames.push({
          start: e.startTime,
          duration: e.duration,
          blocking: e.blockingDuration,
          render: e.renderStart ? e.startTime + e.duration - e.renderStart : 0,
          style: e.styleAndLayoutStart ? e.startTime + e.duration - e.styleAndLayoutStart : 0,
          scripts: e.scripts.map((s) => ({ invoker: s.invoker, duration: s.duration, source: `${s.sourceFunctionName || '?'}@${(s.sourceURL || '').split('/').pop()}:${s.sourceCharPosition}` })),
        });
    }).observe({ type: 'long-animation-frame' });
  }
  const frame = (now) => {
    if (bench.scrolling) {
      bench.stamps.push(now);
      list.scrollTop += step;
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return true;
}

// The figures of the frames stamped in [from, to] (page clock), with the long frames in it.
function frameFigures(stamps, longFrames, from = -Infinity, to = Infinity) {
  const inside = stamps.filter((t) => t >= from && t <= to);
  let slowest = 0;
  for (let i = 1; i < inside.length; i += 1) slowest = Math.max(slowest, inside[i] - inside[i - 1]);
  const ms = inside.length > 1 ? inside[inside.length - 1] - inside[0] : 0;
  const longs = longFrames.filter((f) => f.start >= from && f.start <= to);
  return {
    frames: Math.max(0, inside.length - 1),
    ms: Math.round(ms),
    fps: ms > 0 ? ((inside.length - 1) * 1000) / ms : 0,
    slowestMs: slowest,
    longFrames: longs.length,
    longFramesBlockingMs: Math.round(longs.reduce((sum, f) => sum + f.blocking, 0)),
  };
}

// The frames within AFTER_ARRIVAL_MS of each page's arrival, as one set of figures: the mean of
// the frame rates over those windows and the slowest frame in any of them.
function arrivalFigures(stamps, arrivals) {
  let frames = 0;
  let ms = 0;
  let slowest = 0;
  for (const at of arrivals) {
    const inside = stamps.filter((t) => t >= at && t <= at + AFTER_ARRIVAL_MS);
    // The frame that spans the arrival counts too.
    const before = stamps.filter((t) => t < at).at(-1);
    const all = before === undefined ? inside : [before, ...inside];
    for (let i = 1; i < all.length; i += 1) slowest = Math.max(slowest, all[i] - all[i - 1]);
    if (all.length > 1) {
      frames += all.length - 1;
      ms += all[all.length - 1] - all[0];
    }
  }
  return { windows: arrivals.length, fps: ms > 0 ? (frames * 1000) / ms : 0, slowestMs: slowest };
}

// The long frames' scripts, summed by source, largest first (what costs the frames).
function costliestScripts(longFrames, count = 8) {
  const by = new Map();
  for (const f of longFrames)
    for (const s of f.scripts) {
      const key = `${s.invoker} ${s.source}`;
      by.set(key, (by.get(key) ?? 0) + s.duration);
    }
  return [...by.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([what, ms]) => ({ what, ms: Math.round(ms) }));
}

// The functions of a V8 profile by their own time, largest first.
function selfTimes(profile, count = 30) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const ms = new Map();
  for (let i = 0; i < profile.samples.length; i += 1) {
    const node = byId.get(profile.samples[i]);
    const f = node.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    ms.set(key, (ms.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  }
  return [...ms.entries()].sort((a, b) => b[1] - a[1]).slice(0, count).map(([what, t]) => `${t.toFixed(1).padStart(8)} ms  ${what}`);
}

async function oneRun(world, orchestrator, { trace, cpuProfile }) {
  const page = await world.openInterface({ http: 'forward', webSettings: { developmentBuild: true, orchestratorUrl: orchestrator.url } }, '/projects');
  await signInThroughListener(page, world.fixture);
  await world.fixture.control('POST', 'task-runs-tab/runs', { projectId: PROJECT, count: 1000 });
  const readsBefore = (await pageReads(world.fixture)).length;
  await page.evaluate((path) => {
    history.pushState({}, '', path);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, `/projects/${PROJECT}?selectedTab=task-runs`);
  await page.waitForSelector('[role="list"][aria-label="Task runs"] [data-testid="project-task-run-card"]', { timeout: 60000 });
  // The main area has its selection (the first finished run) and its results read.
  await page.waitForSelector('[data-testid="results-section"]', { timeout: 30000 });
  await sleep(500);
  if (!(await page.evaluate(installRecorder, STEP_PX))) throw new Error('the runs list is not on the page');

  const cdp = cpuProfile ? await page.context().newCDPSession(page) : undefined;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  if (trace) await world.browser.startTracing(page, { path: trace, screenshots: false, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame', 'blink.user_timing', 'v8.execute'] });
  // Loading: scroll until the list stays at its end and no page read came for a second.
  const loadStart = await page.evaluate(() => {
    window.__runsBench.scrolling = true;
    return performance.now();
  });
  let reads = await pageReads(world.fixture);
  let quietSince = Date.now();
  for (const deadline = Date.now() + 120000; Date.now() < deadline; ) {
    await sleep(100);
    const now = await pageReads(world.fixture);
    if (now.length !== reads.length) {
      reads = now;
      quietSince = Date.now();
    }
    const atEnd = await page.evaluate(() => window.__runsBench.atEnd());
    if (atEnd && Date.now() - quietSince > 1000) break;
  }
  const loadEnd = await page.evaluate(() => {
    window.__runsBench.scrolling = false;
    return performance.now();
  });
  if (trace) await world.browser.stopTracing();
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    writeFileSync(cpuProfile, JSON.stringify(profile));
    process.stderr.write(`the loading pass's JavaScript by own time:\n${selfTimes(profile).join('\n')}\n`);
  }

  const rows = await page.evaluate(() => {
    const last = [...document.querySelectorAll('[role="list"][aria-label="Task runs"] [data-index]')].map((e) => Number(e.getAttribute('data-index')));
    return last.length ? Math.max(...last) + 1 : 0;
  });
  // The runs pages' arrivals on the page's clock (the first page arrived before the pass).
  const arrivals = await page.evaluate(
    ([from, to]) =>
      performance
        .getEntriesByType('resource')
        .filter((e) => /\/tasks\/v2\?/.test(e.name) && /[?&]limit=30(&|$)/.test(e.name) && e.responseEnd >= from && e.responseEnd <= to)
        .map((e) => e.responseEnd),
    [loadStart, loadEnd],
  );

  // Loaded: from the top to the end again.
  await page.evaluate(() => {
    window.__runsBench.list.scrollTop = 0;
  });
  await sleep(500);
  const loadedStart = await page.evaluate(() => {
    window.__runsBench.scrolling = true;
    return performance.now();
  });
  await page.waitForFunction(() => window.__runsBench.atEnd(), null, { timeout: 60000, polling: 100 });
  const loadedEnd = await page.evaluate(() => {
    window.__runsBench.scrolling = false;
    return performance.now();
  });
  const { stamps, longFrames } = await page.evaluate(() => ({ stamps: window.__runsBench.stamps, longFrames: window.__runsBench.longFrames }));
  const profile = await page.evaluate(([from, to]) => {
    const entries = (window.__profile ?? []).filter((e) => e.commit >= from && e.commit <= to);
    const by = {};
    for (const e of entries) {
      const b = (by[e.id] ??= { commits: 0, totalMs: 0, maxMs: 0 });
      b.commits += 1; b.totalMs += e.actual; b.maxMs = Math.max(b.maxMs, e.actual);
    }
    return by;
  }, [loadStart, loadEnd]);
  const loadingLongFrames = longFrames.filter((f) => f.start >= loadStart && f.start <= loadEnd);
  await page.context().close();
  return {
    pageReads: reads.length - readsBefore,
    rows,
    loading: { ...frameFigures(stamps, longFrames, loadStart, loadEnd), arrivals: arrivalFigures(stamps, arrivals) },
    loaded: frameFigures(stamps, longFrames, loadedStart, loadedEnd),
    costliestScripts: costliestScripts(loadingLongFrames),
    profile,
    errors: [...world.errors],
  };
}

const world = await startRun();
const orchestrator = await startOrchestratorDouble();
try {
  const runs = [];
  for (let i = 0; i < runsWanted; i += 1) {
    const last = i === runsWanted - 1;
    runs.push(await oneRun(world, orchestrator, { trace: last ? traceFile : '', cpuProfile: last ? cpuProfileFile : '' }));
  }
  process.stdout.write(`${JSON.stringify({ runs, load: loadavg().map((l) => l.toFixed(2)).join(', ') })}\n`);
} finally {
  orchestrator.stop();
  await world.stop();
}
