// The orchestrator stand-in's pod module behind an orchestrator address, answered in-process for
// the page's requests (the rest of the orchestrator, health and the channel, is refused).
//
//   const pods = podStandIn('http://orchestrator.test:29207');
//   await pods.attach(page.context());   pods.own holds the module's state (the pod file it got)
import * as podModule from '../../fixtures/orchestrator-stand-in/routes/pods.mjs';

const cors = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': '*',
  'access-control-allow-methods': 'GET, POST, PUT, DELETE, OPTIONS',
};

// The stand-in's pod module behind the page's orchestrator address.
export function podStandIn(ORCHESTRATOR) {
  const own = podModule.initialState();
  const ctx = (method, path, body) => {
    let answer = { status: 404, body: { detail: 'Not Found' } };
    return {
      ctx: {
        req: { method },
        res: {},
        url: new URL(path, ORCHESTRATOR),
        path,
        body,
        own,
        state: {},
        io: null,
        send: (_res, status, data) => void (answer = { status, body: data }),
      },
      answer: () => answer,
    };
  };
  const call = (via, method, path, body = {}) => {
    const c = ctx(method, path, body);
    return podModule[via](c.ctx) === true ? c.answer() : null;
  };
  return {
    own,
    control: (path, body) => call('control', 'POST', `/pods${path}`, body),
    async attach(context) {
      await context.route(`${ORCHESTRATOR}/**`, async (route) => {
        const request = route.request();
        if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
        const path = new URL(request.url()).pathname;
        const text = request.postData();
        const answer = call('handle', request.method(), path, text ? JSON.parse(text) : {});
        // The rest of the orchestrator (health, the channel) is not there.
        if (!answer) return route.abort('connectionrefused');
        const { status, body } = answer;
        return route.fulfill({ status, headers: { ...cors, 'content-type': 'application/json' }, body: JSON.stringify(body ?? {}) });
      });
    },
  };
}

