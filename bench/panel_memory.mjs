// The panel's memory while it polls 10 development servers every second, and how long a refused
// join takes to reach its state. Prints figures; asserts nothing.
//   DEVSERVER=... PANEL=... node bench/panel_memory.mjs
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer, stopServer } from "../tests/rcon/devserver.mjs";

const SERVERS = 10;
const SECONDS = Number(process.env.SECONDS_WATCHED || 30);
const root = mkdtempSync(join(tmpdir(), "wardlane-panel-bench-"));
const servers = [];
let panel;

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)[1]);
  return { rss: field("VmRSS"), peak: field("VmHWM") };
}

try {
  mkdirSync(join(root, "shared"));
  writeFileSync(join(root, "shared", "list.txt"), "76561198000000001\n");
  for (let i = 0; i < SERVERS; i++) {
    const dir = join(root, `server${i}`);
    mkdirSync(join(dir, "ArkApi", "Plugins", "Wardlane"), { recursive: true });
    writeFileSync(
      join(dir, "ArkApi", "Plugins", "Wardlane", "config.json"),
      JSON.stringify({ Interval: 60, ListFile: "../shared/list.txt" }),
    );
    servers.push(await startServer(dir, [], "bench"));
  }
  const settings = {
    poll_seconds: 1,
    servers: servers.map((server, i) => ({
      name: `server${i}`, host: "127.0.0.1", port: server.port, password_env: "BENCH_RCON",
    })),
  };
  writeFileSync(join(root, "settings.json"), JSON.stringify(settings));
  const proc = spawn(process.env.PANEL, [join(root, "settings.json"), "--port", "0"], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, BENCH_RCON: "bench" },
  });
  panel = proc;
  let output = "";
  proc.stdout.on("data", (chunk) => (output += chunk));
  while (!/^login: /m.test(output)) await new Promise((r) => setTimeout(r, 50));
  const login = /^login: (\S+)$/m.exec(output)[1];
  const origin = new URL(login).origin;
  const answer = await fetch(login, { redirect: "manual" });
  const cookie = answer.headers.get("set-cookie").split(";")[0];
  const state = async () => (await fetch(origin + "/api/state", { headers: { cookie } })).json();

  // Refusals on every server meanwhile, a few a second.
  let n = 0;
  const joins = setInterval(() => {
    for (const server of servers) server.proc.stdin.write(`join ${76561198100000000n + BigInt(n++)}\n`);
  }, 300);
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  clearInterval(joins);
  const watched = memory(proc.pid);
  const answering = (await state()).servers.filter((s) => s.answering).length;

  // One more refusal: how long until the panel's state shows it.
  const id = "76561198999999999";
  const started = Date.now();
  servers[0].proc.stdin.write(`join ${id}\n`);
  let shown = null;
  while (shown === null && Date.now() - started < 10000) {
    const now = await state();
    if (now.servers[0].refused.some((entry) => entry.id === id)) shown = Date.now() - started;
    else await new Promise((r) => setTimeout(r, 20));
  }
  console.log(`panel_servers ${SERVERS} (answering ${answering}), polled every 1 s for ${SECONDS} s, ${n} refused joins`);
  console.log(`panel_rss_kb ${watched.rss}`);
  console.log(`panel_peak_rss_kb ${watched.peak}`);
  console.log(`panel_refusal_in_state_ms ${shown}`);
} finally {
  if (panel) panel.kill("SIGTERM");
  for (const server of servers) await stopServer(server);
  rmSync(root, { recursive: true, force: true });
}
