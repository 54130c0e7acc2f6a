// Runs a KWin script the way KWin does, for the watcher suites: the script
// file given as the only argument is evaluated with KWin's `workspace` and
// `callDBus`. Each callDBus comes out on standard output as a JSON line for
// the KWin stand-in to place on the bus. JSON lines on standard input change
// the desktop: {"do": "activate", "caption", "app"}, {"do": "caption",
// "caption"}, {"do": "none"}; each is acknowledged with {"ack": true}.
// With --kwin5 the workspace speaks of clients, as KWin 5 does.
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";
import vm from "node:vm";

class Signal {
  constructor() {
    this.slots = [];
  }
  connect(fn) {
    this.slots.push(fn);
  }
  disconnect(fn) {
    this.slots = this.slots.filter((s) => s !== fn);
  }
  emit(...args) {
    for (const s of [...this.slots]) s(...args);
  }
}

const kwin5 = process.argv.includes("--kwin5");
const out = (value) => process.stdout.write(JSON.stringify(value) + "\n");
const workspace = {};
const activated = new Signal();
let active = null;
if (kwin5) {
  workspace.clientActivated = activated;
  Object.defineProperty(workspace, "activeClient", { get: () => active });
} else {
  workspace.windowActivated = activated;
  Object.defineProperty(workspace, "activeWindow", { get: () => active });
}

const context = vm.createContext({
  workspace,
  callDBus: (service, path, iface, method, ...args) =>
    out({ service, path, interface: iface, method, args }),
  print: (...args) => process.stderr.write(args.join(" ") + "\n"),
});
vm.runInContext(readFileSync(process.argv[2], "utf8"), context, { filename: process.argv[2] });

createInterface({ input: process.stdin }).on("line", (line) => {
  const command = JSON.parse(line);
  if (command.do === "activate") {
    active = { caption: command.caption, resourceClass: command.app, captionChanged: new Signal() };
    if (!kwin5) active.desktopFileName = command.app;
    activated.emit(active);
  } else if (command.do === "caption" && active) {
    active.caption = command.caption;
    active.captionChanged.emit();
  } else if (command.do === "none") {
    active = null;
    activated.emit(null);
  }
  out({ ack: true });
});
