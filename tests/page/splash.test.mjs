// The splash page in Debian's Chromium, as the shell serves it (page and content security
// policy from the executable's own pages, through the shell's serving code), with a stand-in
// for the shell's event interface and a controlled clock.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = fileURLToPath(new URL('../../', import.meta.url));
const artifacts = process.env.CORVANE_TEST_ARTIFACTS || `${root}build/test-artifacts`;

// What the shell answers for the splash page: a fresh nonce each time, as for every response.
const served = () => {
  const tool = process.env.CORVANE_SERVE_EMBEDDED;
  assert.ok(tool, 'CORVANE_SERVE_EMBEDDED names the serving tool');
  return JSON.parse(execFileSync(tool, ['corvane://localhost/splash.html'], { encoding: 'utf8' }));
};

// What the shell's interface offers the page: event.listen, and a way for the test to emit.
const bridge = ({ withBridge }) => {
  window.__violations = [];
  // The page's scripts start their timers just before this fires: the test's time zero.
  document.addEventListener('DOMContentLoaded', () => { window.__t0 = Date.now(); });
  document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
  if (!withBridge) return;
  const listeners = [];
  window.corvane = {
    event: {
      listen: (name, handler) => {
        listeners.push({ name, handler });
        return Promise.resolve(() => {});
      },
    },
  };
  window.__emit = (name, payload) => listeners.filter((l) => l.name === name).forEach((l) => l.handler({ event: name, payload }));
  window.__listenerCount = () => listeners.length;
};

let server;
let browser;
let page;
let baseUrl;

before(async () => {
  server = createServer((req, res) => {
    const page = served();
    res.writeHead(page.status, { 'Content-Type': page.contentType, 'Content-Security-Policy': page.policy });
    res.end(page.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}/splash.html`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

const open = async ({ withBridge = true } = {}) => {
  page = await browser.newPage({ viewport: { width: 500, height: 400 } });
  // The page's time stands still from the start and moves only when the test says so.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.addInitScript(bridge, { withBridge });
  await page.goto(baseUrl);
  return page;
};

beforeEach(() => { page = undefined; });
afterEach(async () => {
  if (!page) return;
  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'no policy violation');
  await page.close();
});

const text = (id) => page.locator(`#${id}`).textContent();
const emit = (name, payload) => page.evaluate(([n, p]) => window.__emit(n, p), [name, payload]);
const fixedTexts = async () => ({
  subtitle: await text('subtitle'), systemTag: await text('systemTag'), statusIndicator: await text('statusIndicator'),
  metaLeft: await text('metaLeft'), footerRight: await text('footerRight'),
});

const english = {
  subtitle: 'Geochemistry and Isotopic Analysis System', systemTag: 'System Boot', statusIndicator: 'Initializing',
  metaLeft: 'Loading modules', footerRight: 'Secure Session',
};
const french = {
  subtitle: "Système de géochimie et d'analyse isotopique", systemTag: 'Démarrage', statusIndicator: 'Initialisation',
  metaLeft: 'Chargement des modules', footerRight: 'Session sécurisée',
};

test('starts in English with its listeners registered', async () => {
  await open();
  assert.deepEqual(await fixedTexts(), english);
  assert.equal(await text('status'), 'Starting Corvane...');
  assert.equal(await text('metaRight'), 'v1.2');
  assert.equal(await page.locator('.logo').textContent(), 'Corvane');
  assert.equal(await page.locator('.logo .accent').textContent(), 'vane');
  assert.equal(await page.evaluate(() => window.__listenerCount()), 3);
  assert.equal(await page.title(), 'Corvane');
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: `${artifacts}/splash-chromium-en.png` });
});

test('set-language: exactly "fr" is French, anything else English, at once', async () => {
  await open();
  await emit('set-language', 'fr');
  assert.deepEqual(await fixedTexts(), french);
  assert.equal(await text('status'), "Démarrage d'Corvane...");
  assert.equal(await page.locator('#status.fading').count(), 0, 'no fade for a language change');
  for (const other of ['de', '', 'FR']) {
    await emit('set-language', other);
    assert.deepEqual(await fixedTexts(), english, other);
    assert.equal(await text('status'), 'Starting Corvane...');
  }
});

// Moves the page's clock forward to `ms` after load.
const clockAt = async (ms) => {
  const [start, now] = await page.evaluate(() => [window.__t0, Date.now()]);
  if (start + ms > now) await page.clock.runFor(start + ms - now);
};

test('rotates every 2.5 s, the index advanced first, then first-launch messages after 8 s', async () => {
  await open();
  const seen = [];
  for (const tick of [2500, 5000, 7500, 10000, 12500]) {
    await clockAt(tick + 1);
    assert.equal(await page.locator('#status.fading').count(), 1, 'the text fades before it changes');
    await clockAt(tick + 201);
    assert.equal(await page.locator('#status.fading').count(), 0);
    seen.push(await text('status'));
  }
  assert.deepEqual(seen, [
    'Loading analysis modules...',
    'Starting local server...',
    'Connecting to databases...',
    'Creating databases and configuration files...',
    'This may take a moment on first run...',
  ]);
});

test('runs on its own timers outside the shell', async () => {
  await open({ withBridge: false });
  await clockAt(2701);
  assert.equal(await text('status'), 'Loading analysis modules...');
});

test('loading-status fades in within 200 ms and gives way at the next tick', async () => {
  await open();
  await clockAt(1000);
  await emit('loading-status', 'Démarrage du serveur... (3/40)');
  assert.equal(await page.locator('#status.fading').count(), 1);
  assert.equal(await text('status'), 'Starting Corvane...');
  await clockAt(1201);
  assert.equal(await text('status'), 'Démarrage du serveur... (3/40)');
  await clockAt(2701);
  assert.equal(await text('status'), 'Loading analysis modules...');
});

test('loading-error shows the error box and stops the activity; language still applies', async () => {
  await open();
  await emit('loading-error', '[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : 00\n  Calculé : ff');
  const error = page.locator('#error');
  assert.equal(await error.evaluate((e) => e.classList.contains('visible')), true);
  assert.equal(await error.evaluate((e) => getComputedStyle(e).display), 'block');
  assert.equal(await error.innerText(), '[Integrity] HASH INVALIDE — backend modifié ou corrompu. Attendu : 00 Calculé : ff');
  assert.equal(await page.locator('#status').evaluate((e) => getComputedStyle(e).display), 'none');
  const bar = await page.locator('#progressBar').evaluate((e) => ({ name: getComputedStyle(e).animationName, width: getComputedStyle(e).width }));
  assert.deepEqual(bar, { name: 'none', width: '0px' });
  const dot = await page.locator('.status-dot').evaluate((e) => {
    const style = getComputedStyle(e);
    return { colour: style.backgroundColor, glow: style.boxShadow, animation: style.animationName };
  });
  assert.deepEqual(dot, { colour: 'rgb(252, 165, 165)', glow: 'rgb(252, 165, 165) 0px 0px 8px 0px', animation: 'none' });
  assert.equal(await page.locator('.progress-scanner').evaluate((e) => getComputedStyle(e).animationName), 'scan');

  // Nothing rotates any more; later statuses change the hidden line only; texts still translate.
  await clockAt(12000);
  assert.equal(await text('status'), 'Starting Corvane...');
  await emit('loading-status', 'Serveur prêt !');
  await clockAt(12300);
  assert.equal(await text('status'), 'Serveur prêt !');
  await emit('set-language', 'fr');
  assert.deepEqual(await fixedTexts(), french);
  assert.equal(await error.innerText(), '[Integrity] HASH INVALIDE — backend modifié ou corrompu. Attendu : 00 Calculé : ff');
  await page.screenshot({ path: `${artifacts}/splash-chromium-error-fr.png` });
});

test('texts are set as plain text, never as markup', async () => {
  await open();
  await emit('loading-error', '<img src=x onerror="window.injected = true">');
  await emit('loading-status', '<b>bold</b>');
  await clockAt(300);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.equal(await page.locator('#error img').count(), 0);
  assert.equal(await text('error'), '<img src=x onerror="window.injected = true">');
});
