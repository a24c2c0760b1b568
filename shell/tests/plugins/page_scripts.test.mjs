// The page scripts in a fresh global each: page-api.js on top of a
// recording bridge object, then the six plug-in scripts in their order.
// Run with: node --test page_scripts.test.mjs <scripts dir>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';

const dir = process.env.PAGE_SCRIPTS_DIR;
assert.ok(dir, 'PAGE_SCRIPTS_DIR must name the scripts directory');
const pluginIds = ['autostart', 'dialog', 'fs', 'notification', 'process', 'updater'];
const files = [join(dir, 'page-api.js'), ...pluginIds.map((id) => join(dir, 'plugins', id + '.js'))];
const sources = files.map((f) => readFileSync(f, 'utf8'));

// A page global with a bridge that records calls and answers with answer(cmd, args).
function page({ bridge = true, answer = () => null } = {}) {
  const calls = [];
  const callbacks = new Map();
  let nextId = 1;
  const window = { console, URL };
  window.window = window;
  if (bridge) {
    window.__WSH_INTERNALS__ = {
      metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'update-overlay' } },
      invoke(cmd, args = {}) {
        // What crosses the bridge is JSON.
        const sent = JSON.parse(JSON.stringify(args));
        calls.push({ cmd, args: sent });
        return Promise.resolve(answer(cmd, sent));
      },
      transformCallback(fn, once = false) {
        const id = nextId++;
        callbacks.set(id, { fn, once });
        return id;
      },
      unregisterCallback(id) {
        callbacks.delete(id);
      },
    };
  }
  const context = vm.createContext(window);
  for (let i = 0; i < sources.length; i++) new vm.Script(sources[i], { filename: files[i] }).runInContext(context);
  const run = (id, data) => callbacks.get(id)?.fn(data);
  return { window, calls, callbacks, run };
}

test('every script parses as a classic script', () => {
  for (let i = 0; i < sources.length; i++) assert.doesNotThrow(() => new vm.Script(sources[i]), files[i]);
});

test('without the bridge object nothing is defined and nothing throws', () => {
  const { window } = page({ bridge: false });
  assert.equal(window.__WSH__, undefined);
});

test('each plug-in adds one read-only member named by its id', () => {
  const { window } = page();
  const api = window.__WSH__;
  assert.deepEqual(Object.keys(api), ['core', 'event', 'window', 'webview', ...pluginIds]);
  for (const name of ['__WSH__']) {
    const d = Object.getOwnPropertyDescriptor(window, name);
    assert.equal(d.writable, false);
    assert.equal(d.configurable, false);
  }
  for (const id of ['core', 'event', ...pluginIds]) {
    const d = Object.getOwnPropertyDescriptor(api, id);
    assert.equal(d.writable, false, id);
    assert.equal(d.configurable, false, id);
    assert.ok(Object.isFrozen(d.value), id);
    // Page code can neither replace nor patch it.
    assert.throws(() => vm.runInContext(`'use strict'; window.__WSH__.${id} = {}`, vm.createContext(window)));
  }
});

test('running the scripts twice leaves the first definitions in place', () => {
  const p = page();
  const before = p.window.__WSH__;
  const context = vm.createContext(p.window);
  for (const src of sources) new vm.Script(src).runInContext(context);
  assert.equal(p.window.__WSH__, before);
});

test('plug-in calls go through the bridge as plugin:<id>|<command>', async () => {
  const { window, calls } = page();
  const w = window.__WSH__;
  const table = [
    [() => w.autostart.enable(), 'plugin:autostart|enable'],
    [() => w.autostart.disable(), 'plugin:autostart|disable'],
    [() => w.autostart.isEnabled(), 'plugin:autostart|is_enabled'],
    [() => w.dialog.message('text'), 'plugin:dialog|message'],
    [() => w.dialog.open({ multiple: true }), 'plugin:dialog|open'],
    [() => w.dialog.save(), 'plugin:dialog|save'],
    [() => w.fs.exists('a.txt'), 'plugin:fs|exists'],
    [() => w.fs.readTextFile('a.txt'), 'plugin:fs|read_text_file'],
    [() => w.fs.writeTextFile('a.txt', 'x'), 'plugin:fs|write_text_file'],
    [() => w.fs.mkdir('d'), 'plugin:fs|mkdir'],
    [() => w.fs.readDir('d'), 'plugin:fs|read_dir'],
    [() => w.notification.isPermissionGranted(), 'plugin:notification|is_permission_granted'],
    [() => w.notification.sendNotification('Hi'), 'plugin:notification|notify'],
    [() => w.process.relaunch(), 'plugin:process|restart'],
    [() => w.process.exit(3), 'plugin:process|exit'],
    [() => w.updater.check({ timeout: 15000 }), 'plugin:updater|check'],
  ];
  for (const [act, cmd] of table) {
    calls.length = 0;
    await act();
    assert.equal(calls.length, 1, cmd);
    assert.equal(calls[0].cmd, cmd);
  }
});

test('a rejection reaches the page unchanged', async () => {
  const { window } = page({
    answer: (cmd) => Promise.reject(cmd + ' is not available on this platform yet'),
  });
  await assert.rejects(window.__WSH__.autostart.enable(), (e) => e === 'plugin:autostart|enable is not available on this platform yet');
});

test('labels come from the bridge metadata', () => {
  const { window } = page();
  assert.equal(window.__WSH__.window.label, 'main');
  assert.equal(window.__WSH__.webview.label, 'update-overlay');
  assert.equal(window.__WSH__.webview.windowLabel, 'main');
});

test('a channel delivers by index, holds early messages and drops itself after the end mark', () => {
  const { window, callbacks, run } = page();
  const got = [];
  const channel = new window.__WSH__.core.Channel((m) => got.push(m));
  assert.equal(JSON.stringify({ onEvent: channel }), `{"onEvent":"__CHANNEL__:${channel.id}"}`);
  run(channel.id, { index: 1, message: 'b' });
  assert.deepEqual(got, []);
  run(channel.id, { index: 2, end: true });
  assert.ok(callbacks.has(channel.id), 'kept while message 0 is missing');
  run(channel.id, { index: 0, message: 'a' });
  assert.deepEqual(got, ['a', 'b']);
  assert.ok(!callbacks.has(channel.id), 'dropped after the end mark');
});

test('updater: check yields an update whose downloadAndInstall passes rid and a channel', async () => {
  const found = { rid: 7, currentVersion: '1.0.3', version: '1.0.4', body: 'notes', date: null };
  const { window, calls, run } = page({ answer: (cmd) => (cmd === 'plugin:updater|check' ? found : null) });
  const update = await window.__WSH__.updater.check({ timeout: 15000 });
  assert.deepEqual(calls[0].args, { timeout: 15000 });
  assert.equal(update.version, '1.0.4');
  const events = [];
  await update.downloadAndInstall((e) => events.push(e.event));
  const args = calls[1].args;
  assert.equal(calls[1].cmd, 'plugin:updater|download_and_install');
  assert.equal(args.rid, 7);
  const id = Number(args.onEvent.replace('__CHANNEL__:', ''));
  run(id, { index: 0, message: { event: 'Started', data: { contentLength: 10 } } });
  run(id, { index: 1, message: { event: 'Finished' } });
  assert.deepEqual(events, ['Started', 'Finished']);

  const none = page({ answer: () => null });
  assert.equal(await none.window.__WSH__.updater.check(), null);
});

test('event.listen registers a handler and resolves to an unlisten function', async () => {
  const { window, calls, callbacks } = page({ answer: (cmd) => (cmd === 'plugin:event|listen' ? 42 : null) });
  const seen = [];
  const unlisten = await window.__WSH__.event.listen('pelnor:x', (e) => seen.push(e));
  assert.equal(calls[0].cmd, 'plugin:event|listen');
  assert.equal(calls[0].args.event, 'pelnor:x');
  assert.deepEqual(calls[0].args.target, { kind: 'Any' });
  const handler = calls[0].args.handler;
  callbacks.get(handler).fn({ event: 'pelnor:x', payload: 1 });
  assert.equal(seen.length, 1);
  await unlisten();
  assert.deepEqual(calls[1], { cmd: 'plugin:event|unlisten', args: { event: 'pelnor:x', eventId: 42 } });
  assert.ok(!callbacks.has(handler));
});
