// The operator's page: asks the panel for every server's state every two seconds and draws it;
// sends the operator's commands with the session's anti-forgery token. Text from the servers is
// only ever set as text, never as markup.
"use strict";

const token = document.querySelector('meta[name="wardlane-anti-forgery"]').content;
const POLL_MS = 2000;
const SVG = "http://www.w3.org/2000/svg";
let latest = null;
// Replies to Admit, kept across redraws: "server id" -> {text, ok}.
const admitReplies = new Map();

function element(tag, attributes = {}, text) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function when(iso) {
  if (!iso) return "never";
  const date = new Date(iso);
  return date.toLocaleString();
}

async function refresh() {
  try {
    const response = await fetch("/api/state", { cache: "no-store" });
    if (response.status === 401) {
      document.getElementById("agreement-summary").textContent =
        "Your session has ended: open the login address wardlane-panel printed.";
      return;
    }
    latest = await response.json();
    draw(latest);
  } catch (error) {
    document.getElementById("agreement-summary").textContent =
      "The panel does not answer: " + error.message;
  } finally {
    setTimeout(refresh, POLL_MS);
  }
}

// Servers grouped by the fingerprint of their list; those that hold no list yet are left out.
function groups(servers) {
  const byPrint = new Map();
  for (const server of servers) {
    const print = server.answering && server.status && server.status.list.fingerprint;
    if (!print) continue;
    if (!byPrint.has(print)) byPrint.set(print, []);
    byPrint.get(print).push(server.name);
  }
  return byPrint;
}

function draw(state) {
  const byPrint = groups(state.servers);
  const summary = document.getElementById("agreement-summary");
  summary.className = "summary";
  if (byPrint.size === 1 && [...byPrint.values()][0].length === state.servers.length) {
    summary.textContent = state.servers.length === 1
      ? "One server."
      : `All ${state.servers.length} servers hold the same list.`;
    summary.classList.add("agree");
  } else if (byPrint.size > 1) {
    summary.textContent = "The servers' lists differ: " +
      [...byPrint.entries()].map(([print, names]) => `${names.join(", ")} (${print})`).join("; ");
    summary.classList.add("differ");
  } else {
    summary.textContent = "Not every server answers.";
  }
  document.getElementById("updated").textContent =
    "Updated " + new Date(state.now).toLocaleTimeString();
  drawCards(state, byPrint);
  drawServerChoices(state);
  drawRefused(state);
}

function agreementOf(server, byPrint) {
  const print = server.answering && server.status && server.status.list.fingerprint;
  if (!print) return null;
  const mates = byPrint.get(print).filter((name) => name !== server.name);
  const others = [...byPrint.entries()].filter(([p]) => p !== print).flatMap(([, n]) => n);
  if (others.length > 0) {
    return { kind: "differs", text: `list differs from ${others.join(", ")}` +
      (mates.length ? `; same as ${mates.join(", ")}` : "") };
  }
  if (mates.length > 0) return { kind: "same", text: `same list as ${mates.join(", ")}` };
  return null;
}

function drawCards(state, byPrint) {
  const cards = document.getElementById("cards");
  cards.replaceChildren();
  for (const server of state.servers) {
    const card = element("article", {
      class: "card " + (server.answering ? "answering" : "silent"),
      "data-server": server.name,
    });
    const title = element("h3");
    title.append(element("span", { class: "dot", "aria-hidden": "true" }), server.name);
    card.append(title);
    const answer = element("p", { class: server.answering ? "answer" : "answer problem" },
      server.answering ? "answers" : "not answering: " + server.problem);
    card.append(answer);
    if (server.status) {
      const list = server.status.list;
      const facts = element("dl");
      const fact = (name, value, attributes = {}) => {
        facts.append(element("dt", {}, name), element("dd", attributes, value));
      };
      fact("List", list.target ? `${list.path} → ${list.target}` : list.path);
      fact("Entries", String(list.entries), { class: "entries" });
      fact("Read", when(list.read));
      fact("State", list.reason ? `${list.state}: ${list.reason}` : list.state, { class: "state" });
      fact("Fingerprint", list.fingerprint || "none yet", { class: "fingerprint" });
      fact("Interval", `${server.status.interval.seconds} s (${server.status.interval.from})`);
      fact("Permissions", server.status.permissions);
      card.append(facts);
      const agreement = agreementOf(server, byPrint);
      if (agreement) {
        card.append(element("p", { class: "agreement " + agreement.kind }, agreement.text));
      }
    }
    card.append(element("p", { class: "muted" }, "Refused joins a minute, last hour"));
    card.append(chart(server.per_minute, state.now));
    cards.append(card);
  }
}

// Bars of refused joins for each of the last 60 minutes, the latest at the right.
function chart(perMinute, now) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "chart");
  svg.setAttribute("viewBox", "0 0 600 60");
  svg.setAttribute("preserveAspectRatio", "none");
  svg.setAttribute("role", "img");
  const thisMinute = Math.floor(now / 60000) * 60000;
  const counts = new Map(perMinute.map(([minute, count]) => [minute, count]));
  const most = Math.max(1, ...counts.values());
  let total = 0;
  for (let i = 0; i < 60; i++) {
    const count = counts.get(thisMinute - (59 - i) * 60000) || 0;
    total += count;
    if (count === 0) continue;
    const bar = document.createElementNS(SVG, "rect");
    const height = Math.max(2, (count / most) * 56);
    bar.setAttribute("x", String(i * 10 + 1));
    bar.setAttribute("y", String(58 - height));
    bar.setAttribute("width", "8");
    bar.setAttribute("height", String(height));
    const label = document.createElementNS(SVG, "title");
    label.textContent = `${count} refused`;
    bar.append(label);
    svg.append(bar);
  }
  const axis = document.createElementNS(SVG, "line");
  axis.setAttribute("class", "axis");
  for (const [name, value] of [["x1", 0], ["x2", 600], ["y1", 58.5], ["y2", 58.5]]) {
    axis.setAttribute(name, String(value));
  }
  svg.append(axis);
  svg.setAttribute("aria-label", `${total} refused joins in the last hour`);
  svg.dataset.total = String(total);
  return svg;
}

function drawServerChoices(state) {
  const fieldset = document.getElementById("player-servers");
  const names = state.servers.map((server) => server.name);
  const have = [...fieldset.querySelectorAll("input")].map((input) => input.value);
  if (have.join("\n") === names.join("\n")) return;  // keep the operator's choice
  fieldset.querySelectorAll("label").forEach((label) => label.remove());
  for (const name of names) {
    const label = element("label");
    const box = element("input", { type: "checkbox", name: "server", value: name });
    box.checked = true;
    label.append(box, " " + name);
    fieldset.append(label);
  }
}

function drawRefused(state) {
  const rows = [];
  for (const server of state.servers) {
    for (const entry of server.refused) rows.push({ server: server.name, ...entry });
  }
  rows.sort((a, b) => (a.last < b.last ? 1 : a.last > b.last ? -1 : 0));
  const body = document.querySelector("#refused tbody");
  body.replaceChildren();
  document.getElementById("nobody").hidden = rows.length > 0;
  for (const row of rows) {
    const tr = element("tr", { "data-id": row.id, "data-server": row.server });
    tr.append(element("td", { class: "id" }, row.id), element("td", {}, row.server),
      element("td", {}, when(row.last)), element("td", {}, String(row.attempts)));
    const buttons = element("td");
    const admit = element("button", { type: "button", class: "admit" }, "Admit");
    admit.addEventListener("click", () => admitPlayer(row.id, [row.server]));
    const everywhere = element("button", { type: "button", class: "admit-everywhere" },
      "Admit everywhere");
    everywhere.addEventListener("click", () =>
      admitPlayer(row.id, state.servers.map((server) => server.name)));
    buttons.append(admit, " ", everywhere);
    const key = `${row.server} ${row.id}`;
    const reply = admitReplies.get(key);
    // A reply still on its way is neither done nor failed.
    const status = !reply ? "" : reply.pending ? " pending" : reply.ok ? " done" : " failed";
    const cell = element("td", { class: "reply" + status }, reply ? reply.text : "");
    tr.append(buttons, cell);
    body.append(tr);
  }
}

async function command(action, id, servers) {
  const response = await fetch("/api/command", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Wardlane-Token": token },
    body: JSON.stringify({ action, id, servers }),
  });
  if (!response.ok) throw new Error(await response.text());
  return (await response.json()).results;
}

function outcome(result) {
  if (result.error) return { ok: false, text: `${result.server}: not done: ${result.error}` };
  const failed = /could not|cannot|usage:|is gone|being changed|is no player/.test(result.reply);
  return { ok: !failed, text: `${result.server}: ${result.reply}` };
}

async function admitPlayer(id, servers) {
  for (const server of servers) admitReplies.set(`${server} ${id}`, { pending: true, text: "sending…" });
  if (latest) drawRefused(latest);
  try {
    for (const result of await command("add", id, servers)) {
      const shown = outcome(result);
      for (const server of servers) {
        if (server === result.server) admitReplies.set(`${server} ${id}`, shown);
      }
    }
  } catch (error) {
    for (const server of servers) admitReplies.set(`${server} ${id}`, { ok: false, text: error.message });
  }
  if (latest) drawRefused(latest);
}

async function playerAction(action) {
  const input = document.getElementById("player-id");
  const id = input.value.trim();
  const results = document.getElementById("player-results");
  if (!/^[0-9]{1,20}$/.test(id)) {
    results.replaceChildren(element("li", { class: "problem" }, "A player id is 1 to 20 digits."));
    return;
  }
  const servers = [...document.querySelectorAll("#player-servers input:checked")]
    .map((box) => box.value);
  if (servers.length === 0) {
    results.replaceChildren(element("li", { class: "problem" }, "Choose a server or more."));
    return;
  }
  results.replaceChildren(element("li", { class: "muted" }, "asking…"));
  try {
    const replies = await command(action, id, servers);
    results.replaceChildren(...replies.map((result) => {
      const shown = outcome(result);
      return element("li", { class: shown.ok ? "" : "problem", "data-server": result.server },
        shown.text);
    }));
  } catch (error) {
    results.replaceChildren(element("li", { class: "problem" }, error.message));
  }
}

document.getElementById("player-form").addEventListener("submit", (event) => {
  event.preventDefault();
  playerAction("check");
});
for (const button of document.querySelectorAll('#player-form button[type="button"]')) {
  button.addEventListener("click", () => playerAction(button.dataset.action));
}
refresh();
