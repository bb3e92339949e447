#!/usr/bin/env node
// One node process that serves a fresh verdaccio registry to every test of a
// test program. Starting node and loading verdaccio costs about a CPU-second,
// a new registry inside a running process a few hundredths; each test still
// gets a registry of its own, so what one test publishes no other one sees.
//
//   registry_host.js start STATE   starts the host in the background and ends
//                                  once it answers; STATE then names its socket
//   registry_host.js stop STATE    ends the host that STATE names
//
// A test connects to the socket and sends the folder it owns, ending in a
// newline. The host makes a registry whose configuration and storage live in
// that folder and answers "port N" (or "error TEXT"); the registry closes when
// the test's connection does, however the test ends. The host itself ends on
// "stop", or when the test run that started it is gone.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const [command, stateFile, watchedPid] = process.argv.slice(2);

function usage() {
  process.stderr.write('usage: registry_host.js start|stop STATE\n');
  process.exit(2);
}

// A folder that holds a file "htpasswd" gets a registry that answers only
// the users listed there; publishing stays open to anyone.
function configuration(folder) {
  fs.mkdirSync(path.join(folder, 'storage'), { recursive: true });
  const locked = fs.existsSync(path.join(folder, 'htpasswd'));
  const file = path.join(folder, 'verdaccio.yaml');
  fs.writeFileSync(file,
    "storage: ./storage\nuplinks: {}\npackages:\n  '**':\n" +
    (locked ? '    access: $authenticated\n    publish: $all\n' : '    access: $all\n    publish: $anonymous\n') +
    (locked ? 'auth:\n  htpasswd:\n    file: ./htpasswd\n    max_users: -1\n' : '') +
    'web:\n  enable: false\nlog: { type: stdout, format: pretty, level: warn }\n');
  return file;
}

// Every request a registry answers is logged, one "METHOD URL" line each, in
// "requests.log" of its folder, so that a test can tell what npm asked for.
async function openRegistry(runServer, folder) {
  const server = await runServer(configuration(folder));
  const requests = path.join(folder, 'requests.log');
  server.on('request', (request) => fs.appendFileSync(requests, `${request.method} ${request.url}\n`));
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return server;
}

function serve() {
  const { runServer } = require('verdaccio');
  // The socket sits in a folder only this user may enter.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'npm-registry-host-'));
  const socketPath = path.join(folder, 'host.sock');
  const quit = () => {
    // What the whole run's registries cost, for a person comparing runs.
    const used = process.cpuUsage();
    process.stdout.write(`registry host: ${((used.user + used.system) / 1e6).toFixed(2)} CPU-seconds\n`);
    fs.rmSync(folder, { recursive: true, force: true });
    process.exit(0);
  };

  const host = net.createServer((connection) => {
    let request = '';
    let server = null;
    let closed = false;
    connection.on('close', () => {
      closed = true;
      if (server) {
        server.close();
        server.closeAllConnections();
      }
    });
    connection.on('error', () => {});
    connection.on('data', async (chunk) => {
      if (request.includes('\n')) return;
      request += chunk.toString('utf8');
      const end = request.indexOf('\n');
      if (end < 0) return;
      const line = request.slice(0, end);
      if (line === 'stop') {
        connection.end('stopping\n', quit);
        return;
      }
      try {
        if (!path.isAbsolute(line)) throw new Error('the folder must be an absolute path');
        server = await openRegistry(runServer, line);
        if (closed) {
          server.close();
          return;
        }
        connection.write(`port ${server.address().port}\n`);
      } catch (error) {
        connection.end(`error ${String(error && error.message).replace(/\n/g, ' ')}\n`);
      }
    });
  });
  host.listen(socketPath, () => {
    const written = `${stateFile}.${process.pid}`;
    fs.writeFileSync(written, `${socketPath}\n${process.pid}\n`);
    fs.renameSync(written, stateFile);
  });
  // Left-over protection: the run that started the host may end without
  // its stop step (killed, or interrupted by a person).
  const watched = Number(watchedPid);
  setInterval(() => {
    try {
      process.kill(watched, 0);
    } catch {
      quit();
    }
  }, 2000).unref();
  process.on('SIGTERM', quit);
}

async function start() {
  fs.rmSync(stateFile, { force: true });
  const log = fs.openSync(`${stateFile}.log`, 'w');
  const child = childProcess.spawn(process.execPath, [__filename, 'serve', stateFile, String(process.ppid)], {
    cwd: __dirname,
    detached: true,
    stdio: ['ignore', log, log],
  });
  let ended = false;
  child.on('exit', () => {
    ended = true;
  });
  child.unref();
  // Start-up, not a measured limit: a host that never answers fails the run.
  const giveUp = Date.now() + 60000;
  while (Date.now() < giveUp && !ended) {
    if (fs.existsSync(stateFile)) process.exit(0);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  if (!ended) process.kill(child.pid, 'SIGTERM');
  process.stderr.write(`the npm registry host did not start:\n${fs.readFileSync(`${stateFile}.log`, 'utf8')}`);
  process.exit(1);
}

function stop() {
  let socketPath;
  try {
    socketPath = fs.readFileSync(stateFile, 'utf8').split('\n')[0];
  } catch {
    return;
  }
  fs.rmSync(stateFile, { force: true });
  const connection = net.connect(socketPath, () => connection.write('stop\n'));
  connection.on('error', () => {});
  connection.resume();
}

if (!stateFile) usage();
if (command === 'start') start();
else if (command === 'stop') stop();
else if (command === 'serve') serve();
else usage();
