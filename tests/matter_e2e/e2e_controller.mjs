// matter.js as an independent controller for the device's end-to-end test, driven line by line:
// one command a line on standard input, one "RESULT <json>" line on standard output for each
// (with "ok" and, on failure, "error"). Its fabric lives in $MATTERJS_STORAGE.
//
//   commission <pairing code> <paa.der> <cd-signer.der>
//                         strict attestation: the PAA and CD signer are the only trust anchors
//   use <peer id>         a peer commissioned earlier (by this storage), reached over CASE
//   toggle | on | off     invokes the On/Off command on endpoint 1; reports the state after it
//   mark                  later "expect"s look only at reports from here on
//   expect <true|false> <ms>
//                         waits until the subscription has reported OnOff with that value since
//                         the last mark
//   identify <seconds>    invokes Identify on endpoint 1
//   quit
import { createInterface } from "node:readline";
import { readFile } from "node:fs/promises";
import { Environment, ServerNode } from "@matter/main";
import { ControllerBehavior } from "@matter/node";
import { DclCertificateService } from "@matter/protocol";

const env = Environment.default;
env.vars.set("storage.path", process.env.MATTERJS_STORAGE ?? "/tmp/k40-matter-e2e-controller");

const controller = await ServerNode.create(ServerNode.RootEndpoint.with(ControllerBehavior), {
    id: "k40-e2e-controller",
    network: { port: 0 },
    commissioning: { enabled: false },
    controller: { ble: false },
});
await controller.start();

let peer;
let plug;
// Every OnOff value the subscription reported, in order.
const reported = [];
let marked = 0;
const waiters = [];

function follow(node) {
    peer = node;
    plug = node.endpoints.require(1);
    plug.eventsOf("onOff").onOff$Changed.on((value) => {
        reported.push(value);
        for (const waiter of waiters.splice(0)) waiter(value);
    });
}

const deadline = (ms, what) =>
    new Promise((_, reject) => setTimeout(() => reject(new Error(`timeout: ${what}`)), ms));

async function trustOnly(paaPath, cdSignerPath) {
    const service = new DclCertificateService(controller.env, {
        fetchTestCertificates: false,
        acceptTestCertificates: true,
        fetchGithubCertificates: false,
        updateInterval: null,
    });
    await service.construction;
    await service.addCertificate(await readFile(paaPath), "PAA");
    await service.addCertificate(await readFile(cdSignerPath), "CDSigner");
}

const commands = {
    async commission(result, code, paa, signer) {
        await trustOnly(paa, signer);
        const started = Date.now();
        const node = await controller.peers.commission({
            pairingCode: code.replaceAll("-", ""),
            timeout: 90_000,
            onAttestationFailure: (findings) => {
                result.findings = findings.map((f) => `${f.level}:${f.type}`);
                return findings.every((f) => f.level === "info");
            },
        });
        result.commissionMs = Date.now() - started;
        result.peerId = node.id;
        follow(node);
    },
    async use(result, id) {
        const node = controller.peers.get(id);
        if (node === undefined) throw new Error(`no peer ${id}`);
        await node.start();
        follow(node);
        result.peerId = node.id;
    },
    async toggle(result) {
        await plug.commandsOf("onOff").toggle();
        result.onOff = plug.stateOf("onOff").onOff;
    },
    async on(result) {
        await plug.commandsOf("onOff").on();
        result.onOff = plug.stateOf("onOff").onOff;
    },
    async off(result) {
        await plug.commandsOf("onOff").off();
        result.onOff = plug.stateOf("onOff").onOff;
    },
    async mark() {
        marked = reported.length;
    },
    async expect(result, value, ms) {
        const wanted = value === "true";
        const seen = new Promise((resolve) => {
            if (reported.slice(marked).includes(wanted)) return resolve();
            const wait = (v) => (v === wanted ? resolve() : waiters.push(wait));
            waiters.push(wait);
        });
        await Promise.race([seen, deadline(Number(ms), `OnOff ${wanted} reported`)]);
        result.reported = reported.slice();
    },
    async identify(result, seconds) {
        await plug.commandsOf("identify").identify({ identifyTime: Number(seconds) });
        result.identifyTime = Number(seconds);
    },
};

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
    const [name, ...args] = line.trim().split(/\s+/);
    if (!name) continue;
    if (name === "quit") break;
    const result = { cmd: name };
    try {
        if (!(name in commands)) throw new Error(`unknown command ${name}`);
        await commands[name](result, ...args);
        result.ok = true;
    } catch (e) {
        result.ok = false;
        result.error = String(e?.stack ?? e);
    }
    console.log("RESULT " + JSON.stringify(result));
}
await controller.close();
process.exit(0);
