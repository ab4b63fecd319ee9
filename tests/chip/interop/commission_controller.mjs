// matter.js as an independent controller that commissions a device and works with it.
// Usage:
//   node commission_controller.mjs commission <discriminator> <passcode> [strict <paa.der> <cd-signer.der>]
//   node commission_controller.mjs check <node-id>         reads NodeLabel and the fabric count
//   node commission_controller.mjs open-window <node-id>   enhanced window; prints its passcode
//   node commission_controller.mjs remove <node-id>        RemoveFabric of this controller's fabric
// The controller's fabric lives in $MATTERJS_STORAGE. With K40_DEVICE_FIFO set, "commission" also
// makes the device toggle itself (a line on the device's standard input) and waits for the
// subscription report. Prints one line "RESULT <json>"; exit code 0 on success.
import { writeFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { Environment, ServerNode } from "@matter/main";
import { ControllerBehavior } from "@matter/node";
import { DclCertificateService } from "@matter/protocol";

const [mode, ...args] = process.argv.slice(2);
const env = Environment.default;
env.vars.set("storage.path", process.env.MATTERJS_STORAGE ?? "/tmp/k40-matterjs-commission");
const result = { mode };
const deadline = (ms, what) =>
    new Promise((_, reject) => setTimeout(() => reject(new Error(`timeout: ${what}`)), ms));

const controller = await ServerNode.create(ServerNode.RootEndpoint.with(ControllerBehavior), {
    id: "k40-commissioner",
    network: { port: 0 },
    commissioning: { enabled: false },
    controller: { ble: false },
});

// Strict attestation: our test PAA (and CD signer) are the only trust anchors; nothing is
// fetched; any error or warning finding rejects the device (info findings, such as "this is a
// test certification", are recorded in the result).
async function trustStore(paaPath, cdSignerPath) {
    const service = new DclCertificateService(controller.env, {
        fetchTestCertificates: false,
        acceptTestCertificates: true,
        fetchGithubCertificates: false,
        updateInterval: null,
    });
    await service.construction;
    await service.addCertificate(await readFile(paaPath), "PAA");
    await service.addCertificate(await readFile(cdSignerPath), "CDSigner");
    return service;
}

async function commission(discriminator, passcode, strict) {
    const started = Date.now();
    const options = { discriminator, passcode, timeout: 60_000 };
    if (strict) {
        await trustStore(args[3], args[4]);
        options.onAttestationFailure = (findings) => {
            result.findings = findings.map((f) => `${f.level}:${f.type}`);
            return findings.every((f) => f.level === "info");
        };
    } else {
        options.onAttestationFailure = () => true;
    }
    const node = await controller.peers.commission(options);
    result.commissionMs = Date.now() - started;
    result.nodeId = String(node.peerAddress?.nodeId ?? node.id);
    result.peerId = node.id;
    const basic = node.stateOf("basicInformation");
    result.basic = { vendorId: basic.vendorId, productId: basic.productId,
                     serialNumber: basic.serialNumber, vendorName: basic.vendorName };
    const plug = node.endpoints.require(1);
    const before = plug.stateOf("onOff").onOff;
    await plug.commandsOf("onOff").toggle();
    await new Promise((r) => setTimeout(r, 500));
    result.toggle = { before, after: plug.stateOf("onOff").onOff };
    if (process.env.K40_DEVICE_FIFO) {
        const changed = new Promise((resolve) =>
            plug.eventsOf("onOff").onOff$Changed.on((value) => resolve(value)));
        writeFileSync(process.env.K40_DEVICE_FIFO, "toggle\n");
        result.localChangeReported = await Promise.race([changed, deadline(30_000, "report")]);
    }
    await node.setStateOf("basicInformation", { nodeLabel: "k40 kitchen" });
    result.nodeLabelWritten = "k40 kitchen";
}

try {
    await controller.start();
    if (mode === "commission") {
        await commission(Number(args[0]), Number(args[1]), args[2] === "strict");
    } else {
        const node = controller.peers.get(args[0]);
        if (node === undefined) throw new Error(`no peer ${args[0]}`);
        if (mode === "check") {
            await node.start();
            await new Promise((r) => setTimeout(r, 1000));
            result.nodeLabel = node.stateOf("basicInformation").nodeLabel;
            result.fabrics = node.stateOf("operationalCredentials").commissionedFabrics;
        } else if (mode === "remove") {
            await node.decommission();
            result.removed = true;
        } else {
            throw new Error(`unknown mode ${mode}`);
        }
    }
    result.ok = true;
} catch (e) {
    result.ok = false;
    result.error = String(e?.stack ?? e);
}
await controller.close();
console.log("RESULT " + JSON.stringify(result));
process.exit(result.ok ? 0 : 1);
