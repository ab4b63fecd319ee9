// matter.js as a commissionable device for PASE comparisons: a ServerNode whose commissioning
// window uses the given passcode, discriminator, PBKDF iterations and salt (the same setup data
// k40-matter-probe takes). Prints "ready" once the window is open and advertised; runs until
// SIGTERM.
// Usage: node pase_device.mjs <discriminator> <passcode> <iterations> <salt> <storage dir>
import { Bytes, Environment, ServerNode } from "@matter/main";
import { DeviceCommissioner, PaseServer, SessionManager } from "@matter/protocol";

const [discriminator, passcode, iterations] = process.argv.slice(2, 5).map(Number);
const [salt, storage] = process.argv.slice(5, 7);
const env = Environment.default;
env.vars.set("storage.path", storage);

const node = await ServerNode.create({
    id: "k40-bench-device",
    network: { port: 5540 },
    commissioning: { passcode, discriminator },
    productDescription: { name: "K40 bench", deviceType: 0x0100 },
    basicInformation: { vendorId: 0xfff1, productId: 0x8001, productName: "K40 bench",
                        vendorName: "K40", nodeLabel: "K40 bench" },
});
await node.start();

// matter.js opens its basic window with its own PBKDF parameters; reopen it with ours.
const commissioner = node.env.get(DeviceCommissioner);
await commissioner.endCommissioning();
const pase = await PaseServer.fromPin(node.env.get(SessionManager), passcode,
                                      { iterations, salt: Bytes.fromString(salt) });
await commissioner.allowEnhancedCommissioning(discriminator, pase, () => {});
console.log("ready");

process.on("SIGTERM", async () => {
    await node.close();
    process.exit(0);
});
