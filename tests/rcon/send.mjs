// Sends one RCON command with the npm client and prints the reply.
// Usage: WARDLANE_RCON_PASSWORD=... node send.mjs HOST PORT COMMAND...
// The password comes from the environment, so that no command line shows it.
import rconClient from "rcon-client";

const [host, port, ...words] = process.argv.slice(2);
const password = process.env.WARDLANE_RCON_PASSWORD;
if (!host || !port || password === undefined || words.length === 0) {
  console.error("usage: WARDLANE_RCON_PASSWORD=... send.mjs HOST PORT COMMAND...");
  process.exit(2);
}
try {
  const client = await rconClient.Rcon.connect({ host, port: Number(port), password });
  console.log(await client.send(words.join(" ")));
  await client.end();
} catch (error) {
  console.error(`rcon: ${error.message}`);
  process.exit(1);
}
