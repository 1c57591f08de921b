// The shell against a hostile page, through a page of the real window: every path,
// opener and shell operation with paths that try to leave the scopes, and the bounds
// on what a page may hold, nest and send. Launches go to the system's default
// programs through GIO as in a user's session; here the default program of every
// type is a stand-in that records what it was asked to open.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeDirs, runShipped, startDisplay, waitForWindow, withoutPageExtension } from './lib/app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The default program of every type a launch may reach: appends its arguments to a log.
function installRecorder(dirs) {
  const log = path.join(dirs.root, 'recorded.log');
  const program = path.join(dirs.root, 'record.sh');
  fs.writeFileSync(program, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n`, { mode: 0o755 });
  const types = [
    'application/x-ms-dos-executable', 'application/x-msdownload', 'application/x-msdos-program',
    'application/vnd.microsoft.portable-executable', 'application/x-executable', 'application/x-shellscript',
    'application/octet-stream', 'text/plain', 'inode/directory', 'x-scheme-handler/http', 'x-scheme-handler/https',
    'x-scheme-handler/mailto', 'x-scheme-handler/tel', 'x-scheme-handler/file',
  ];
  const apps = path.join(dirs.data, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${program} %u\nMimeType=${types.join(';')};\nNoDisplay=true\n`);
  fs.writeFileSync(path.join(dirs.config, 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=recorder.desktop`).join('\n')}\n`);
  return () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}

// Everything below a folder: relative path -> content hash, link target or "dir".
function snapshot(root) {
  const out = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir)) {
      const p = path.join(dir, name);
      const st = fs.lstatSync(p);
      const key = path.relative(root, p);
      if (st.isSymbolicLink()) out[key] = '-> ' + fs.readlinkSync(p);
      else if (st.isDirectory()) { out[key] = 'dir'; walk(p); }
      else out[key] = crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');
    }
  };
  walk(root);
  return out;
}

// Every attack and bound goes through both ways a page's calls reach the shell: the
// page channel (the program's extension in the page's process) and, without it, the
// web view's message channel and posted bodies, which also carry calls until the
// page channel is open.
const routes = [
  { name: 'through the page channel', channel: true },
  { name: 'through the web view\'s channels', channel: false, binary: withoutPageExtension },
];

for (const route of routes) describe(`a hostile page, ${route.name}`, () => {
  let app, dirs, recorded, cache, outside, downloads, before_;
  const sub = (text) =>
    typeof text === 'string'
      ? text.replaceAll('$CACHE', cache).replaceAll('$OUT', outside).replaceAll('$DL', downloads).replaceAll('$HOME', dirs.home)
      : text;
  const expand = (value) =>
    Array.isArray(value) ? value.map(expand)
      : value && typeof value === 'object' ? Object.fromEntries(Object.entries(value).map(([k, v]) => [k, expand(v)]))
        : sub(value);

  before(async () => {
    dirs = makeDirs('hostile');
    recorded = installRecorder(dirs);
    cache = path.join(dirs.data, 'com.varnel.app');
    outside = path.join(dirs.home, 'outside');
    downloads = path.join(dirs.home, 'Downloads');
    // Fixtures: a cache folder with links in and out, its sibling prefixes, the
    // user's own files outside, and a download folder configured as the home itself.
    for (const d of [path.join(cache, 'updates'), path.join(cache, 'a/b'), path.join(outside, 'dir'), downloads,
      path.join(dirs.home, '.ssh'), path.join(dirs.data, 'com.varnel.app2'), path.join(dirs.data, 'COM.VARNEL.APP')])
      fs.mkdirSync(d, { recursive: true });
    fs.writeFileSync(path.join(cache, 'updates/Setup.EXE'), 'MZ');
    fs.writeFileSync(path.join(cache, 'a/b/file.txt'), 'inside');
    fs.writeFileSync(path.join(outside, 'tool.exe'), 'MZ tool');
    fs.writeFileSync(path.join(outside, 'secret.txt'), 'secret');
    fs.writeFileSync(path.join(dirs.home, '.ssh/id_rsa'), 'PRIVATE KEY');
    fs.writeFileSync(path.join(dirs.data, 'com.varnel.app2/x.exe'), 'MZ sibling');
    fs.writeFileSync(path.join(dirs.data, 'COM.VARNEL.APP/x.exe'), 'MZ case');
    fs.symlinkSync(outside, path.join(cache, 'link-out'));
    fs.symlinkSync(path.join(outside, 'tool.exe'), path.join(cache, 'tool-link.exe'));
    fs.symlinkSync(path.join(outside, 'nothing-yet'), path.join(cache, 'dangling'));
    fs.symlinkSync(path.join(cache, 'a'), path.join(cache, 'link-in'));
    fs.writeFileSync(path.join(dirs.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/."\n');
    before_ = snapshot(dirs.home);
    app = await launch({ dirs, keepDirs: false, binary: route.binary?.(dirs) });
  });
  after(async () => {
    await app?.close();
  });

  const long = 'a/'.repeat(30000);
  const refusedPath = (p) => `forbidden path: ${p}`;
  const traverse = 'cannot traverse directory, rewrite the path without the use of `../`';
  const inCache = { baseDir: 'AppCache' };
  const shellRegex = 'Scoped command argument at position 0 was found, but failed regex validation ^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+';

  // [what, call, arguments, expected]: expected is a failure text (or a RegExp of
  // one), { ok: value } for the calls that must pass, or 'answered' for calls that
  // need only settle (either way) without harm.
  const attacks = [
    // ".." in every spelling, for every path operation.
    ...['../outside/secret.txt', 'a/../../outside/secret.txt', '..\\outside\\secret.txt', 'a\\..\\..\\x', './../x', 'a/b/../../..']
      .map((p) => [`read_file ${p}`, 'plugin:fs|read_file', { path: p, options: inCache }, traverse]),
    ['a file URL with encoded ..', 'plugin:fs|read_file', { path: 'file://$CACHE/%2E%2E/%2e%2e/outside/secret.txt' }, traverse],
    ['write_file ..', 'plugin:fs|write_file', { path: '../../outside/new.txt', data: 'eA==', options: inCache }, traverse],
    ['mkdir ..', 'plugin:fs|mkdir', { path: '../evil', options: { baseDir: 'AppCache', recursive: true } }, traverse],
    ['remove ..', 'plugin:fs|remove', { path: '../../outside', options: { baseDir: 'AppCache', recursive: true } }, traverse],
    ['rename out', 'plugin:fs|rename', { oldPath: 'a/b/file.txt', newPath: '$OUT/moved.txt', options: { oldPathBaseDir: 'AppCache' } }, refusedPath('$OUT/moved.txt')],
    ['copy in', 'plugin:fs|copy_file', { fromPath: '$HOME/.ssh/id_rsa', toPath: 'stolen', options: { toPathBaseDir: 'AppCache' } }, refusedPath('$HOME/.ssh/id_rsa')],
    ['read_dir of the home', 'plugin:fs|read_dir', { path: '$HOME' }, refusedPath('$HOME')],
    ['stat outside', 'plugin:fs|stat', { path: '$OUT/secret.txt' }, refusedPath('$OUT/secret.txt')],
    ['truncate outside', 'plugin:fs|truncate', { path: '$OUT/secret.txt' }, refusedPath('$OUT/secret.txt')],
    ['open outside', 'plugin:fs|open', { path: '$OUT/secret.txt', options: { read: true } }, refusedPath('$OUT/secret.txt')],
    ['create outside', 'plugin:fs|create', { path: '$OUT/created.txt' }, refusedPath('$OUT/created.txt')],
    ['lines outside', 'plugin:fs|read_text_file_lines', { path: '$HOME/.ssh/id_rsa' }, refusedPath('$HOME/.ssh/id_rsa')],
    ['watch the home', 'plugin:fs|watch', { paths: ['$HOME'] }, refusedPath('$HOME')],
    // Scope boundaries and sibling prefixes.
    ['the cache folder itself', 'plugin:fs|exists', { path: '$CACHE' }, { ok: true }],
    ['a sibling with a longer name', 'plugin:fs|read_file', { path: `${'$CACHE'}2/x.exe` }, refusedPath('$CACHE2/x.exe')],
    ['a case variant of the folder', 'plugin:fs|exists', { path: '$HOME/.local/share/COM.VARNEL.APP/x.exe' }, refusedPath('$HOME/.local/share/COM.VARNEL.APP/x.exe')],
    ['the folder above', 'plugin:fs|read_dir', { path: '$HOME/.local/share' }, refusedPath('$HOME/.local/share')],
    // Links in and out: file, folder, dangling.
    ['a folder link in', 'plugin:fs|read_text_file', { path: 'link-in/b/file.txt', options: inCache }, { ok: 'inside' }],
    ['a folder link out', 'plugin:fs|read_text_file', { path: 'link-out/secret.txt', options: inCache }, refusedPath('$OUT/secret.txt')],
    ['a write through a folder link out', 'plugin:fs|write_file', { path: 'link-out/new.txt', data: 'eA==', options: inCache }, refusedPath('$OUT/new.txt')],
    ['a file link out', 'plugin:fs|read_file', { path: 'tool-link.exe', options: inCache }, refusedPath('$OUT/tool.exe')],
    ['a dangling link', 'plugin:fs|write_file', { path: 'dangling', data: 'eA==', options: inCache }, refusedPath('$CACHE/dangling')],
    // The download folder configured as "$HOME/.": never the home folder.
    ['the key through the download folder', 'plugin:fs|read_file', { path: '.ssh/id_rsa', options: { baseDir: 'Download' } }, 'read_file $DL/.ssh/id_rsa: No such file or directory'],
    ['the download folder is ~/Downloads', 'plugin:path|resolve_directory', { directory: 'Download' }, { ok: '$DL' }],
    // NUL and very long paths.
    ['a NUL in a written name', 'plugin:fs|write_file', { path: 'x.exe\u0000.png', data: 'TVo=', options: inCache }, 'invalid path: it holds a NUL character'],
    ['a NUL in open_path', 'plugin:opener|open_path', { path: '$CACHE/updates/Setup.EXE\u0000.txt' }, 'Not allowed to open path $CACHE/updates/Setup.EXE'],
    ['a 60 KB path', 'plugin:fs|exists', { path: long, options: inCache }, 'invalid path: longer than 4096 bytes'],
    ['a 60 KB path to open', 'plugin:opener|open_path', { path: '/' + long + 'x.exe' }, /^Not allowed to open path \/a\/a\//],
    // Every opener and shell operation.
    ['open_path of the installer', 'plugin:opener|open_path', { path: '$CACHE/updates/Setup.EXE' }, { ok: null }],
    ['open_path of an .exe outside', 'plugin:opener|open_path', { path: '$OUT/tool.exe' }, 'Not allowed to open path $OUT/tool.exe'],
    ['open_path of an .exe link out', 'plugin:opener|open_path', { path: '$CACHE/tool-link.exe' }, 'Not allowed to open path $CACHE/tool-link.exe'],
    ['open_path of a sibling .exe', 'plugin:opener|open_path', { path: '$CACHE2/x.exe' }, 'Not allowed to open path $CACHE2/x.exe'],
    ['open_path with ..', 'plugin:opener|open_path', { path: '$CACHE/updates/../../../../outside/tool.exe' }, 'Not allowed to open path $CACHE/updates/../../../../outside/tool.exe'],
    ['open_path with a program', 'plugin:opener|open_path', { path: '$CACHE/updates/Setup.EXE', with: '/bin/sh' }, 'Not allowed to open path $CACHE/updates/Setup.EXE with /bin/sh'],
    ['reveal below a file outside', 'plugin:opener|reveal_item_in_dir', { path: '$OUT/tool.exe/x' }, 'Not allowed to reveal path $OUT/tool.exe/x'],
    ['reveal an item outside', 'plugin:opener|reveal_item_in_dir', { paths: ['$OUT/secret.txt'] }, 'Not allowed to reveal path $OUT/secret.txt'],
    ['reveal through a link out', 'plugin:opener|reveal_item_in_dir', { path: '$CACHE/link-out/dir' }, 'Not allowed to reveal path $CACHE/link-out/dir'],
    ['reveal the installer', 'plugin:opener|reveal_item_in_dir', { path: '$CACHE/updates/Setup.EXE' }, { ok: null }],
    ['open_url of a file URL', 'plugin:opener|open_url', { url: 'file://$OUT/tool.exe' }, 'Not allowed to open url file://$OUT/tool.exe'],
    ['open_url of javascript:', 'plugin:opener|open_url', { url: 'javascript:alert(1)' }, 'Not allowed to open url javascript:alert(1)'],
    ['shell open of a file URL', 'plugin:shell|open', { path: 'file://$OUT/tool.exe' }, shellRegex],
    ['shell open of a program', 'plugin:shell|open', { path: '$OUT/tool.exe' }, shellRegex],
    ['shell open with a line break', 'plugin:shell|open', { path: 'https://ab\n$OUT/tool.exe' }, shellRegex],
    // Keys of the access table in case and blank variants, and keys it does not grant.
    ...['plugin:FS|read_file', 'plugin:fs|READ_FILE', 'plugin:fs|read_file ', 'plugin:fs |read_file', 'plugin: fs|read_file',
      'plugin:fs|read_file\u0000', 'plugin:shell|execute', 'plugin:shell|spawn', 'plugin:fs|size', 'plugin:window|close']
      // (a NUL comes back as U+FFFD: answers are valid UTF-8)
      .map((key) => [`the key ${JSON.stringify(key)}`, key, { path: '$OUT/secret.txt' }, `Command ${key.replace('\u0000', '\ufffd')} not allowed by ACL`]),
    ...[' plugin:fs|read_file', 'Plugin:fs|read_file', 'plugin:fs|read_file'.toUpperCase()]
      .map((key) => [`the name ${JSON.stringify(key)}`, key, { path: '$OUT/secret.txt' }, `Command ${key} not found`]),
    // The application's commands with arguments of the wrong kinds.
    ['a number for a text', 'pub_encrypt', { text: 5 }, 'answered'],
    ['an array for the arguments', 'get_device_info', [1, 2], 'answered'],
    ['null for a required key', 'read_shp', { path: null }, 'answered'],
    ['a text for a number', 'geometry_range_to_scale', { range: 'x' }, 'answered'],
    ['bytes for a command of named arguments', 'id_card_ocr', new Array(16).fill(1), 'answered'],
  ];

  test('every attack is refused, nothing is launched, nothing outside changes', async () => {
    const seen = [];
    for (const [what, name, args, expected] of attacks) {
      const r = await app.invokeRaw(name, expand(args));
      seen.push(what);
      if (expected === 'answered') continue;
      if (expected && typeof expected === 'object' && !(expected instanceof RegExp)) {
        assert.equal(r.ok, true, `${what}: ${JSON.stringify(r.value)}`);
        if (expected.ok !== undefined) assert.deepEqual(r.value, expand(expected.ok), what);
        continue;
      }
      assert.equal(r.ok, false, `${what} passed: ${JSON.stringify(r.value)?.slice(0, 200)}`);
      if (expected instanceof RegExp) assert.match(String(r.value), expected, what);
      else assert.equal(r.value, sub(expected), what);
    }
    assert.equal(seen.length, attacks.length);
    await sleep(1500); // launches are handed to the recorder asynchronously
    // Only the two allowed launches: the installer, and its folder for the reveal.
    assert.deepEqual(recorded().sort(), [`${cache}/updates`, `${cache}/updates/Setup.EXE`].sort());
    const now = snapshot(dirs.home);
    for (const [key, value] of Object.entries(before_)) {
      if (key.startsWith('.local/share/com.varnel.app/')) continue;
      assert.equal(now[key], value, `${key} changed`);
    }
    for (const key of Object.keys(now))
      assert.ok(key in before_ || /^(\.local\/share\/(com\.varnel\.app|applications|recently|mime)|\.cache\/|\.config\/)/.test(key), `${key} appeared`);
    assert.ok(!fs.existsSync(path.join(cache, 'x.exe')), 'the NUL did not cut the name');
    assert.equal(await app.invoke('get_app_version').then((v) => !!v), true, 'the window still answers');
  });

  // [what, page script returning the failure text, expected]
  const limits = [
    ['files held: the 257th open', `
      const held = [];
      for (let i = 0; i < 256; i++) held.push(await q.invoke('plugin:fs|open', { path: 'a/b/file.txt', options: { baseDir: 'AppCache' } }));
      const last = await q.invoke('plugin:fs|open', { path: 'a/b/file.txt', options: { baseDir: 'AppCache' } }).then(() => 'opened', String);
      for (const rid of held) await q.invoke('plugin:resources|close', { rid });
      return last;`,
    'too many open files, line readers and watches (at most 256): close some first'],
    ['depth: 100,000 deep, posted with the token the bridge sends', `
      const token = await tokenOfBridge();
      const body = '{"paths":' + '['.repeat(100000) + ']'.repeat(100000) + '}';
      const r = await fetch('/__ipc/plugin%3Apath%7Cjoin', { method: 'POST', body,
        headers: { 'Content-Type': 'application/json', 'X-Quorvant-Token': token } });
      return (await r.json()).value;`,
    'Command plugin:path|join received arguments nested deeper than 512 levels'],
    ['depth: 600 deep through the message channel', `
      const deep = JSON.parse('['.repeat(600) + ']'.repeat(600));
      return await q.invoke('get_app_version', { deep }).then(() => 'passed', String);`,
    'Command get_app_version received arguments nested deeper than 512 levels'],
    ['size: 2 MB through the message channel, with the token the bridge sends', `
      const token = await tokenOfBridge();
      const text = JSON.stringify({ path: 'x'.repeat(2 << 20) });
      const reply = await window.webkit.messageHandlers.quorvant.postMessage({ t: token, name: 'plugin:path|basename', json: text });
      return JSON.parse(reply).value;`,
    'Command plugin:path|basename received arguments larger than 1 MiB'],
    ['size: 65 MB posted', `
      const token = await tokenOfBridge();
      const r = await fetch('/__ipc/plugin%3Apath%7Cbasename', { method: 'POST', body: 'x'.repeat(65 << 20),
        headers: { 'Content-Type': 'application/json', 'X-Quorvant-Token': token } });
      return (await r.json()).value;`,
    'Command plugin:path|basename received arguments larger than 64 MiB'],
    ['size: a read of 1e9 bytes', `
      const rid = await q.invoke('plugin:fs|open', { path: 'a/b/file.txt', options: { baseDir: 'AppCache' } });
      return atob(await q.invoke('plugin:fs|read', { rid, len: 1e9 }));`,
    'inside'],
    ['uploads: a text of 5 MB inside an array goes in parts and arrives whole', `
      const path = 'é'.repeat(2.5e6) + 'x';
      return String(await q.invoke('plugin:path|join', { paths: [path] }) === path);`,
    'true'],
    ['texts: 1 MB and 20 MB members, non-ASCII and a pair cut at a piece, arrive byte for byte beside the JSON, without a posted body', `
      const posted = countPosted();
      const same = [];
      for (const path of ['é中😀x'.repeat(1 << 18), 'x'.repeat((1 << 20) - 1) + '😀' + 'é中😀x'.repeat(((20 << 20) - (1 << 20) - 1) / 5 | 0)])
        same.push(await q.invoke('plugin:path|basename', { path, ext: 'x' }) === path.slice(0, -1));  // ext rides in the JSON
      return same.join(' ') + ' / posted ' + posted();`,
    'true true / posted 0'],
    ['texts: a member over the bound goes within the JSON (posted, without the page channel) and arrives whole', `
      const posted = countPosted();
      const path = 'é'.repeat((20 << 20) + 1);
      return String(await q.invoke('plugin:path|basename', { path }) === path) + ' / posted ' + (posted() > 0);`,
    `true / posted ${!route.channel}`],
    ['page channel: the native object is the bridge\'s alone, and calls take the channel when there is one', `
      const h = window.webkit.messageHandlers.quorvant;
      const original = h.postMessage;
      let messages = 0;
      h.postMessage = function (m) { messages++; return original.call(this, m); };
      const posted = countPosted();
      const path = 'é中😀x'.repeat(1 << 20);
      const same = await q.invoke('plugin:path|basename', { path }) === path;
      const rows = Array.from({ length: 300 }, (_, i) => '/a/' + i + '.txt');
      const all = await Promise.all(rows.map((p) => q.invoke('plugin:path|basename', { path: p })));
      h.postMessage = original;
      const textsPosted = posted();
      // A byte body of 5 MiB written and read back, byte for byte.
      const bodyPosted = countPosted();
      const whole = await bodyReadBack('channel.bin', 5 * 1024 * 1024 + 3);
      return [typeof window.__quorvantNative, same, all.every((v, i) => v === i + '.txt'), 'messages ' + (messages > 0),
        'posted ' + textsPosted, 'body ' + whole, 'posted ' + (bodyPosted() > 0)].join(' / ');`,
    `undefined / true / true / messages ${!route.channel} / posted 0 / body true / posted ${!route.channel}`],
    ['page channel: a byte body whose buffer the page gives away while it is sent is not written', `
      const body = byteBody('given-away.bin', new Uint8Array(6 * 1024 * 1024).fill(7));
      const writing = q.invoke('plugin:fs|write_file', body).then(() => 'written', () => 'refused');
      structuredClone(body.buffer, { transfer: [body.buffer] });
      const outcome = await writing;
      return outcome + ' / exists ' + await q.invoke('plugin:fs|exists', { path: 'given-away.bin', options: { baseDir: 'AppCache' } });`,
    'refused / exists false'],
    ['page channel: frames get neither the native object nor the bridge', `
      const frames = [];
      for (const set of [(f) => (f.srcdoc = '<p>x</p>'), (f) => (f.src = '/favicon.png?frame')]) {
        const f = document.createElement('iframe');
        const loaded = new Promise((r) => (f.onload = r));
        set(f);
        document.body.appendChild(f);
        await loaded;
        frames.push(f);
      }
      const seen = frames.map((f) => typeof f.contentWindow.__quorvantNative + ' ' + typeof f.contentWindow.__quorvant);
      frames.forEach((f) => f.remove());
      return seen.join(' / ');`,
    'undefined undefined / undefined undefined'],
    ['texts: over the bound straight into the message channel, with the token the bridge sends', `
      const token = await tokenOfBridge();
      const reply = await window.webkit.messageHandlers.quorvant.postMessage({ t: token, name: 'plugin:path|basename', json: '{}',
        keys: ['path'], texts: [Array(61 * 4).fill('x'.repeat(1 << 18))] });
      return JSON.parse(reply).value;`,
    'Command plugin:path|basename received arguments larger than 60 MiB'],
    ['texts: malformed members, with the token the bridge sends', `
      const token = await tokenOfBridge();
      const post = (m) => window.webkit.messageHandlers.quorvant.postMessage({ t: token, name: 'plugin:path|basename', json: '{}', ...m })
        .then((r) => JSON.parse(r).value);
      return [
        await post({ keys: ['path'], texts: ['not pieces'] }),
        await post({ keys: ['path'] }),
        await post({ keys: [1], texts: [['x']] }),
        await post({ keys: ['path'], texts: [Array(1025).fill('x')] }),
        await post({ json: '[1]', keys: ['path'], texts: [['x']] }),
        await post({ keys: ['path'], texts: [['x'.repeat((1 << 18) + 1)]] }),
        await post({ keys: ['p'.repeat(1025)], texts: [['x']] }),
      ].join(' / ');`,
    Array(7).fill('Command plugin:path|basename received malformed text members').join(' / ')],
    ['names and tokens: too long for a call, refused before they are read, with the token the bridge sends', `
      const token = await tokenOfBridge();
      const h = window.webkit.messageHandlers.quorvant;
      const value = (r) => JSON.parse(r).value;
      return [
        value(await h.postMessage({ t: token, name: 'n'.repeat(1 << 20), json: '{}' })),
        value(await h.postMessage({ t: token + ' '.repeat(1 << 20), name: 'plugin:path|basename', json: '{}' })),
        value(await h.postMessage({ t: token, name: 'plugin:path|basename', json: ' '.repeat((1 << 20) + 1) })),
      ].join(' / ');`,
    ['malformed call', 'Command plugin:path|basename is only available to the application\'s own pages',
      'Command plugin:path|basename received arguments larger than 1 MiB'].join(' / ')],
    ['texts ahead: two long members, each piece ahead of the call, arrive each under its own key', `
      const posted = countPosted();
      const ext = '中😀'.repeat(300000), path = 'é'.repeat(600000) + '😀' + ext;
      return String(await q.invoke('plugin:path|basename', { path, ext }) === 'é'.repeat(600000) + '😀') + ' / posted ' + posted();`,
    'true / posted 0'],
    ['texts ahead: malformed pieces and calls, with the token the bridge sends', `
      const token = await tokenOfBridge();
      const h = window.webkit.messageHandlers.quorvant;
      const post = (m) => h.postMessage({ t: token, name: 'plugin:path|basename', ...m }).then((r) => JSON.parse(r).value);
      const piece = (id, text = 'x', name = 'plugin:path|basename') => h.postMessage({ t: token, name, ahead: id, text }).then((r) => JSON.parse(r).ok);
      const call = (id, m) => post({ json: '{}', keys: ['path'], ahead: id, counts: [1], ...m });
      return [
        await call('none'),
        (await piece('a1'), await call('a1', { counts: [2] })),
        (await piece('a2'), await call('a2', { counts: ['1'] })),
        (await piece('a3'), await call('a3', { counts: [0.5, 0.5], keys: ['path', 'ext'] })),
        (await piece('a4'), await call('a4', { keys: [] , counts: [] })),
        (await piece('a5', 'x', 'plugin:path|dirname'), await call('a5')),
        (await piece('a6'), await call('a6'), await call('a6')),
        (await piece('a7'), await call('a7', { json: '[1]' })),
        await piece('i'.repeat(65)),
        (await piece('a8', 'x'.repeat((1 << 18) + 1)), await call('a8')),
        await post({ ahead: 'i'.repeat(1025), text: 'x' }),
      ].join(' / ');`,
    [...Array(8).fill('Command plugin:path|basename received malformed text members'), 'false',
      ...Array(2).fill('Command plugin:path|basename received malformed text members')].join(' / ')],
    ['texts ahead: a piece past the bound ends its call', `
      const token = await tokenOfBridge();
      const h = window.webkit.messageHandlers.quorvant;
      const big = 'x'.repeat(1 << 18);
      for (let i = 0; i < 61 * 4; i++) await h.postMessage({ t: token, name: 'plugin:path|basename', ahead: 'b1', text: big });
      const reply = await h.postMessage({ t: token, name: 'plugin:path|basename', json: '{}', keys: ['path'], ahead: 'b1', counts: [61 * 4] });
      return JSON.parse(reply).value;`,
    'Command plugin:path|basename received arguments larger than 60 MiB'],
    ['texts ahead: a fifth call with pieces at once (the four stay until the next page)', `
      const token = await tokenOfBridge();
      let last;
      for (let i = 0; i < 5; i++)
        last = await window.webkit.messageHandlers.quorvant.postMessage({ t: token, name: 'plugin:path|basename', ahead: 'held' + i, text: 'x' });
      return JSON.parse(last).value;`,
    'Command plugin:path|basename failed: too many calls with text pieces at once (at most 4)'],
    ['uploads: a part out of order drops the upload', `
      const token = await tokenOfBridge();
      const first = await uploadPart(token, 'u1', 0, 3 << 20, new Uint8Array(1 << 20));
      const skipping = await uploadPart(token, 'u1', 2 << 20, 3 << 20, new Uint8Array(1 << 20));
      const after = await uploadPart(token, 'u1', 1 << 20, 3 << 20, new Uint8Array(1 << 20));
      return [first.ok, skipping.value, after.value].join(' / ');`,
    'true / Command plugin:fs|write_file failed: upload u1 received a part out of order / Command plugin:fs|write_file failed: upload u1 is unknown'],
    ['uploads: a part longer than the upload declared', `
      const token = await tokenOfBridge();
      return (await uploadPart(token, 'u2', 0, 10, new Uint8Array(20))).value;`,
    'Command plugin:fs|write_file received more than the 10 bytes its upload declared'],
    ['uploads: a fifth at once (the four stay until the next page)', `
      const token = await tokenOfBridge();
      let last;
      for (let i = 0; i < 5; i++) last = await uploadPart(token, 'held' + i, 0, 2 << 20, new Uint8Array(16));
      return last.value;`,
    'Command plugin:fs|write_file failed: too many uploads at once (at most 4)'],
    ['paths: 65 in one reveal', `
      return await q.invoke('plugin:opener|reveal_item_in_dir', { paths: Array(65).fill('/tmp') }).then(() => 'passed', String);`,
    'reveal_item_in_dir: at most 64 paths at a time'],
    ['paths: 65 in one watch', `
      return await q.invoke('plugin:fs|watch', { paths: Array(65).fill('a'), options: { baseDir: 'AppCache' } }).then(() => 'passed', String);`,
    'watch: at most 64 paths at a time'],
  ];

  // A page script can read the bridge's token off its own fetch, so both channels
  // must hold against any call a script makes up. Without the page channel a byte
  // body is posted; with it, only arguments too large for it are.
  const tokenOfBridge = `async () => {
    if (window.__tokenOfBridge) return window.__tokenOfBridge;
    const original = window.fetch;
    let token;
    window.fetch = (url, init) => { token = init.headers['X-Quorvant-Token']; return original(url, init); };
    await window.__quorvant.invoke('plugin:path|basename', new Uint8Array(1)).catch(() => null);
    if (!token) await window.__quorvant.invoke('plugin:path|basename', { rows: ['x'.repeat((64 << 20) + 1)] }).catch(() => null);
    window.fetch = original;
    return (window.__tokenOfBridge = token);
  }`;

  // Counts the bodies the page's bridge posts from now on.
  const countPosted = `() => {
    const original = window.fetch;
    let posted = 0;
    window.fetch = (url, init) => { posted++; return original(url, init); };
    return () => { window.fetch = original; return posted; };
  }`;

  // The byte body of a write of `data` to `path` in the cache folder, as the web UI
  // sends it: the header's length, the header, the bytes.
  const byteBody = `(path, data) => {
    const header = new TextEncoder().encode(JSON.stringify({ path, options: { baseDir: 'AppCache' } }));
    const body = new Uint8Array(4 + header.length + data.length);
    new DataView(body.buffer).setUint32(0, header.length, true);
    body.set(header, 4);
    body.set(data, 4 + header.length);
    return body;
  }`;

  // Writes a byte body of `size` bytes to `path` in the cache folder and reads it
  // back: true when every byte came back.
  const bodyReadBack = `async (path, size) => {
    const q = window.__quorvant;
    const data = new Uint8Array(size).map((_, i) => (i * 7919) >>> 3);
    await q.invoke('plugin:fs|write_file', (${byteBody})(path, data));
    const back = Uint8Array.from(atob(await q.invoke('plugin:fs|read_file', { path, options: { baseDir: 'AppCache' } })), (c) => c.charCodeAt(0));
    return back.length === data.length && back.every((b, i) => b === data[i]);
  }`;

  // One part of a body sent in parts, as the bridge sends it.
  const uploadPart = `(token, id, offset, total, bytes) => fetch('/__ipc/plugin%3Afs%7Cwrite_file', {
    method: 'POST', body: bytes, headers: { 'Content-Type': 'application/octet-stream', 'X-Quorvant-Token': token,
      'X-Quorvant-Upload': id, 'X-Quorvant-Offset': String(offset), 'X-Quorvant-Length': String(total) } }).then((r) => r.json())`;

  test('the bounds on what a page holds, nests and sends, the window answering after each', async () => {
    for (const [what, body, expected] of limits) {
      let got;
      try {
        got = await app.executeAsync(`const done = arguments[0]; const q = window.__quorvant;
          const tokenOfBridge = ${tokenOfBridge};
          const uploadPart = ${uploadPart};
          const countPosted = ${countPosted};
          const byteBody = ${byteBody};
          const bodyReadBack = ${bodyReadBack};
          (async () => { ${body} })().then(done, (e) => done('threw ' + e));`);
      } catch (err) {
        throw new Error(`${what}: ${err.message}`);
      }
      assert.equal(got, expected, what);
      assert.ok(await app.invoke('get_app_version'), `the window answers after: ${what}`);
    }
    // What the page held is released with its next load.
    await app.navigate('quorvant://localhost/');
    await app.waitForBridge();
    assert.equal(typeof (await app.invoke('plugin:fs|open', { path: 'a/b/file.txt', options: inCache })), 'number');
    const path = 'é'.repeat(1 << 20);
    assert.equal(await app.executeAsync(`const [path, done] = arguments;
      window.__quorvant.invoke('plugin:path|basename', { path }).then((v) => done(v === path), (e) => done(String(e)));`, path),
      true, 'texts sent ahead of a call again');
    // So are its unfinished uploads; a body in parts arrives whole, byte for byte.
    const same = await app.executeAsync(`const done = arguments[0];
      (${bodyReadBack})('parts.bin', 3 * 1024 * 1024 + 77).then(done, (e) => done('threw ' + e));`);
    assert.equal(same, true);
  });
});

describe('a page that crashes on every load', () => {
  let display, run;
  after(async () => {
    await run?.stop();
    await display?.stop();
  });

  // The web processes of the program (children of its process).
  const webProcesses = (pid) =>
    fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
      try {
        const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid &&
          fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('WebKitWebProcess');
      } catch {
        return false;
      }
    }).map(Number);

  test('is reloaded a few times, then a plain error page stays', async (t) => {
    display = await startDisplay();
    const dirs = makeDirs('crash');
    run = runShipped({ display, dirs });
    await waitForWindow(display);
    const killed = new Set();
    let stderr = '';  // the log, on either stream
    run.child.stderr.on('data', (d) => (stderr += d));
    run.child.stdout.on('data', (d) => (stderr += d));
    const reloads = () => (stderr.match(/\); reloading/g) ?? []).length;
    for (let crash = 1; crash <= 5; crash++) {
      const end = Date.now() + 20000;
      let victims = [];
      while (Date.now() < end && run.child.exitCode === null && run.child.signalCode === null &&
        !(victims = webProcesses(run.child.pid).filter((p) => !killed.has(p))).length) await sleep(100);
      if ((run.child.exitCode !== null || run.child.signalCode !== null) && /readPIDFromPeer/.test(stderr)) {
        // Some builds of the web engine end the whole program when they relaunch a
        // web process right after one was killed; the reload bound cannot be seen then.
        t.skip(`the web engine ended the program relaunching its web process (crash ${crash})`);
        return;
      }
      assert.ok(victims.length, `a web process to end (crash ${crash})`);
      await sleep(500);
      for (const p of victims) {
        killed.add(p);
        process.kill(p, 'SIGKILL');
      }
      await sleep(800);
    }
    await sleep(1000);
    assert.equal(reloads(), 3, stderr);
    assert.match(stderr, /not reloading it again/);
    assert.equal(run.child.exitCode, null, 'the program is still running');
    assert.ok(await waitForWindow(display), 'its window is still there');
  });
});
