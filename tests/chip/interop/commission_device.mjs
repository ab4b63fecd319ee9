// matter.js as the comparison device: an on/off plug-in unit with the same setup data and the same
// kind of attestation material (DAC, PAI, certification declaration) as k40-matter-device.
// Usage: node commission_device.mjs <discriminator> <passcode> <chain dir> <storage dir>
// Prints "ready" once it is commissionable; runs until SIGTERM.
import { readFile } from "node:fs/promises";
import { Environment, ServerNode } from "@matter/main";
import { OnOffPlugInUnitDevice } from "@matter/main/devices/on-off-plug-in-unit";

const [discriminator, passcode] = process.argv.slice(2, 4).map(Number);
const [chain, storage] = process.argv.slice(4, 6);
Environment.default.vars.set("storage.path", storage);

const node = await ServerNode.create({
    id: "k40-comparison-device",
    network: { port: 5540 },
    commissioning: { passcode, discriminator },
    productDescription: { name: "K40 plug", deviceType: 0x010a },
    basicInformation: { vendorId: 0xfff1, productId: 0x8001, vendorName: "K40",
                        productName: "K40 plug", serialNumber: "K40-JS-0001" },
    operationalCredentials: {
        certification: {
            privateKey: await readFile(`${chain}/dac_key.raw`),
            certificate: await readFile(`${chain}/dac.der`),
            intermediateCertificate: await readFile(`${chain}/pai.der`),
            declaration: await readFile(`${chain}/cd.der`),
        },
    },
});
await node.add(OnOffPlugInUnitDevice);
await node.start();
console.log("ready");

process.on("SIGTERM", async () => {
    await node.close();
    process.exit(0);
});
