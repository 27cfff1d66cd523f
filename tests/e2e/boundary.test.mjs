// The boundary between the page and the host, tried as hostile page script would:
// the content policy and the hosted-service origin, navigations away from the
// interface, links opened without a person's click, and WebRTC.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createSocket } from 'node:dgram';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { quitThroughBridge, withApp } from './app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, predicate, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate().catch(() => false);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const FIXED_POLICY = {
  'default-src': "'self'",
  'img-src': "'self' data:",
  'script-src': "'self'",
  'style-src': "'self' 'unsafe-inline'",
  'connect-src': "'self' http://localhost:11434 http://localhost:1234 http://localhost:8000 http://localhost:7860",
  'base-uri': "'none'",
  'form-action': "'none'",
  'frame-src': "'none'",
  'object-src': "'none'",
};

/** The page's content policy as a map of directive to value. */
const servedPolicy = (page) =>
  page.evaluate(() => {
    const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
    return Object.fromEntries(
      meta.content.split(';').map((d) => {
        const [name, ...values] = d.trim().split(/\s+/);
        return [name, values.join(' ')];
      }),
    );
  });

const metaContent = (page, name) =>
  page.evaluate((n) => document.querySelector(`meta[name="${n}"]`)?.content ?? null, name);

/** fetch() from the page: 'ok <status> <body>', or 'violation <directive>' / 'failed'. */
const fetchFromPage = (page, url) =>
  page.evaluate(
    (u) =>
      new Promise((resolve) => {
        const onViolation = (e) => {
          if (e.blockedURI.startsWith(u.slice(0, u.indexOf('/', 8)))) resolve(`violation ${e.violatedDirective}`);
        };
        document.addEventListener('securitypolicyviolation', onViolation);
        fetch(u)
          .then(async (r) => resolve(`ok ${r.status} ${await r.text()}`))
          .catch(() => setTimeout(() => resolve('failed'), 500))
          .finally(() => setTimeout(() => document.removeEventListener('securitypolicyviolation', onViolation), 600));
      }),
    url,
  );

/** A loopback HTTP server answering every GET with `body`, open to any origin. */
async function serviceStandIn(body) {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, hits, origin: `http://127.0.0.1:${server.address().port}` };
}

test('the content policy holds the fixed list and the configured hosted service, and the page reaches only those', async () => {
  const service = await serviceStandIn('service');
  const other = await serviceStandIn('other');
  const key = `pk-"quoted"&<tag>-${Date.now()}`;
  try {
    await withApp(
      { env: { CORVELLA_SUPABASE_URL: `${service.origin}/`, CORVELLA_SUPABASE_KEY: key } },
      async ({ page, ...app }) => {
        assert.deepEqual(await servedPolicy(page), {
          ...FIXED_POLICY,
          'connect-src': `${FIXED_POLICY['connect-src']} ${service.origin}`,
        });
        assert.equal(await metaContent(page, 'corvella-supabase-url'), `${service.origin}/`);
        assert.equal(await metaContent(page, 'corvella-supabase-key'), key);
        // The configured origin is reachable from the real web view; another loopback port is not.
        assert.equal(await fetchFromPage(page, `${service.origin}/auth/v1/health`), 'ok 200 service');
        assert.deepEqual(service.hits, ['/auth/v1/health']);
        assert.equal(await fetchFromPage(page, `${other.origin}/x`), 'violation connect-src');
        assert.deepEqual(other.hits, []);
        // Images from https sources are no longer allowed.
        const img = await page.evaluate(
          () =>
            new Promise((resolve) => {
              document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
              const i = new Image();
              i.src = 'https://example.invalid/x.png';
              setTimeout(() => resolve('no violation'), 3000);
            }),
        );
        assert.equal(img, 'img-src');
        assert.equal(await quitThroughBridge({ page, ...app }), 0);
      },
    );

    // No setting, or one that is not a clean http(s) URL: nothing but the fixed list.
    for (const env of [
      {},
      { CORVELLA_SUPABASE_URL: `${service.origin} 'unsafe-eval'`, CORVELLA_SUPABASE_KEY: 'k' },
      { CORVELLA_SUPABASE_URL: 'javascript:alert(1)', CORVELLA_SUPABASE_KEY: 'k' },
      { CORVELLA_SUPABASE_URL: `${service.origin}/"><script src=x></script>`, CORVELLA_SUPABASE_KEY: 'k' },
    ]) {
      await withApp({ env }, async ({ page, ...app }) => {
        assert.deepEqual(await servedPolicy(page), FIXED_POLICY, JSON.stringify(env));
        assert.equal(await metaContent(page, 'corvella-supabase-url'), null);
        assert.equal(await metaContent(page, 'corvella-supabase-key'), null);
        assert.equal(await fetchFromPage(page, `${service.origin}/y`), 'violation connect-src');
        assert.equal(await quitThroughBridge({ page, ...app }), 0);
      });
    }
    assert.deepEqual(service.hits, ['/auth/v1/health']);
  } finally {
    service.server.close();
    other.server.close();
  }
});

test('the window never leaves the interface, and the bridge answers only there', () =>
  withApp({}, async ({ page, ...app }) => {
    const ports = () => page.evaluate(() => window.__corvellaHost.invoke('default_blocked_ports', {}));
    const onInterface = async () =>
      page.url() === 'app://ui/index.html' && (await ports()).length === 8 && (await page.title()) !== '';
    await waitFor('the interface', onInterface);
    const attempts = [
      ['script to about:blank', () => (location.href = 'about:blank')],
      ['meta refresh to about:blank', () => {
        const m = document.createElement('meta');
        m.httpEquiv = 'refresh';
        m.content = '0;url=about:blank';
        document.head.appendChild(m);
      }],
      ['another app host', () => (location.href = 'app://other/')],
      ['a missing interface file', () => (location.href = 'app://ui/missing.html')],
      ['back into the missing file', () => history.back()],
      ['a data document', () => (location.href = 'data:text/html,<p>x</p>')],
      ['a web address', () => (location.href = 'http://127.0.0.1:9/')],
    ];
    for (const [what, navigate] of attempts) {
      await page.evaluate(navigate).catch(() => {});
      await sleep(1500);
      await waitFor(`the interface after ${what}`, onInterface);
    }
    // Documents that are not the interface have no bridge object.
    const seen = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const f = document.createElement('iframe');
          document.body.appendChild(f);
          setTimeout(() => resolve(typeof f.contentWindow.__corvellaHost), 300);
        }),
    );
    assert.equal(seen, 'undefined');

    // Arguments nested 150 000 and 1 000 000 levels deep, sent as text over the page's
    // raw channel: refused with the limit named, and the host lives on. (A channel of
    // its own takes over the transport's messages, so this comes last.)
    const answers = await page.evaluate(
      () =>
        new Promise((resolve) => {
          new QWebChannel(qt.webChannelTransport, (channel) => {
            const host = channel.objects.corvella;
            const got = {};
            host.answered.connect((id, ok, payload) => {
              got[id] = { ok, payload };
              if (Object.keys(got).length === 3) resolve(got);
            });
            for (const levels of [150000, 1000000]) {
              const deep = '{"url":"http://x/","customBlocklist":' + '['.repeat(levels) + ']'.repeat(levels) + '}';
              host.invoke(`deep-${levels}`, 'check_egress', deep);
            }
            host.invoke('after', 'default_blocked_ports', '{}');
          });
        }),
    );
    for (const levels of [150000, 1000000])
      assert.deepEqual(answers[`deep-${levels}`], {
        ok: false,
        payload: 'invalid args for command check_egress: nested more than 256 levels deep',
      });
    assert.deepEqual(answers.after, { ok: true, payload: '[22,23,25,465,587,3389,6667,6697]' });
    assert.equal(await quitThroughBridge({ page, ...app }), 0);
  }));

test('links leave the app only from a person\'s click on a target "_blank" link', async () => {
  const bin = mkdtempSync(join(tmpdir(), 'corvella-e2e-bin-'));
  const log = join(bin, 'opened.log');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const opened = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
  await withApp({ env: { PATH: `${bin}:${process.env.PATH}` } }, async ({ page, ...app }) => {
    // Page script runs here without a user gesture (puppeteer's own evaluate lends one).
    // Nothing is evaluated after window.open: the remote debugger holds the page's script
    // while the engine considers the refused window.
    const cdp = await page.createCDPSession();
    const script = (source) => cdp.send('Runtime.evaluate', { expression: source, userGesture: false });
    await script(`
      for (const [id, href, top] of [
        ['web', 'https://example.com/clicked', 60],
        ['mail', 'mailto:someone@example.com', 90],
        ['script', 'https://example.com/scripted', 120],
        ['file', 'file:///etc/passwd', 150],
      ]) {
        const a = document.createElement('a');
        a.id = id;
        a.href = href;
        a.target = '_blank';
        a.textContent = id;
        a.style.cssText = 'position:fixed;left:10px;z-index:99999;font-size:20px;background:white;top:' + top + 'px';
        document.body.appendChild(a);
      }
      for (let i = 0; i < 5; i++) document.getElementById('script').click();
    `);
    await sleep(1500);
    assert.deepEqual(opened(), []);
    // A person's clicks: the web and mail links open once each, the file link never.
    await page.click('#web');
    await page.click('#mail');
    await page.click('#file');
    await waitFor('the opened links', async () => opened().length >= 2);
    await sleep(1000);
    assert.deepEqual(opened(), ['https://example.com/clicked', 'mailto:someone@example.com']);
    assert.equal(page.url(), 'app://ui/index.html');
    // Once the clicks' activation has lapsed (5 s in this engine), window.open from script opens nothing.
    await sleep(5500);
    await script(`setTimeout(() => { for (let i = 0; i < 3; i++) window.open('https://example.com/popup'); }, 0)`);
    await sleep(1500);
    assert.deepEqual(opened(), ['https://example.com/clicked', 'mailto:someone@example.com']);
    assert.equal(await quitThroughBridge({ page, ...app }), 0);
  });
});

test('WebRTC sends nothing, even to a peer on the loopback', async () => {
  const socket = createSocket('udp4');
  const packets = [];
  socket.on('message', (m) => packets.push(m));
  await new Promise((r) => socket.bind(0, '127.0.0.1', r));
  const port = socket.address().port;
  try {
    await withApp({}, async ({ page, ...app }) => {
      const outcome = await page.evaluate(async (peerPort) => {
        if (typeof RTCPeerConnection === 'undefined') return 'no RTCPeerConnection';
        const pc = new RTCPeerConnection();
        pc.createDataChannel('x');
        await pc.setLocalDescription(await pc.createOffer());
        const mid = pc.localDescription.sdp.match(/a=mid:(\S+)/)[1];
        const fingerprint = Array.from({ length: 32 }, () => 'AB').join(':');
        const answer = [
          'v=0', 'o=- 1 2 IN IP4 127.0.0.1', 's=-', 't=0 0', `a=group:BUNDLE ${mid}`,
          'm=application 9 UDP/DTLS/SCTP webrtc-datachannel', 'c=IN IP4 0.0.0.0',
          'a=ice-ufrag:abcd', 'a=ice-pwd:abcdefghijklmnopqrstuvwx', `a=fingerprint:sha-256 ${fingerprint}`,
          'a=setup:active', `a=mid:${mid}`, 'a=sctp-port:5000', '',
        ].join('\r\n');
        await pc.setRemoteDescription({ type: 'answer', sdp: answer });
        await pc.addIceCandidate({ candidate: `candidate:1 1 udp 2130706431 127.0.0.1 ${peerPort} typ host`, sdpMid: mid });
        await new Promise((r) => setTimeout(r, 4000));
        pc.close();
        return 'tried';
      }, port);
      assert.ok(['tried', 'no RTCPeerConnection'].includes(outcome), outcome);
      assert.equal(packets.length, 0, 'a UDP packet reached the loopback peer');
      assert.equal(await quitThroughBridge({ page, ...app }), 0);
    });
  } finally {
    socket.close();
  }
});
