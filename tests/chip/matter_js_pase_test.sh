#!/usr/bin/env bash
# k40-matter-probe against a matter.js controller in two network namespaces joined by veth:
# discovery by discriminator over mDNS, the TXT record as matter.js read it, PASE with the right
# passcode, a wrong passcode that fails, and the right one again afterwards. Exit 77 (skip) when node, npm or namespaces are
# not available.
set -euo pipefail
probe=$1 interop_src=$2 work=$3
skip() { echo "SKIP: $*"; exit 77; }
command -v node >/dev/null || skip "node is not installed"
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
mkdir -p "$work"
cp "$interop_src/package.json" "$interop_src/pase_controller.mjs" "$work/"
if [ ! -d "$work/node_modules/@matter/main" ]; then
    (cd "$work" && npm install --no-audit --no-fund >/dev/null 2>&1) || skip "npm registry unavailable"
fi
ns_dev=k40pdev$$ ns_ctl=k40pctl$$
cleanup() {
    ip netns pids "$ns_dev" 2>/dev/null | xargs -r kill -TERM 2>/dev/null || true
    sleep 0.5
    ip netns del "$ns_dev" 2>/dev/null || true
    ip netns del "$ns_ctl" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns_dev" 2>/dev/null || skip "cannot create network namespaces"
ip netns add "$ns_ctl"
ip link add k40d$$ type veth peer name k40c$$
ip link set k40d$$ netns "$ns_dev" && ip link set k40c$$ netns "$ns_ctl"
for ns in "$ns_dev" "$ns_ctl"; do ip -n "$ns" link set lo up; done
ip -n "$ns_dev" link set k40d$$ up && ip -n "$ns_ctl" link set k40c$$ up
sleep 3  # IPv6 duplicate address detection on the link-local addresses
ip netns exec "$ns_dev" "$probe" --interface k40d$$ --discriminator 3841 --passcode 20202021 \
    --vendor-id 0xFFF1 --product-id 0x8001 --device-name "K40 interop" >"$work/probe.log" 2>&1 &
sleep 1
run() {
    (cd "$work" && ip netns exec "$ns_ctl" timeout 90 node pase_controller.mjs "$@" \
        2>"$work/controller.err" | tail -1)
}
report_failure() {
    echo "FAILED: matter.js PASE interop"
    echo "--- controller (last lines)"; tail -n 20 "$work/controller.err" 2>/dev/null || true
    echo "--- probe (last lines)"; tail -n 30 "$work/probe.log" 2>/dev/null || true
}
trap 'report_failure' ERR
first=$(run 3841 20202021)
echo "$first"
# The keys a controller reads from the TXT record, as matter.js decoded them.
node -e '
const r = JSON.parse(process.argv[1]);
const want = { D: 3841, CM: 1, VP: "65521+32769", DN: "K40 interop", SII: 500, SAI: 300,
               SAT: 4000, T: { tcpClient: false, tcpServer: false } };
const got = r.txt ?? {};
const wrong = Object.keys(want).filter((k) => JSON.stringify(got[k]) !== JSON.stringify(want[k]));
if (wrong.length > 0) {
    console.error("TXT record mismatch in", wrong.join(", "), ": got", JSON.stringify(got));
    process.exit(1);
}
console.log("TXT record as matter.js read it:", JSON.stringify(got));' "$first"
grep -q "instance $(node -p 'JSON.parse(process.argv[1]).instance' "$first") " "$work/probe.log"
run 3841 20202022 expect-fail
run 3841 20202021
cat "$work/probe.log"
[ "$(grep -c 'PASE session established' "$work/probe.log")" -eq 2 ]
grep -q 'PASE failed .*passcode attempt spent' "$work/probe.log"
echo "matter.js PASE interop: passed"
