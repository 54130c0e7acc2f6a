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
  s += "const LABEL = " + js_string(o.window_label) + ";\n";
  s += "const SCHEME = " + js_string(o.app_scheme) + ";\n";
  s += "const HOST = " + js_string(o.app_host) + ";\n";
  s += "const CALL_EVENT = " + js_string(kBridgeCallEvent) + ";\n";
  s += "const REPLY_EVENT = " + js_string(kBridgeReplyEvent) + ";\n";
  s += "const DEEP_LINK_EVENT = " + js_string(kDeepLinkEvent) + ";\n";
  s += R"JS(
if (window.top !== window) return;
if (location.protocol !== SCHEME || location.host !== HOST) return;
// Taken before any page script runs, so a page that replaces them later
// changes nothing here.
const parse = JSON.parse;
const stringify = JSON.stringify;
const CustomEventOf = CustomEvent;
const dispatchOn = EventTarget.prototype.dispatchEvent.bind(window);
const listenOn = EventTarget.prototype.addEventListener.bind(window);
let lastId = 0;
const pending = new Map();
const listeners = new Map();

listenOn(REPLY_EVENT, (event) => {
  const text = event.detail;
  if (typeof text !== "string") return;
  let reply;
  try { reply = parse(text); } catch (e) { return; }
  const waiting = reply && pending.get(reply.id);
  if (!waiting) return;
  pending.delete(reply.id);
  if (reply.ok) waiting.resolve(reply.value); else waiting.reject(reply.error);
});

function call(kind, name, args) {
  const id = ++lastId;
  let text;
  try {
    // The message holds only what the page gave; the channel adds the token.
    const argsText = stringify(args === undefined ? {} : args);
    text = '{"id":' + id + ',"kind":' + stringify(String(kind)) + ',"name":' +
           stringify(String(name)) + ',"args":' + (typeof argsText === "string" ? argsText : "null") + "}";
  } catch (e) {
    return Promise.reject("arguments cannot be sent: " + String(e));
  }
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    dispatchOn(new CustomEventOf(CALL_EVENT, { detail: text }));
  });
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

std::string bridge_channel_script(const BridgeScriptOptions& o) {
  std::string s;
  s += "(() => {\n\"use strict\";\n";
  s += "const TOKEN = " + js_string(o.token) + ";\n";
  s += "const SCHEME = " + js_string(o.app_scheme) + ";\n";
  s += "const HOST = " + js_string(o.app_host) + ";\n";
  s += "const HANDLER = " + js_string(kBridgeHandlerName) + ";\n";
  s += "const CALL_EVENT = " + js_string(kBridgeCallEvent) + ";\n";
  s += "const REPLY_EVENT = " + js_string(kBridgeReplyEvent) + ";\n";
  s += R"JS(
// This world's built-ins are its own: page script cannot change them.
const handlers = window.webkit && window.webkit.messageHandlers;
const handler = handlers && handlers[HANDLER];
if (!handler || typeof handler.postMessage !== "function") return;
const post = handler.postMessage.bind(handler);
const answer = (text) => window.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: text }));
const refuse = (id, error) => answer(JSON.stringify({ id, ok: false, error }));

window.addEventListener(CALL_EVENT, (event) => {
  // The page's bridge sends '{"id":<n>,...}'; the token is spliced in as
  // text, so nothing here parses or walks what the page sent.
  const text = event.detail;
  if (typeof text !== "string" || !text.startsWith('{"id":')) return;
  const id = Number(text.slice(6, text.indexOf(",")));
  if (!Number.isSafeInteger(id)) return;
  // Checked on every message: this frame is the top one and shows the
  // application's own document.
  if (window.top !== window || location.protocol !== SCHEME || location.host !== HOST) {
    refuse(id, "the bridge answers only the application's own page");
    return;
  }
  const message = '{"token":' + JSON.stringify(TOKEN) + "," + text.slice(1);
  Promise.resolve(post(message)).then(
    (reply) => {
      if (typeof reply === "string") answer(reply); else refuse(id, "the host sent no answer");
    },
    (e) => refuse(id, (e && e.message) || String(e)),
  );
});
})();
)JS";
  return s;
}

std::string event_script(std::string_view event, const std::string& payload_json) {
  return "window.__PERLUNE__ && window.__PERLUNE__.__dispatch(" + js_string(event) + ", " +
         payload_json + ");";
}

}  // namespace perlune::host
