// Sends one RCON command with the npm client and prints the reply.
// Usage: node send.mjs HOST PORT PASSWORD COMMAND...
import rconClient from "rcon-client";

const [host, port, password, ...words] = process.argv.slice(2);
if (!host || !port || password === undefined || words.length === 0) {
  console.error("usage: send.mjs HOST PORT PASSWORD COMMAND...");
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
