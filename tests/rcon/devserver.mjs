// Development servers for the end-to-end tests: started on a free RCON port, with the password
// from the environment as scripts/devserver hands it over, and stopped with "quit".
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// A server folder `name` under `root` with the plug-in's config.json: an Interval of 60 s unless
// `settings` says otherwise.
export function serverFolder(root, name, settings = {}) {
  const dir = join(root, name);
  mkdirSync(join(dir, "ArkApi", "Plugins", "Wardlane"), { recursive: true });
  writeFileSync(
    join(dir, "ArkApi", "Plugins", "Wardlane", "config.json"),
    JSON.stringify({ Interval: 60, ...settings }),
  );
  return dir;
}

// Starts a development server on `dir`; resolves once it is ready, with its process, its RCON port
// and everything it printed so far (kept growing in `output`).
export function startServer(dir, args = [], password = "correct horse") {
  const devserver = process.env.DEVSERVER;
  assert.ok(devserver, "DEVSERVER names the development server");
  const proc = spawn(devserver, ["--dir", dir, "--rcon-port", "0", ...args], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, WARDLANE_RCON_PASSWORD: password },
  });
  proc.stdout.setEncoding("utf8");
  const started = { proc, output: "" };
  proc.stdout.on("data", (chunk) => {
    started.output += chunk;
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no listener: ${started.output}`)), 20000);
    proc.stdout.on("data", () => {
      const found = /rcon listening on 127\.0\.0\.1:(\d+)/.exec(started.output);
      if (found && started.output.includes("ready\n")) {
        clearTimeout(timer);
        started.port = Number(found[1]);
        resolve(started);
      }
    });
    proc.on("exit", (code) => reject(new Error(`server exited with ${code}: ${started.output}`)));
  });
}

export async function stopServer(started) {
  if (started.proc.exitCode === null && started.proc.signalCode === null) {
    started.proc.stdin.end("quit\n");
    await new Promise((resolve) => started.proc.on("exit", resolve));
  }
}

// Types a line on a server's console and resolves with the line it answers that starts with
// `prefix`.
export function onConsole(server, line, prefix) {
  const from = server.output.length;
  server.proc.stdin.write(line + "\n");
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "${prefix}" after ${line}`)), 20000);
    const look = () => {
      const found = server.output
        .slice(from)
        .split("\n")
        .find((l) => l.startsWith(prefix));
      if (found === undefined) return;
      clearTimeout(timer);
      server.proc.stdout.off("data", look);
      resolve(found);
    };
    server.proc.stdout.on("data", look);
    look();
  });
}
