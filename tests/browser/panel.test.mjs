// The operator's panel in a real browser: two development servers sharing one list, the panel
// watching both, Debian's Chromium driven headless. Run by CTest with DEVSERVER and PANEL set to
// the built programs and SCREENSHOT to where the page's picture goes.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { onConsole, serverFolder, startServer, stopServer } from "../rcon/devserver.mjs";

const PASSWORD = "correct horse";
const REFUSED = "76561198000000009";
const LATER = "76561198000000010";

let root;
let servers = {};
let panel;
let base;
let login;
let browser;
let page;

// Starts the panel; resolves with its process and the login address it prints.
function startPanel(settingsPath) {
  const proc = spawn(process.env.PANEL, [settingsPath, "--port", "0"], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, CLUSTER_RCON: PASSWORD },
  });
  proc.stdout.setEncoding("utf8");
  const started = { proc, output: "" };
  proc.stdout.on("data", (chunk) => (started.output += chunk));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no login address: ${started.output}`)), 20000);
    proc.stdout.on("data", () => {
      const found = /^login: (http:\/\/\S+)$/m.exec(started.output);
      if (found) {
        clearTimeout(timer);
        started.login = found[1];
        resolve(started);
      }
    });
    proc.on("exit", (code) => reject(new Error(`panel exited with ${code}: ${started.output}`)));
  });
}

// A raw request to the panel, with the headers given (a Host header of our choosing among them).
function request(path, { method = "GET", headers = {}, body } = {}) {
  const url = new URL(path, base);
  if (body !== undefined) headers = { ...headers, "Content-Length": Buffer.byteLength(body) };
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: url.hostname, port: url.port, path: url.pathname + url.search, method, headers },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text }));
      },
    );
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), "wardlane-panel-"));
  mkdirSync(join(root, "shared"));
  writeFileSync(join(root, "shared", "list.txt"), "76561198000000001\n");
  for (const name of ["island", "scorched"]) {
    const dir = serverFolder(root, name, { Interval: 3600, ListFile: "../shared/list.txt" });
    servers[name] = await startServer(dir, [], PASSWORD);
  }
  const settings = {
    poll_seconds: 1,
    servers: Object.entries(servers).map(([name, server]) => ({
      name,
      host: "127.0.0.1",
      port: server.port,
      password_env: "CLUSTER_RCON",
    })),
  };
  writeFileSync(join(root, "settings.json"), JSON.stringify(settings));
  panel = await startPanel(join(root, "settings.json"));
  login = panel.login;
  base = new URL(login).origin;
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox"],
  });
  page = await browser.newPage({ viewport: { width: 1280, height: 1100 } });
});

after(async () => {
  if (browser) await browser.close();
  if (panel && panel.proc.exitCode === null) panel.proc.kill("SIGTERM");
  for (const server of Object.values(servers)) await stopServer(server);
  if (root) rmSync(root, { recursive: true, force: true });
});

test("the operator logs in, sees both servers, and admits a refused player", async () => {
  await page.goto(login);
  assert.equal(page.url(), base + "/", "the token is dropped from the address");
  const cookies = await page.context().cookies();
  const session = cookies.find((cookie) => cookie.name === "wardlane_panel");
  assert.ok(session, "a session cookie");
  assert.equal(session.httpOnly, true);
  assert.equal(session.sameSite, "Strict");

  for (const name of Object.keys(servers)) {
    await page.locator(`.card[data-server="${name}"].answering`).waitFor({ timeout: 10000 });
  }
  await page.locator("#agreement-summary.agree").waitFor({ timeout: 10000 });
  const fingerprint = await page
    .locator('.card[data-server="island"] .fingerprint')
    .textContent();
  assert.match(fingerprint, /^[0-9a-f]{16}$/);

  // A refused join shows at a later poll.
  const joined = Date.now();
  assert.equal(
    await onConsole(servers.island, `join ${REFUSED}`, `join ${REFUSED}: `),
    `join ${REFUSED}: refused`,
  );
  const row = page.locator(`#refused tr[data-id="${REFUSED}"][data-server="island"]`);
  await row.waitFor({ timeout: 10000 });
  const shownAfter = Date.now() - joined;
  // A figure, not a bound: scripts/bench-panel measures it on a quiet machine.
  console.log(`figure: refused join shown on the page ${shownAfter} ms after it`);

  // Admit: the next join on that server is admitted.
  await row.locator("button.admit").click();
  await page
    .locator(`#refused tr[data-id="${REFUSED}"][data-server="island"] td.reply.done`)
    .waitFor({ timeout: 10000 });
  assert.match(
    await page.locator(`#refused tr[data-id="${REFUSED}"] td.reply`).first().textContent(),
    new RegExp(`^island: ${REFUSED}: added to list\\.txt`),
  );
  assert.equal(
    await onConsole(servers.island, `join ${REFUSED}`, `join ${REFUSED}: `),
    `join ${REFUSED}: admitted`,
  );
  const log = panel.output.split("\n").find((line) => line.includes(` add ${REFUSED} on island: `));
  assert.match(log, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ add \d+ on island: .*added to list\.txt/);
});

test("the agreement mark follows the servers' lists", async () => {
  // The island took the edit; the scorched server holds the list it read before.
  await page.locator("#agreement-summary.differ").waitFor({ timeout: 10000 });
  await page
    .locator('.card[data-server="scorched"] .agreement.differs')
    .waitFor({ timeout: 10000 });
  assert.match(
    await page.locator('.card[data-server="scorched"] .agreement').textContent(),
    /^list differs from island/,
  );
  await onConsole(servers.scorched, "rcon Wardlane.ReloadList", "rcon id=");
  await page.locator("#agreement-summary.agree").waitFor({ timeout: 10000 });

  // A hand edit, taken by one server at its next reload.
  writeFileSync(join(root, "shared", "list.txt"), `76561198000000001\n${REFUSED}\n${LATER}\n`);
  await onConsole(servers.island, "rcon Wardlane.ReloadList", "rcon id=");
  await page.locator("#agreement-summary.differ").waitFor({ timeout: 10000 });
  await page
    .locator('.card[data-server="island"] .agreement.differs')
    .waitFor({ timeout: 10000 });

  // The box checks a player on every server at once.
  await page.fill("#player-id", LATER);
  await page.click('#player-form button[data-action="check"]');
  await page.locator('#player-results li[data-server="scorched"]').waitFor({ timeout: 10000 });
  assert.match(
    await page.locator('#player-results li[data-server="island"]').textContent(),
    new RegExp(`^island: ${LATER}: admitted: listed in list\\.txt`),
  );
  assert.match(
    await page.locator('#player-results li[data-server="scorched"]').textContent(),
    new RegExp(`^scorched: ${LATER}: refused`),
  );
  await page.screenshot({ path: process.env.SCREENSHOT || join(root, "panel.png"), fullPage: true });
});

test("a stopped server is shown as not answering while the other still updates", async () => {
  await stopServer(servers.scorched);
  const silent = page.locator('.card[data-server="scorched"].silent .answer');
  await silent.waitFor({ timeout: 15000 });
  assert.match(
    await silent.textContent(),
    /^not answering: (the server closed the connection|cannot connect: connection refused)/,
  );
  const stranger = "76561198000000077";
  await onConsole(servers.island, `join ${stranger}`, `join ${stranger}: `);
  await page
    .locator(`#refused tr[data-id="${stranger}"][data-server="island"]`)
    .waitFor({ timeout: 10000 });
  assert.equal(await page.locator('.card[data-server="island"].answering').count(), 1);
});

test("only the operator gets in", async () => {
  const host = new URL(base).host;
  const cookie = (await page.context().cookies()).find((c) => c.name === "wardlane_panel");
  const session = `wardlane_panel=${cookie.value}`;
  assert.equal((await request("/api/state", { headers: { Host: host } })).status, 401);
  assert.equal((await request("/", { headers: { Host: host } })).status, 401);
  const started = Date.now();
  const guessed = await request("/api/state", {
    headers: { Host: host, Cookie: "wardlane_panel=0123" },
  });
  assert.equal(guessed.status, 401);
  assert.ok(Date.now() - started >= 900, "a wrong session is answered slowly");
  assert.equal(
    (await request("/login?token=0123", { headers: { Host: host } })).status,
    401,
    "a wrong login token",
  );
  assert.equal((await request("/api/state", { headers: { Host: host, Cookie: session } })).status, 200);
  const change = JSON.stringify({ action: "add", id: "5", servers: ["island"] });
  const forged = await request("/api/command", {
    method: "POST",
    headers: { Host: host, Cookie: session, "Content-Type": "application/json" },
    body: change,
  });
  assert.equal(forged.status, 403, "a change without the anti-forgery token");
  const foreign = await request("/api/state", {
    headers: { Host: `rebound.example:${new URL(base).port}`, Cookie: session },
  });
  assert.equal(foreign.status, 403, "a foreign Host");
  assert.doesNotMatch(readFileSync(join(root, "shared", "list.txt"), "utf8"), /^5$/m);
  // From the page, with its token, the same change is done.
  const token = await page.locator('meta[name="wardlane-anti-forgery"]').getAttribute("content");
  const done = await request("/api/command", {
    method: "POST",
    headers: { Host: host, Cookie: session, "X-Wardlane-Token": token },
    body: JSON.stringify({ action: "check", id: "5", servers: ["island"] }),
  });
  assert.equal(done.status, 200);
  assert.match(JSON.parse(done.text).results[0].reply, /^5: refused/);
});
