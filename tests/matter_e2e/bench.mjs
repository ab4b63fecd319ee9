// A lab bench for k40-sim's control socket: sends each request (a JSON line) in turn, waits for
// its reply and prints it; "sleep:MS" pauses between requests on the same connection.
// Usage: node bench.mjs SOCKET REQUEST|sleep:MS...
import { createConnection } from "node:net";
import { createInterface } from "node:readline";

const [socketPath, ...steps] = process.argv.slice(2);
const socket = createConnection(socketPath);
const replies = createInterface({ input: socket })[Symbol.asyncIterator]();
await new Promise((resolve, reject) => socket.once("connect", resolve).once("error", reject));

let failed = false;
for (const step of steps) {
    if (step.startsWith("sleep:")) {
        await new Promise((r) => setTimeout(r, Number(step.slice(6))));
        continue;
    }
    socket.write(step + "\n");
    const { value, done } = await replies.next();
    if (done) throw new Error("the bench socket closed");
    console.log(value);
    failed ||= JSON.parse(value).ok !== true;
}
socket.end();
process.exit(failed ? 1 : 0);
