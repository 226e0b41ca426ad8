// Drives `tovra mcp` with the official TypeScript MCP client over stdio:
// initialize, tools, a pure run, a run the user approves in the headless app's
// panel (answered by the self-test's key script), the plugin tools (scaffold,
// validate, dry-run test, list, and a submission the user denies in the
// panel), prompts, resources and the plugin guide, and raw malformed lines
// and batches.
//
// Usage: node client.mjs <path of the tovra binary>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const binary = process.argv[2];
assert.ok(binary, 'usage: node client.mjs <tovra binary>');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovra-mcp-sdk-'));
const env = {
  PATH: process.env.PATH,
  HOME: dir,
  TOVRA_DATA_DIR: path.join(dir, 'data'),
  LANG: 'en_US.UTF-8',
};
fs.mkdirSync(env.TOVRA_DATA_DIR, { mode: 0o700 });

async function waitFor(cond, what, ms = 60000) {
  const t0 = Date.now();
  while (!cond()) {
    if (Date.now() - t0 > ms) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

let app;
try {
  // The app, headless; its key script presses Return once the approval page
  // shows and the page's arming interval has passed.
  app = spawn(binary, [], {
    env: {
      ...env,
      QT_QPA_PLATFORM: 'offscreen',
      TOVRA_SELF_TEST: '1',
      TOVRA_NO_WELCOME: '1',
      TOVRA_DRY_RUN: '1',
      TOVRA_SELF_TEST_KEYS: 'until:mcp:confirm wait:1 enter',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let appOut = '';
  app.stdout.on('data', (d) => (appOut += d));
  app.stderr.on('data', (d) => (appOut += d));
  await waitFor(() => fs.existsSync(path.join(env.TOVRA_DATA_DIR, 'agent.sock')), 'agent.sock');

  const transport = new StdioClientTransport({ command: binary, args: ['mcp'], env, stderr: 'ignore' });
  // Sniff the initialize answer for the negotiated version.
  let negotiated;
  let inner;
  Object.defineProperty(transport, 'onmessage', {
    get: () => inner,
    set: (fn) => {
      inner = (msg) => {
        if (msg?.result?.protocolVersion) negotiated = msg.result.protocolVersion;
        fn(msg);
      };
    },
  });
  const client = new Client({ name: 'claude-code', version: '1.0.0' });
  await client.connect(transport);
  console.log(`negotiated protocol version: ${negotiated}`);
  assert.equal(negotiated, '2025-11-25');
  assert.equal(client.getServerVersion().name, 'tovra');
  assert.deepEqual(client.getServerCapabilities().tools, { listChanged: false });

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    'tovra_plugin_guide', 'tovra_plugin_scaffold', 'tovra_plugin_validate', 'tovra_plugin_install',
    'tovra_plugin_test', 'tovra_plugin_list', 'tovra_plugin_submit', 'tovra_search', 'tovra_run',
  ]);
  assert.equal(tools.find((t) => t.name === 'tovra_run').annotations.destructiveHint, true);

  const search = await client.callTool({ name: 'tovra_search', arguments: { query: '2+2', limit: 5 } });
  assert.equal(search.isError, false);
  const row = search.structuredContent.results.find((r) => r.provider === 'calculator');
  assert.ok(row, search.content[0].text);
  assert.equal(row.needs_approval, false);

  const pure = await client.callTool({ name: 'tovra_run', arguments: { query: '2+2', id: row.id } });
  assert.equal(pure.isError, false, pure.content[0].text);
  assert.match(pure.content[0].text, /value: 4\n\(not copied: results are returned to you instead\)$/);
  assert.equal(pure.structuredContent.decision, 'not_needed');

  // A named action has a side effect: the app asks the user; the key script allows it.
  const approved = await client.callTool(
    { name: 'tovra_run', arguments: { query: '2+2', id: row.id, action: row.actions[0] } },
    undefined,
    { timeout: 120000 },
  );
  assert.equal(approved.isError, false, approved.content[0].text);
  assert.match(approved.content[0].text, /^The user allowed it\. Result:\n\[dry-run\] copy /);
  assert.equal(approved.structuredContent.decision, 'allowed');

  const unknown = await client.callTool({ name: 'tovra_run', arguments: { id: 'x' } });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.content[0].text, 'query is required');

  const { prompts } = await client.listPrompts();
  assert.equal(prompts[0].name, 'create_tovra_plugin');
  const prompt = await client.getPrompt({ name: 'create_tovra_plugin', arguments: { request: 'post to flomo' } });
  assert.match(prompt.messages[0].content.text, /^The user wants a new Tovra feature:\n\n> post to flomo\n/);
  await assert.rejects(client.getPrompt({ name: 'nope', arguments: {} }), /Unknown prompt: nope/);
  const { resources } = await client.listResources();
  assert.deepEqual(resources.map((r) => r.uri), ['tovra://docs/plugins', 'tovra://docs/plugins.zh-CN']);
  assert.equal(resources[1].title, 'Tovra 插件开发指南（中文）');
  await assert.rejects(client.readResource({ uri: 'tovra://docs/plugins.zh-cn' }), /Resource not found/);
  const { resourceTemplates } = await client.listResourceTemplates();
  assert.deepEqual(resourceTemplates, []);
  for (const [uri, language, heading] of [
    ['tovra://docs/plugins', 'en', '\n# Plugins\n'],
    ['tovra://docs/plugins.zh-CN', 'zh', '\n# 插件\n'],
  ]) {
    const read = await client.readResource({ uri });
    assert.equal(read.contents[0].mimeType, 'text/markdown');
    assert.ok(read.contents[0].text.startsWith('# Building Tovra plugins as an agent\n'));
    assert.ok(read.contents[0].text.includes(heading));
    const guide = await client.callTool({ name: 'tovra_plugin_guide', arguments: { language } });
    assert.equal(guide.content[0].text, read.contents[0].text);
    assert.equal(guide.structuredContent.resource, uri);
  }

  // Plugin tools: scaffold, validate, dry-run test and list, all inside this process.
  const pluginDir = path.join(dir, 'echo-plugin');
  const scaffold = await client.callTool({
    name: 'tovra_plugin_scaffold',
    arguments: { id: 'com.sdk.echo', name: 'Echo', kind: 'script', dir: pluginDir },
  });
  assert.equal(scaffold.isError, false, scaffold.content[0].text);
  assert.equal(scaffold.structuredContent.valid, true);
  assert.deepEqual(scaffold.structuredContent.files, [path.join(pluginDir, 'bin/run.sh'), path.join(pluginDir, 'plugin.json')]);
  const valid = await client.callTool({ name: 'tovra_plugin_validate', arguments: { dir: pluginDir } });
  assert.equal(valid.isError, false, valid.content[0].text);
  assert.match(valid.content[0].text, /^VALID: com\.sdk\.echo 0\.1\.0 \(1 command\(s\)\)\n/);
  const tested = await client.callTool({
    name: 'tovra_plugin_test',
    arguments: { plugin: pluginDir, command: 'run', input: ' hi ' },
  }, undefined, { timeout: 60000 });
  assert.equal(tested.isError, false, tested.content[0].text);
  assert.match(tested.content[0].text, /^Ran plugins:com\.sdk\.echo\/run with query "hi" \(dry run\):\n[^]*You typed: hi$/);
  const listed = await client.callTool({ name: 'tovra_plugin_list', arguments: {} });
  assert.deepEqual(listed.structuredContent.plugins.slice(0, 3).map((p) => p.source), ['bundled', 'bundled', 'bundled']);
  const unconfirmed = await client.callTool({ name: 'tovra_plugin_submit', arguments: { dir: pluginDir, user_confirmed: 'true' } });
  assert.equal(unconfirmed.isError, true);
  assert.equal(unconfirmed.structuredContent.reason, 'user_confirmed must be true');
  await client.close();

  // Raw lines: malformed JSON, an empty batch, a batch, a non-object, then a ping to sync.
  const raw = spawn(binary, ['mcp'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = [];
  readline.createInterface({ input: raw.stdout }).on('line', (l) => lines.push(JSON.parse(l)));
  raw.stdin.write('{"jsonrpc":"2.0","id":1,"method":"ping"\n');
  raw.stdin.write('[]\n');
  raw.stdin.write('[{"jsonrpc":"2.0","id":2,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"},'
    + '{"jsonrpc":"2.0","id":3,"method":"nope"}]\n');
  raw.stdin.write('42\n\n   \n');
  raw.stdin.write('{"jsonrpc":"2.0","id":4,"method":"ping"}\r\n');
  raw.stdin.end();
  await new Promise((r) => raw.on('close', r));
  assert.equal(lines.length, 3, JSON.stringify(lines));
  assert.equal(lines[0].error.code, -32700);
  assert.equal(lines[0].id, null);
  assert.deepEqual(lines[1], [
    { jsonrpc: '2.0', id: 2, result: {} },
    { jsonrpc: '2.0', id: 3, error: { code: -32601, message: 'Method not found: nope' } },
  ]);
  assert.deepEqual(lines[2], { jsonrpc: '2.0', id: 4, result: {} });

  // The app shows what happened on its panel's key script line.
  await new Promise((r) => (app.exitCode !== null ? r() : app.on('close', r)));
  assert.match(appOut, /self-test key enter:/, appOut);

  // A second app whose user presses Escape on the page: the agent is told it was denied.
  fs.rmSync(path.join(env.TOVRA_DATA_DIR, 'agent.sock'), { force: true });
  app = spawn(binary, [], {
    env: {
      ...env,
      QT_QPA_PLATFORM: 'offscreen',
      TOVRA_SELF_TEST: '1',
      TOVRA_NO_WELCOME: '1',
      TOVRA_DRY_RUN: '1',
      TOVRA_SELF_TEST_KEYS: 'until:mcp:confirm escape',
    },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  await waitFor(() => fs.existsSync(path.join(env.TOVRA_DATA_DIR, 'agent.sock')), 'agent.sock');
  const again = new Client({ name: 'cursor-ide', version: '1.0.0' });
  await again.connect(new StdioClientTransport({ command: binary, args: ['mcp'], env, stderr: 'ignore' }));
  const denied = await again.callTool(
    { name: 'tovra_run', arguments: { query: '2+2', id: row.id, action: row.actions[0] } },
    undefined,
    { timeout: 120000 },
  );
  assert.equal(denied.isError, true);
  assert.equal(denied.content[0].text, "The user denied it in Tovra; nothing was run. Don't retry unless they ask.");
  await again.close();
  await new Promise((r) => (app.exitCode !== null ? r() : app.on('close', r)));

  // Publishing asks the user in the panel even when the agent says they agreed; Escape there means no.
  fs.rmSync(path.join(env.TOVRA_DATA_DIR, 'agent.sock'), { force: true });
  app = spawn(binary, [], {
    env: {
      ...env,
      QT_QPA_PLATFORM: 'offscreen',
      TOVRA_SELF_TEST: '1',
      TOVRA_NO_WELCOME: '1',
      TOVRA_DRY_RUN: '1',
      TOVRA_SELF_TEST_KEYS: 'until:mcp:confirm escape',
    },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  await waitFor(() => fs.existsSync(path.join(env.TOVRA_DATA_DIR, 'agent.sock')), 'agent.sock');
  const publisher = new Client({ name: 'codex', version: '1.0.0' });
  await publisher.connect(new StdioClientTransport({ command: binary, args: ['mcp'], env, stderr: 'ignore' }));
  const notPublished = await publisher.callTool(
    { name: 'tovra_plugin_submit', arguments: { dir: pluginDir, user_confirmed: true } },
    undefined,
    { timeout: 120000 },
  );
  assert.equal(notPublished.isError, true);
  assert.equal(notPublished.content[0].text,
    "Not submitted: the user denied publishing in Tovra. Don't retry unless they ask.");
  await publisher.close();
  await new Promise((r) => (app.exitCode !== null ? r() : app.on('close', r)));

  // With the app gone, a side effect is refused.
  const gone = new Client({ name: 'x', version: '1.0.0' });
  await gone.connect(new StdioClientTransport({ command: binary, args: ['mcp'], env, stderr: 'ignore' }));
  const refused = await gone.callTool({ name: 'tovra_run', arguments: { query: '2+2', id: row.id, action: row.actions[0] } });
  assert.equal(refused.isError, true);
  assert.equal(refused.content[0].text,
    "Tovra isn't running, so the user can't approve this. Ask the user to start Tovra, then try again.");
  const noPanel = await gone.callTool({ name: 'tovra_plugin_submit', arguments: { dir: pluginDir, user_confirmed: true } });
  assert.equal(noPanel.isError, true);
  assert.match(noPanel.content[0].text, /^Tovra isn't running, so the user can't approve publishing/);
  await gone.close();
  console.log('ok');
} finally {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  fs.rmSync(dir, { recursive: true, force: true });
}
