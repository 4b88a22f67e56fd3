// The development server's RCON listener, driven by a real RCON client and by raw sockets.
// Run by CTest with DEVSERVER set to the built server.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import net from "node:net";
import rconClient from "rcon-client";

const { Rcon } = rconClient;
const PASSWORD = "correct horse";
const COMMAND = "Wardlane.ReloadConfig";

let dir;
let server;
let port;
let output = "";

function configPath() {
  return join(dir, "ArkApi", "Plugins", "Wardlane", "config.json");
}

before(async () => {
  const devserver = process.env.DEVSERVER;
  assert.ok(devserver, "DEVSERVER names the development server");
  dir = mkdtempSync(join(tmpdir(), "wardlane-rcon-"));
  mkdirSync(join(dir, "ArkApi", "Plugins", "Wardlane"), { recursive: true });
  writeFileSync(configPath(), '{"Interval": 60}');
  writeFileSync(join(dir, "PlayersWardlaneList.txt"), "76561198000000001\n");
  server = spawn(devserver, ["--dir", dir, "--rcon-port", "0", "--rcon-password", PASSWORD], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  server.stdout.setEncoding("utf8");
  port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no listener: ${output}`)), 20000);
    server.stdout.on("data", (chunk) => {
      output += chunk;
      const found = /rcon listening on 127\.0\.0\.1:(\d+)/.exec(output);
      if (found && output.includes("ready\n")) {
        clearTimeout(timer);
        resolve(Number(found[1]));
      }
    });
    server.on("exit", (code) => reject(new Error(`server exited with ${code}: ${output}`)));
  });
});

after(async () => {
  if (server && server.exitCode === null) {
    server.stdin.end("quit\n");
    await new Promise((resolve) => server.on("exit", resolve));
  }
  rmSync(dir, { recursive: true, force: true });
});

async function connect(password = PASSWORD) {
  return Rcon.connect({ host: "127.0.0.1", port, password, timeout: 5000 });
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
function raw() {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port }, () => {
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

function withTimeout(promise, ms, what) {
  return Promise.race([
    promise,
    new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)),
  ]);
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

test("a wrong password is refused", async () => {
  for (const password of ["wrong", "", PASSWORD.slice(0, 5), PASSWORD + "x"]) {
    await assert.rejects(connect(password), /Authentication failed/, `password '${password}'`);
  }
  await goodClientStillServed();
});

test("a command before authentication gets a failed auth", async () => {
  const c = await raw();
  c.send(packet(5, 2, COMMAND));
  await withTimeout(
    new Promise((resolve) => {
      const check = setInterval(() => {
        if (c.received().length >= 14) {
          clearInterval(check);
          resolve();
        }
      }, 10);
    }),
    5000,
    "the refusal",
  );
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
  await withTimeout(
    new Promise((resolve) => {
      const check = setInterval(() => {
        // auth answer + reply + echo
        if (c.received().length >= 14 + 14 + "Reloaded config".length + 14) {
          clearInterval(check);
          resolve();
        }
      }, 10);
    }),
    5000,
    "the answers",
  );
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

test("at most eight connections; idle ones do not block others", async () => {
  const held = [];
  for (let i = 0; i < 8; i++) held.push(await raw());
  const ninth = await raw();
  await withTimeout(ninth.closed, 5000, "the ninth connection closed");
  for (const c of held.slice(1)) c.socket.destroy();
  await new Promise((resolve) => setTimeout(resolve, 100));
  // One idle connection is still open; a good client is served beside it.
  await goodClientStillServed();
  held[0].socket.destroy();
});

test("an unauthenticated connection is closed after ten seconds", { timeout: 20000 }, async () => {
  const idle = await raw();
  const started = Date.now();
  await withTimeout(idle.closed, 15000, "the idle connection closed");
  assert.ok(Date.now() - started >= 9000, "not before the ten seconds");
});
