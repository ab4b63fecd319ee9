// matter.js as an independent controller: discovers a commissionable device by long
// discriminator over mDNS and establishes PASE (nothing further).
// Usage: node pase_controller.mjs <discriminator> <passcode> [expect-fail]
// Prints one JSON line with the result, including the TXT keys matter.js read from the device's
// _matterc._udp record; exit code 0 when the PASE outcome matched the expectation.
// With K40_DEVICE_PID set (benchmarks), it also reports the CPU time that process (all its
// threads, from /proc) spent between the start of discovery and the established PASE.
import { readdirSync, readFileSync } from "node:fs";
import { ChannelType, Environment, ServerNode } from "@matter/main";
import { ControllerBehavior, PaseDiscovery } from "@matter/node";
import { ScannerSet } from "@matter/protocol";

const [discriminator, passcode, mode] = process.argv.slice(2).map((v, i) => (i < 2 ? Number(v) : v));
const expectFail = mode === "expect-fail";
const env = Environment.default;
env.vars.set("storage.path", process.env.MATTERJS_STORAGE ?? "/tmp/k40-matterjs-ctl");
const result = { discriminator, passcode, expectFail };
const devicePid = process.env.K40_DEVICE_PID;

function deviceCpuNs() {
    let total = 0n;
    for (const task of readdirSync(`/proc/${devicePid}/task`)) {
        total += BigInt(readFileSync(`/proc/${devicePid}/task/${task}/schedstat`, "utf8").split(" ")[0]);
    }
    return total;
}

const controller = await ServerNode.create(ServerNode.RootEndpoint.with(ControllerBehavior), {
    id: "k40-interop-controller",
    network: { port: 0 },
    commissioning: { enabled: false },
    controller: { ble: false },
});
await controller.start();
try {
    const cpuBefore = devicePid ? deviceCpuNs() : 0n;
    const wallBefore = process.hrtime.bigint();
    const discovery = new PaseDiscovery(controller, {
        longDiscriminator: discriminator, passcode, timeout: 20_000 });
    const paseSession = await discovery;
    if (devicePid) {
        result.deviceCpuNs = Number(deviceCpuNs() - cpuBefore);
        result.wallNs = Number(process.hrtime.bigint() - wallBefore);
    }
    result.pase = "established";
    result.sessionId = paseSession.id;
    // A graceful close tells the device (matter.js devices refuse PASE while one is open).
    await paseSession.initiateClose();
} catch (e) {
    result.pase = "failed";
    result.error = String(e?.message ?? e);
}

// What the mDNS scanner learned about the device during discovery.
const scanner = controller.env.get(ScannerSet).scannerFor(ChannelType.UDP);
const [device] = scanner?.getDiscoveredCommissionableDevices({ longDiscriminator: discriminator }) ?? [];
if (device !== undefined) {
    const { D, CM, VP, DT, DN, SII, SAI, SAT, T, PH, PI } = device;
    result.txt = { D, CM, VP, DT, DN, SII, SAI, SAT, T, PH, PI };
    result.instance = device.deviceIdentifier;
}
await controller.close();
console.log(JSON.stringify(result));
process.exit((result.pase === "established") !== expectFail ? 0 : 1);
