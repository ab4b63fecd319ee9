// matter.js as an independent controller: discovers a commissionable device by long
// discriminator over mDNS and establishes PASE (nothing further).
// Usage: node pase_controller.mjs <discriminator> <passcode> [expect-fail]
// Prints one JSON line with the result; exit code 0 when the outcome matched the expectation.
import { Environment, ServerNode, StorageService } from "@matter/main";
import { ControllerBehavior, PaseDiscovery } from "@matter/node";

const [discriminator, passcode, mode] = process.argv.slice(2).map((v, i) => (i < 2 ? Number(v) : v));
const expectFail = mode === "expect-fail";
const env = Environment.default;
env.vars.set("storage.path", process.env.MATTERJS_STORAGE ?? "/tmp/k40-matterjs-ctl");
const result = { discriminator, passcode, expectFail };

const controller = await ServerNode.create(ServerNode.RootEndpoint.with(ControllerBehavior), {
    id: "k40-interop-controller",
    network: { port: 0 },
    commissioning: { enabled: false },
    controller: { ble: false },
});
await controller.start();
try {
    const discovery = new PaseDiscovery(controller, {
        longDiscriminator: discriminator, passcode, timeout: 20_000 });
    const paseSession = await discovery;
    result.pase = "established";
    result.sessionId = paseSession.id;
    await paseSession.destroy?.();
} catch (e) {
    result.pase = "failed";
    result.error = String(e?.message ?? e);
}
await controller.close();
console.log(JSON.stringify(result));
process.exit((result.pase === "established") !== expectFail ? 0 : 1);
