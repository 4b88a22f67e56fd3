// A cluster as operators run one: development servers in different folders sharing one list, by
// "ListFile" or by symbolic links, edited over RCON from several clients at once.
// Run by CTest with DEVSERVER set to the built server.

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  linkSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import rconClient from "rcon-client";
import { onConsole, serverFolder, startServer, stopServer } from "./devserver.mjs";

const PASSWORD = "correct horse";
const HEADER = "# the cluster's players";
const BASE = 76561198100000000n;
const BUSY = "is being changed elsewhere; try again";

const id = (n) => (BASE + BigInt(n)).toString();

// A fresh folder for one test, removed afterwards.
async function inFolder(work) {
  const root = mkdtempSync(join(tmpdir(), "wardlane-cluster-"));
  try {
    await work(root);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

// The cluster's list in a folder of its own beside the servers' folders, holding only its header.
function sharedList(root, file) {
  mkdirSync(join(root, "shared"));
  const listPath = join(root, "shared", file);
  writeFileSync(listPath, HEADER + "\n");
  return listPath;
}

function connect(server) {
  return rconClient.Rcon.connect({
    host: "127.0.0.1",
    port: server.port,
    password: PASSWORD,
    timeout: 20000,
  });
}

// Sends an edit until it is done: one that meets another server's edit gives way, and the operator
// sends it again.
async function untilDone(client, command) {
  for (let attempt = 0; attempt < 100; attempt++) {
    const reply = await client.send(command);
    if (!reply.includes(BUSY)) return reply;
  }
  throw new Error(`${command}: busy every time`);
}

function fingerprintOf(status) {
  const found = /, fingerprint ([0-9a-f]{16})\n/.exec(status);
  assert.ok(found, status);
  return found[1];
}

function temporaries(folder) {
  return readdirSync(folder).filter((name) => name.endsWith(".tmp"));
}

// 150 Adds and 50 Removes, shuffled, sent to both servers at once by three clients each; every
// edit is acknowledged (sent again while another server's holds the file). Then the shared file
// holds exactly the acknowledged changes, once each, and both servers, after a ReloadList, show the
// same fingerprint and admit the same players.
async function editFromEverywhere(servers, listPath) {
  const removed = Array.from({ length: 50 }, (_, n) => id(n));
  const added = Array.from({ length: 150 }, (_, n) => id(1000 + n));
  writeFileSync(listPath, [HEADER, ...removed].join("\n") + "\n");
  for (const server of servers) {
    const client = await connect(server);
    assert.match(await client.send("Wardlane.ReloadList"), /^Loaded \d+ entries from /);
    await client.end();
  }
  const commands = [
    ...added.map((player) => `Wardlane.Add ${player}`),
    ...removed.map((player) => `Wardlane.Remove ${player}`),
  ];
  // A fixed shuffle: the same stream on every run.
  let seed = 7;
  for (let i = commands.length - 1; i > 0; i--) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    const j = seed % (i + 1);
    [commands[i], commands[j]] = [commands[j], commands[i]];
  }
  const clients = [];
  for (const server of servers) {
    for (let n = 0; n < 3; n++) clients.push(await connect(server));
  }
  const replies = new Map();
  await Promise.all(
    clients.map(async (client, n) => {
      for (let i = n; i < commands.length; i += clients.length) {
        replies.set(commands[i], await untilDone(client, commands[i]));
      }
    }),
  );
  for (const [command, reply] of replies) {
    const player = command.split(" ")[1];
    const done = command.startsWith("Wardlane.Add")
      ? new RegExp(`^${player}: added to `)
      : new RegExp(`^${player}: removed from `);
    assert.match(reply, done, command);
  }
  const lines = readFileSync(listPath, "utf8").split("\n");
  assert.equal(lines.pop(), "", "ends with a whole line");
  assert.equal(lines[0], HEADER);
  assert.deepEqual(lines.slice(1).sort(), [...added].sort(), "each acknowledged Add once, no more");

  const fingerprints = [];
  for (const server of servers) {
    const client = await connect(server);
    assert.match(await client.send("Wardlane.ReloadList"), /^Loaded \d+ entries from /);
    fingerprints.push(fingerprintOf(await client.send("Wardlane.Status")));
    await client.end();
  }
  assert.equal(fingerprints[0], fingerprints[1], "both hold the same list");
  for (const player of [added[0], added[149], removed[0], id(999)]) {
    const answers = [];
    for (const server of servers) {
      answers.push(await onConsole(server, `join ${player}`, `join ${player}: `));
    }
    assert.equal(answers[0], answers[1]);
    assert.equal(answers[0], `join ${player}: ${added.includes(player) ? "admitted" : "refused"}`);
  }
  for (const client of clients) await client.end();
}

test("servers in different folders share one list through ListFile", async () => {
  await inFolder(async (root) => {
    const listPath = sharedList(root, "cluster.txt");
    // One absolute path, one relative to the server folder.
    const servers = [
      await startServer(serverFolder(root, "a", { ListFile: listPath }), [], PASSWORD),
      await startServer(serverFolder(root, "b", { ListFile: "../shared/cluster.txt" }), [], PASSWORD),
    ];
    try {
      await editFromEverywhere(servers, listPath);
      assert.deepEqual(temporaries(join(root, "shared")), []);
      const client = await connect(servers[0]);
      assert.match(await client.send("Wardlane.Status"), new RegExp(`^List: ${listPath}, 151 entries, `));
      await client.end();
    } finally {
      for (const server of servers) await stopServer(server);
    }
  });
});

test("servers in different folders share one list through symbolic links", async () => {
  await inFolder(async (root) => {
    const listPath = sharedList(root, "list.txt");
    const links = [];
    const servers = [];
    try {
      for (const name of ["a", "b"]) {
        const dir = serverFolder(root, name);
        links.push(join(dir, "PlayersWardlaneList.txt"));
        symlinkSync(listPath, links.at(-1));
        servers.push(await startServer(dir, [], PASSWORD));
      }
      await editFromEverywhere(servers, listPath);
      for (const link of links) assert.ok(lstatSync(link).isSymbolicLink(), `${link} stays a link`);
      for (const name of ["a", "b"]) assert.deepEqual(temporaries(join(root, name)), []);
      assert.deepEqual(temporaries(join(root, "shared")), []);
      const client = await connect(servers[1]);
      assert.match(
        await client.send("Wardlane.Status"),
        new RegExp(`^List: ${links[1]} -> ${listPath}, 151 entries, `),
      );
      await client.end();
    } finally {
      for (const server of servers) await stopServer(server);
    }
  });
});

// One server is killed with SIGKILL at random moments while both add players: the shared file is
// always whole, every acknowledged Add is in it once, and nothing else is.
test("a server killed in a stream of edits leaves the shared file whole", async () => {
  await inFolder(async (root) => {
    const listPath = sharedList(root, "list.txt");
    const settings = { ListFile: listPath };
    const steady = await startServer(serverFolder(root, "steady", settings), [], PASSWORD);
    const killedDir = serverFolder(root, "killed", settings);
    const acknowledged = new Set();
    const sent = new Set();
    let stop = false;
    const steadyClient = await connect(steady);
    const steadyStream = (async () => {
      for (let n = 0; !stop; n++) {
        const player = id(100000 + n);
        sent.add(player);
        const reply = await untilDone(steadyClient, `Wardlane.Add ${player}`);
        if (reply.startsWith(`${player}: added to `)) acknowledged.add(player);
      }
    })();
    try {
      let seed = 11;
      for (let run = 0; run < 8; run++) {
        const killed = await startServer(killedDir, [], PASSWORD);
        const client = await connect(killed);
        client.on("error", () => {});
        const stream = (async () => {
          for (let n = 0; ; n++) {
            const player = id(run * 1000 + n);
            sent.add(player);
            const reply = await client.send(`Wardlane.Add ${player}`);
            if (reply.startsWith(`${player}: added to `)) acknowledged.add(player);
          }
        })().catch(() => {}); // ends with the connection
        seed = (seed * 1103515245 + 12345) % 2147483648;
        await new Promise((resolve) => setTimeout(resolve, 50 + (seed % 200)));
        killed.proc.kill("SIGKILL");
        await new Promise((resolve) => killed.proc.on("exit", resolve));
        await stream;
        const lines = readFileSync(listPath, "utf8").split("\n");
        assert.equal(lines.pop(), "", `run ${run}: ends with a whole line`);
        assert.equal(lines[0], HEADER);
        const players = lines.slice(1);
        assert.equal(new Set(players).size, players.length, `run ${run}: no line twice`);
        for (const player of players) assert.ok(sent.has(player), `run ${run}: ${player} was sent`);
        for (const player of acknowledged) {
          assert.ok(players.includes(player), `run ${run}: acknowledged ${player} is kept`);
        }
      }
    } finally {
      stop = true;
      await steadyStream;
      await steadyClient.end();
      await stopServer(steady);
    }
    assert.ok(acknowledged.size > 50, `edits went on meanwhile (${acknowledged.size})`);
    // The next edit, under the lock, clears what the kills left.
    const server = await startServer(killedDir, [], PASSWORD);
    const client = await connect(server);
    assert.match(await client.send(`Wardlane.Add ${id(999999)}`), /: added to list\.txt/);
    await client.end();
    await stopServer(server);
    assert.deepEqual(temporaries(join(root, "shared")), []);
  });
});

test("a hard-linked list is not edited", async () => {
  await inFolder(async (root) => {
    const listPath = sharedList(root, "list.txt");
    const dir = serverFolder(root, "a");
    linkSync(listPath, join(dir, "PlayersWardlaneList.txt"));
    const server = await startServer(dir, [], PASSWORD);
    try {
      const client = await connect(server);
      assert.equal(
        await client.send(`Wardlane.Add ${id(1)}`),
        "could not write PlayersWardlaneList.txt: the file has 2 names (hard links) and an " +
          'edit would split them; point "ListFile" at one of them; nothing changed',
      );
      await client.end();
    } finally {
      await stopServer(server);
    }
    assert.equal(readFileSync(listPath, "utf8"), HEADER + "\n");
    assert.equal(lstatSync(listPath).nlink, 2);
  });
});
