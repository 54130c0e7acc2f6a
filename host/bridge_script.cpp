#include "host/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace perlune::host {

namespace {
// Every value spliced into script source goes through JSON, so quotes, line
// breaks and "</script>" in a label cannot change what the script does.
std::string js_string(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string bridge_script(const BridgeScriptOptions& o) {
  std::string s;
  s += "(() => {\n\"use strict\";\n";
  s += "const TOKEN = " + js_string(o.token) + ";\n";
  s += "const LABEL = " + js_string(o.window_label) + ";\n";
  s += "const SCHEME = " + js_string(o.app_scheme) + ";\n";
  s += "const HOST = " + js_string(o.app_host) + ";\n";
  s += "const HANDLER = " + js_string(kBridgeHandlerName) + ";\n";
  s += "const DEEP_LINK_EVENT = " + js_string(kDeepLinkEvent) + ";\n";
  s += R"JS(
if (window.top !== window) return;
if (location.protocol !== SCHEME || location.host !== HOST) return;
const handlers = window.webkit && window.webkit.messageHandlers;
const handler = handlers && handlers[HANDLER];
if (!handler || typeof handler.postMessage !== "function") return;
const post = handler.postMessage.bind(handler);
const parse = JSON.parse;
const stringify = JSON.stringify;
let lastId = 0;
const listeners = new Map();

function call(kind, name, args) {
  const id = ++lastId;
  let text;
  try {
    text = stringify({ token: TOKEN, id, kind, name: String(name), args: args === undefined ? {} : args });
  } catch (e) {
    return Promise.reject("arguments cannot be sent: " + String(e));
  }
  return Promise.resolve(post(text)).then(
    (answer) => {
      const reply = typeof answer === "string" ? parse(answer) : null;
      if (!reply || reply.id !== id) throw "the host sent no answer";
      if (reply.ok) return reply.value;
      throw reply.error;
    },
    (e) => { throw (e && e.message) || String(e); },
  );
}

function listen(event, handler) {
  if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
  const key = String(event);
  let set = listeners.get(key);
  if (!set) { set = new Set(); listeners.set(key, set); }
  const entry = (payload) => handler(payload);
  set.add(entry);
  return Promise.resolve(() => { set.delete(entry); });
}

function dispatch(event, payload) {
  const set = listeners.get(event);
  if (!set) return;
  for (const entry of Array.from(set)) {
    try { entry(payload); } catch (e) { setTimeout(() => { throw e; }); }
  }
}

const bridge = Object.freeze({
  invoke: (command, args) => call("invoke", command, args),
  listen,
  platform: () => call("host", "os.platform"),
  osInfo: () => call("host", "os.info"),
  openUrl: (url) => call("host", "opener.open_url", { url }),
  appVersion: () => call("host", "app.version"),
  appName: () => call("host", "app.name"),
  exit: (code) => call("host", "process.exit", { code: code === undefined ? 0 : code }),
  windowLabel: LABEL,
  currentWindowLabel: () => call("host", "window.label"),
  deepLinks: () => call("host", "deep_link.get_current"),
  onDeepLink: (handler) => listen(DEEP_LINK_EVENT, handler),
  __dispatch: dispatch,
});
Object.defineProperty(window, "__PERLUNE__", { value: bridge, writable: false, configurable: false, enumerable: false });
})();
)JS";
  return s;
}

std::string event_script(std::string_view event, const std::string& payload_json) {
  return "window.__PERLUNE__ && window.__PERLUNE__.__dispatch(" + js_string(event) + ", " +
         payload_json + ");";
}

}  // namespace perlune::host
