// The development server's RCON listener, driven by a real RCON client and by raw sockets.
// Run by CTest with DEVSERVER set to the built server.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import net from "node:net";
import rconClient from "rcon-client";
import { startServer as startDevserver, stopServer } from "./devserver.mjs";

const { Rcon } = rconClient;
const PASSWORD = "correct horse";
const COMMAND = "Wardlane.ReloadConfig";

let dir;
let server;
let port;

function configPath() {
  return join(dir, "ArkApi", "Plugins", "Wardlane", "config.json");
}

function startServer(args = [], password = PASSWORD) {
  return startDevserver(dir, args, password);
}

// Runs `work` with a server of its own, so that what it does to the server (wrong passwords slow
// down every later login) stays with it.
async function withOwnServer(args, work) {
  const own = await startServer(args);
  try {
    await work(own);
  } finally {
    await stopServer(own);
  }
}

// Runs the server to its end; resolves with its exit code and everything it printed.
function runToExit(args, env = {}) {
  return new Promise((resolve) => {
    const proc = spawn(process.env.DEVSERVER, ["--dir", dir, ...args], {
      stdio: ["pipe", "pipe", "pipe"],
      env: { ...process.env, ...env },
    });
    let output = "";
    proc.stdout.on("data", (chunk) => (output += chunk));
    proc.stderr.on("data", (chunk) => (output += chunk));
    proc.stdin.on("error", () => {}); // a server that refuses to start may be gone already
    proc.stdin.end("quit\n");
    proc.on("exit", (code) => resolve({ code, output }));
  });
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "wardlane-rcon-"));
  mkdirSync(join(dir, "ArkApi", "Plugins", "Wardlane"), { recursive: true });
  writeFileSync(configPath(), '{"Interval": 60}');
  writeFileSync(join(dir, "PlayersWardlaneList.txt"), "76561198000000001\n");
  server = await startServer(["--rcon-packet-timeout", "2"]);
  port = server.port;
});

after(async () => {
  if (server) await stopServer(server);
  rmSync(dir, { recursive: true, force: true });
});

async function connect(password = PASSWORD, to = port) {
  return Rcon.connect({ host: "127.0.0.1", port: to, password, timeout: 10000 });
}

// Source RCON packet bytes.
function packet(id, type, body) {
  const text = Buffer.from(body, "utf8");
  const out = Buffer.alloc(14 + text.length);
  out.writeInt32LE(10 + text.length, 0);
  out.writeInt32LE(id, 4);
  out.writeInt32LE(type, 8);
  text.copy(out, 12);
  return out;
}

// Opens a raw connection; resolves with helpers to send bytes and to see the data and the close.
function raw(to = port, localAddress = undefined) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port: to, localAddress }, () => {
      let received = Buffer.alloc(0);
      const closed = new Promise((done) => socket.on("close", done));
      socket.on("data", (data) => {
        received = Buffer.concat([received, data]);
      });
      socket.on("error", () => {});
      resolve({
        socket,
        closed,
        received: () => received,
        send: (bytes) => socket.write(bytes),
      });
    });
    socket.on("error", reject);
  });
}

// Nothing of it is left waiting once the promise has settled: the test file ends when its tests do.
function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

async function goodClientStillServed() {
  const client = await connect();
  try {
    assert.equal(await client.send(COMMAND), "Reloaded config");
  } finally {
    await client.end();
  }
}

test("reload over RCON answers success and the failure text", async () => {
  const client = await connect();
  try {
    assert.equal(await client.send(COMMAND), "Reloaded config");
    rmSync(configPath());
    assert.equal(await client.send(COMMAND), "Can't open config.json");
    writeFileSync(configPath(), '{"Interval": ');
    assert.match(await client.send(COMMAND), /parse_error/);
    writeFileSync(configPath(), '{"Interval": 60}');
    assert.equal(await client.send(`${COMMAND} with words after it`), "Reloaded config");
    assert.equal(await client.send("no.such.command"), "unknown command");
  } finally {
    await client.end();
  }
});

async function goodClientServedBy(to) {
  const client = await connect(PASSWORD, to);
  try {
    assert.equal(await client.send(COMMAND), "Reloaded config");
  } finally {
    await client.end();
  }
}

// Waits until `condition()` holds, looking every 2 ms; fails after `ms`.
function until(condition, ms, what) {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + ms;
    const check = setInterval(() => {
      if (condition()) {
        clearInterval(check);
        resolve();
      } else if (Date.now() > deadline) {
        clearInterval(check);
        reject(new Error(`timed out: ${what}`));
      }
    }, 2);
  });
}

// Waits until `received()` holds at least `bytes` bytes; fails after `ms`.
function receivedAtLeast(c, bytes, ms, what) {
  return until(() => c.received().length >= bytes, ms, what);
}

test("a wrong password is refused, said on the server's output, never with the password", async () => {
  await withOwnServer([], async (own) => {
    for (const password of ["wrong", "", PASSWORD.slice(0, 5), PASSWORD + "x"]) {
      await assert.rejects(connect(password, own.port), /Authentication failed/, `'${password}'`);
    }
    await goodClientServedBy(own.port);
    const lines = own.output.split("\n").filter((line) => line.startsWith("rcon: failed login"));
    assert.deepEqual(lines, Array(4).fill("rcon: failed login from 127.0.0.1"));
    assert.ok(!own.output.includes("wrong"), "the password is not printed");
  });
});

test("wrong passwords from any loopback address share one slow-down", async () => {
  await withOwnServer([], async (own) => {
    const a = await raw(own.port, "127.0.0.2");
    const b = await raw(own.port, "127.0.0.3");
    const sent = Date.now();
    a.send(packet(1, 3, "guess one"));
    b.send(packet(2, 3, "guess two"));
    await receivedAtLeast(a, 14, 10000, "the first refusal");
    await receivedAtLeast(b, 14, 10000, "the second refusal");
    const waited = Date.now() - sent;
    // 250 ms for the first guess, then the second waits its turn and 500 ms more.
    assert.ok(waited >= 600, `the second guess was answered after ${waited} ms`);
    assert.equal(a.received().readInt32LE(4), -1);
    assert.equal(b.received().readInt32LE(4), -1);
    assert.match(own.output, /rcon: failed login from 127\.0\.0\.2\n/);
    assert.match(own.output, /rcon: failed login from 127\.0\.0\.3\n/);
    a.socket.destroy();
    b.socket.destroy();
  });
});

test("guesses from one origin, spread over eight connections, are slowed", { timeout: 30000 }, async () => {
  await withOwnServer([], async (own) => {
    const seconds = 8;
    const deadline = Date.now() + seconds * 1000;
    let answered = 0;
    const guesser = async (n) => {
      while (Date.now() < deadline) {
        const c = await raw(own.port);
        c.send(packet(n, 3, `guess ${n}`));
        const got = await Promise.race([
          receivedAtLeast(c, 14, deadline - Date.now() + 50, "an answer").then(() => true),
          c.closed.then(() => false),
        ]).catch(() => false);
        if (got) answered += 1;
        c.socket.destroy();
      }
    };
    await Promise.all(Array.from({ length: 8 }, (_, i) => guesser(i + 1)));
    const rate = answered / seconds;
    console.log(`# guesses answered from one origin: ${answered} in ${seconds} s (${rate.toFixed(2)}/s)`);
    // Without the shared slow-down, eight connections would get 32 answers in the first second.
    assert.ok(answered <= 8, `${answered} guesses answered`);
  });
});

test("a command before authentication gets a failed auth", async () => {
  const c = await raw();
  c.send(packet(5, 2, COMMAND));
  await receivedAtLeast(c, 14, 5000, "the refusal");
  const reply = c.received();
  assert.equal(reply.readInt32LE(4), -1);
  assert.equal(reply.readInt32LE(8), 2);
  c.socket.destroy();
});

test("bad packets close only their own connection", async () => {
  const bad = [
    Buffer.from([9, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0]), // size below 10
    Buffer.from([0x01, 0x10, 0, 0]), // size 4097
    Buffer.from([0xff, 0xff, 0xff, 0x7f]), // size 2^31-1
    Buffer.from([0xff, 0xff, 0xff, 0xff]), // size -1
    Buffer.from("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"),
    Buffer.from("\x00\x13\x37garbage garbage garbage"),
  ];
  for (const bytes of bad) {
    const c = await raw();
    c.send(bytes);
    await withTimeout(c.closed, 5000, `close after ${bytes.toString("hex").slice(0, 16)}`);
  }
  await goodClientStillServed();
});

test("a packet split across many writes is answered", async () => {
  const c = await raw();
  const bytes = Buffer.concat([packet(7, 3, PASSWORD), packet(8, 2, COMMAND), packet(9, 0, "")]);
  for (const byte of bytes) {
    c.send(Buffer.from([byte]));
    await new Promise((resolve) => setImmediate(resolve));
  }
  // auth answer + reply + echo
  await receivedAtLeast(c, 14 + 14 + "Reloaded config".length + 14, 5000, "the answers");
  const got = c.received();
  assert.equal(got.readInt32LE(4), 7); // auth accepted with the request id
  assert.equal(got.readInt32LE(8), 2);
  assert.equal(got.readInt32LE(14 + 4), 8);
  assert.equal(got.readInt32LE(14 + 8), 0);
  assert.equal(got.subarray(14 + 12, 14 + 12 + 15).toString(), "Reloaded config");
  const echo = 14 + 14 + 15;
  assert.equal(got.readInt32LE(echo + 4), 9, "the empty request is echoed with its id");
  assert.equal(got.readInt32LE(echo), 10);
  c.socket.destroy();
});

test("eight idle strangers cannot keep a real client out", { timeout: 30000 }, async () => {
  const held = [];
  for (let i = 0; i < 8; i++) held.push(await raw());
  let logins = 0;
  let succeeded = 0;
  const until = Date.now() + 4000;
  while (Date.now() < until) {
    // The strangers come back as soon as they are pushed out.
    for (let i = 0; i < held.length; i++) {
      if (held[i].socket.destroyed || held[i].socket.readyState !== "open") held[i] = await raw();
    }
    logins += 1;
    try {
      await goodClientStillServed();
      succeeded += 1;
    } catch {
      // counted below
    }
  }
  console.log(`# logins that succeeded beside eight idle connections: ${succeeded} of ${logins}`);
  assert.equal(succeeded, logins);
  for (const c of held) c.socket.destroy();
});

test("a logged-in client is never pushed out by newcomers", async () => {
  const clients = [];
  for (let i = 0; i < 8; i++) clients.push(await connect());
  const ninth = await raw();
  await withTimeout(ninth.closed, 5000, "the ninth connection closed");
  for (const client of clients) assert.equal(await client.send(COMMAND), "Reloaded config");
  for (const client of clients) await client.end();
});

test("an unauthenticated connection is closed after five seconds", { timeout: 20000 }, async () => {
  const idle = await raw();
  const started = Date.now();
  await withTimeout(idle.closed, 15000, "the idle connection closed");
  assert.ok(Date.now() - started >= 4500, "not before the five seconds");
});

test("a connection that stalls in the middle of a packet is closed", async () => {
  const c = await raw();
  c.send(packet(1, 3, PASSWORD));
  await receivedAtLeast(c, 14, 5000, "the login");
  c.send(packet(2, 2, COMMAND).subarray(0, 7));
  await withTimeout(c.closed, 10000, "the stalled connection closed"); // --rcon-packet-timeout 2
});

test("a logged-in connection without a packet for the idle time is closed", async () => {
  await withOwnServer(["--rcon-idle-timeout", "1"], async (own) => {
    const c = await raw(own.port);
    c.send(packet(1, 3, PASSWORD));
    await receivedAtLeast(c, 14, 5000, "the login");
    await withTimeout(c.closed, 10000, "the idle connection closed");
  });
});

test("a command and its end marker are answered at once", async () => {
  const c = await raw();
  c.send(packet(1, 3, PASSWORD));
  await receivedAtLeast(c, 14, 5000, "the login");
  const times = [];
  let expected = 14;
  for (let i = 0; i < 100; i++) {
    const started = process.hrtime.bigint();
    c.send(Buffer.concat([packet(100 + i, 2, "no.such.command"), packet(200 + i, 0, "")]));
    expected += 14 + "unknown command".length + 14;
    await receivedAtLeast(c, expected, 5000, "the answer and the echoed marker");
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  times.sort((x, y) => x - y);
  console.log(`# end-marker latency: median ${times[50].toFixed(2)} ms of 100 exchanges`);
  c.socket.destroy();
});

test("an empty password stops the server at start", async () => {
  for (const [args, env] of [
    [["--rcon-password", ""], {}],
    [[], { WARDLANE_RCON_PASSWORD: "" }],
  ]) {
    const { code, output } = await runToExit(["--rcon-port", "0", ...args], env);
    assert.notEqual(code, 0, output);
    assert.match(output, /error: rcon: RCON needs a password that is not empty/);
    assert.doesNotMatch(output, /^ready$/m);
  }
});

test("a port already taken stops the server at start", async () => {
  const { code, output } = await runToExit(["--rcon-port", String(port)], {
    WARDLANE_RCON_PASSWORD: "another",
  });
  assert.notEqual(code, 0, output);
  assert.match(output, /^error: rcon: bind: Address already in use$/m);
  assert.doesNotMatch(output, /^ready$/m);
  await goodClientStillServed();
});

// A guesser run as another local user: `count` connections, each sending wrong passwords one after
// another (and connecting again when closed), until killed. Prints each answer it gets.
const GUESSER = `
const net = require("node:net");
const port = Number(process.env.PORT);
function packet(id, body) {
  const text = Buffer.from(body);
  const out = Buffer.alloc(14 + text.length);
  out.writeInt32LE(10 + text.length, 0);
  out.writeInt32LE(id, 4);
  out.writeInt32LE(3, 8);
  text.copy(out, 12);
  return out;
}
function guess(n) {
  const socket = net.connect({ host: "127.0.0.1", port }, () => socket.write(packet(n, "guess")));
  socket.on("data", () => { process.stdout.write("answer\\n"); socket.write(packet(n, "guess")); });
  socket.on("error", () => {});
  socket.on("close", () => setTimeout(() => guess(n), 20));
}
for (let n = 1; n <= Number(process.env.COUNT); n++) guess(n);
`;

const asRoot = typeof process.getuid === "function" && process.getuid() === 0;

test(
  "another local user's guesses never delay the operator's logins",
  { timeout: 60000, skip: asRoot ? false : "needs root to act as another user" },
  async () => {
    await withOwnServer([], async (own) => {
      const guesser = spawn(process.execPath, ["-e", GUESSER], {
        uid: 65534,
        gid: 65534,
        cwd: "/",
        env: { PORT: String(own.port), COUNT: "8" },
        stdio: ["ignore", "pipe", "inherit"],
      });
      let answers = 0;
      guesser.stdout.on("data", (chunk) => (answers += chunk.toString().split("\n").length - 1));
      try {
        // The guesses are under way, and slowed.
        await until(() => answers >= 2, 10000, "the guesser's first answers");
        const failedLogins = () => own.output.split("rcon: failed login").length - 1;
        const failedBefore = failedLogins();
        let succeeded = 0;
        let slowest = 0;
        // Spread over several seconds, so that the guesser's turns move out to the largest wait.
        for (let i = 0; i < 20; i++) {
          await new Promise((resolve) => setTimeout(resolve, 300));
          const started = Date.now();
          try {
            await goodClientServedBy(own.port);
            succeeded += 1;
          } catch {
            // counted below
          }
          slowest = Math.max(slowest, Date.now() - started);
        }
        console.log(
          `# operator logins beside another user's 8 guessers: ${succeeded} of 20, slowest ${slowest} ms; ` +
            `wrong passwords checked meanwhile: ${failedLogins() - failedBefore}`,
        );
        assert.equal(succeeded, 20);
        // The operator's own source has failed nothing: no wait for a turn.
        assert.ok(slowest < 1000, `a login took ${slowest} ms`);
        assert.match(own.output, /rcon: failed login from 127\.0\.0\.1\n/);
      } finally {
        guesser.kill();
      }
    });
  },
);

test("waiting logins are checked in the order they came", { timeout: 60000 }, async () => {
  await withOwnServer([], async (own) => {
    // Seven guessers of one user, each from its own loopback address, so that the server's lines
    // tell which was checked when; then the operator, the same user.
    const guessers = [];
    for (let i = 0; i < 7; i++) guessers.push(await raw(own.port, `127.0.0.${i + 2}`));
    const operator = await raw(own.port);
    const started = Date.now();
    for (const [i, c] of guessers.entries()) {
      c.send(packet(i + 1, 3, `guess ${i + 1}`));
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    operator.send(packet(99, 3, PASSWORD));
    await receivedAtLeast(operator, 14, 40000, "the operator's login");
    const waited = Date.now() - started;
    assert.equal(operator.received().readInt32LE(4), 99, "logged in");
    const checked = own.output
      .split("\n")
      .filter((line) => line.startsWith("rcon: failed login from "))
      .map((line) => line.slice("rcon: failed login from ".length));
    assert.deepEqual(checked, guessers.map((_, i) => `127.0.0.${i + 2}`));
    console.log(`# a real login behind 7 waiting guesses of its own source: ${waited} ms`);
    // 250 + 500 + 1000 + 2000 + 4000 * 3 ms of turns, and no more.
    assert.ok(waited >= 15500 && waited < 18000, `waited ${waited} ms`);
    for (const c of [...guessers, operator]) c.socket.destroy();
  });
});

test("a login waiting for its first check is never pushed out", async () => {
  await withOwnServer([], async (own) => {
    const clients = [];
    for (let i = 0; i < 7; i++) clients.push(await connect(PASSWORD, own.port));
    const guesser = await raw(own.port);
    guesser.send(packet(1, 3, "wrong"));
    await receivedAtLeast(guesser, 14, 5000, "the refusal"); // the source now waits 500 ms
    guesser.socket.destroy();
    const operator = await raw(own.port);
    operator.send(packet(2, 3, PASSWORD));
    await new Promise((resolve) => setTimeout(resolve, 100)); // waiting for its turn
    const newcomer = await raw(own.port); // at the cap: nobody it may push out
    await withTimeout(newcomer.closed, 5000, "the newcomer closed");
    await receivedAtLeast(operator, 14, 5000, "the operator's login");
    assert.equal(operator.received().readInt32LE(4), 2, "logged in");
    operator.socket.destroy();
    for (const client of clients) await client.end();
  });
});

// Whether the server still holds its end of the connection from `clientPort` (its socket in the
// system's table, established).
function serverEndOpen(serverPort, clientPort) {
  const hex = (n) => n.toString(16).toUpperCase().padStart(4, "0");
  return readFileSync("/proc/net/tcp", "utf8")
    .split("\n")
    .some((line) => {
      const fields = line.trim().split(/\s+/);
      return (
        fields[1]?.endsWith(`:${hex(serverPort)}`) &&
        fields[2]?.endsWith(`:${hex(clientPort)}`) &&
        fields[3] === "01"
      );
    });
}

test("a client that never reads its replies is closed", { timeout: 60000 }, async () => {
  const c = await raw();
  c.send(packet(1, 3, PASSWORD));
  await receivedAtLeast(c, 14, 5000, "the login");
  c.socket.pause(); // reads nothing more
  const clientPort = c.socket.localPort;
  const requests = [];
  for (let i = 0; i < 60000; i++) requests.push(packet(10 + i, 2, "Wardlane.Status"));
  const sent = Date.now();
  c.send(Buffer.concat(requests));
  // The replies fill what the system buffers between the two, then the server waits on the client.
  await until(
    () => !serverEndOpen(port, clientPort),
    30000,
    "the server's end of the connection that reads nothing closed",
  );
  console.log(
    `# a client that never reads: closed ${Date.now() - sent} ms after its requests began ` +
      "(packet timeout 2 s)",
  );
  c.socket.destroy();
  await goodClientStillServed();
});

test("a closed standard output ends the server with a message, not a signal", async () => {
  const proc = spawn(process.env.DEVSERVER, ["--dir", dir, "--rcon-port", "0"], {
    stdio: ["pipe", "pipe", "pipe"],
    env: { ...process.env, WARDLANE_RCON_PASSWORD: PASSWORD },
  });
  let output = "";
  let errors = "";
  proc.stderr.on("data", (chunk) => (errors += chunk));
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  const listening = await withTimeout(
    new Promise((resolve) => {
      proc.stdout.on("data", (chunk) => {
        output += chunk;
        const found = /rcon listening on 127\.0\.0\.1:(\d+)/.exec(output);
        if (found && output.includes("ready\n")) resolve(Number(found[1]));
      });
    }),
    20000,
    "the server ready",
  );
  proc.stdout.destroy(); // whatever read the output is gone
  const c = await raw(listening);
  c.send(packet(1, 3, "wrong")); // prints a line
  const { code, signal } = await withTimeout(exited, 20000, "the server's end");
  c.socket.destroy();
  assert.equal(signal, null, "not killed by a signal");
  assert.notEqual(code, 0);
  assert.match(errors, /devserver: standard output is closed; stopping/);
});
