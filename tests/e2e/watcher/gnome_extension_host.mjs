// Runs the Perlune GNOME Shell extension (the file given as the only
// argument) the way GNOME Shell does, for the watcher suites: its gi:// and
// resource:// imports are GNOME Shell's objects, each reduced to what the
// extension touches. Reads JSON lines on standard input, each a focused
// window ({"title", "wm_class", "app"} or null), and answers each with the
// JSON of Get()'s reply. First it prints what enable() set up:
// {"name", "path", "out": the reply's D-Bus signature}.
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";
import vm from "node:vm";

const seen = {};
const Gio = {
  DBus: { session: { name: "session" } },
  BusNameOwnerFlags: { NONE: 0 },
  DBusExportedObject: {
    wrapJSObject(xml, target) {
      const out = [...xml.matchAll(/<arg type="(\w+)" direction="out"/g)].map((m) => m[1]);
      seen.out = out.join("");
      return { export: (bus, path) => (seen.path = path), unexport: () => (seen.unexported = true), target };
    },
  },
  bus_own_name_on_connection(bus, name) {
    seen.name = name;
    return 7;
  },
  bus_unown_name: (id) => (seen.unowned = id),
};
const Shell = {
  WindowTracker: {
    get_default: () => ({
      get_window_app: (w) => (w.app ? { get_id: () => w.app } : null),
    }),
  },
};
class Extension {}

globalThis.global = { display: { focus_window: null } };
const modules = {
  "gi://Gio": { default: Gio },
  "gi://Shell": { default: Shell },
  "resource:///org/gnome/shell/extensions/extension.js": { Extension },
};
const context = vm.createContext(globalThis);
const extension = new vm.SourceTextModule(readFileSync(process.argv[2], "utf8"), { context });
await extension.link((specifier) => {
  const exports = modules[specifier];
  return new vm.SyntheticModule(Object.keys(exports), function () {
    for (const [k, v] of Object.entries(exports)) this.setExport(k, v);
  }, { context });
});
await extension.evaluate();

const instance = new extension.namespace.default();
instance.enable();
console.log(JSON.stringify(seen));
createInterface({ input: process.stdin }).on("line", (line) => {
  const w = JSON.parse(line);
  global.display.focus_window = w && {
    app: w.app,
    get_title: () => w.title,
    get_wm_class: () => w.wm_class,
  };
  console.log(JSON.stringify(instance.Get()));
});
