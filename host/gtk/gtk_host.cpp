/*
 * Runs the application's windows on GTK and WebKitGTK. `run_app` prepares the runtime, the
 * platform and the web context, queues the creation of the windows and stays in the GTK main loop
 * until an exit, a restart or a failed start ends it. A page's call arrives as a script message,
 * which is parsed, dispatched and answered through a reply object; native events travel the other
 * way as scripts evaluated in the windows. Widgets belong to the main thread, so work from other
 * threads comes in through `run_on_main`, and a mutex guards the map of windows.
 */
#include "host/gtk/gtk_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "common/logging.hpp"
#include "host/app_core.hpp"
#include "host/bridge.hpp"
#include "host/bridge_script.hpp"
#include "host/deep_links.hpp"
#include "host/facilities.hpp"
#include "host/gtk/gpu.hpp"
#include "host/gtk/origin.hpp"
#include "host/runtime.hpp"

namespace perlune::host::gtk {

namespace {

using nlohmann::json;

std::shared_ptr<spdlog::logger> host_log() { return logging::get("perlune::host::gtk"); }

// Gives 32 hex digits. Each takes the low four bits of one random value, so the remainder by 16
// favours no digit.
std::string random_token() {
  std::random_device rd;
  std::string out;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) out += hex[rd() % 16];
  return out;
}

class GtkPlatform;

// One top-level window with its web view. Widgets are touched on the main
// thread only; `alive` turns false when GTK destroys the window.
class GtkWin : public Window, public std::enable_shared_from_this<GtkWin> {
 public:
  // The platform is kept as a plain pointer that the GTK callbacks follow without a test, so it
  // must outlive the window.
  GtkWin(GtkPlatform* platform, std::string label)
      : platform_(platform), label_(std::move(label)) {}

  std::string label() const override { return label_; }
  void show() override {
    if (window) gtk_widget_show_all(window);
  }
  void focus() override {
    if (window) gtk_window_present(GTK_WINDOW(window));
  }
  void unminimise() override {
    if (window) gtk_window_deiconify(GTK_WINDOW(window));
  }
  // Destroying the widget emits "destroy" at once, so `on_destroyed` has already taken this window
  // out of the map when the call returns. Nothing of the object may be touched after it, as the
  // map may have held the last reference.
  void close() override {
    if (window) gtk_widget_destroy(window);
  }
  void set_position(Position p) override {
    if (window) gtk_window_move(GTK_WINDOW(window), p.x, p.y);
  }
  Position outer_position() const override {
    // There is no GdkWindow before the widget is realized, and the default position is returned
    // then.
    if (!window || !gtk_widget_get_window(window)) return {};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
    const int scale = gtk_widget_get_scale_factor(window);
    // GDK counts in logical pixels, so the result is scaled to device pixels: a frame at 100, 50
    // with a scale of 2 gives 200, 100.
    return {frame.x * scale, frame.y * scale};
  }
  std::optional<Monitor> current_monitor() const override {
    if (!window || !gtk_widget_get_window(window)) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window));
    if (!monitor) return std::nullopt;
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // Position and size are both scaled: a monitor of 1920 by 1080 logical pixels at scale 2 is
    // given as 3840 by 2160.
    return Monitor{
        {g.x * scale, g.y * scale}, g.width * scale, g.height * scale, static_cast<double>(scale)};
  }

  GtkPlatform* platform_;
  std::string label_;
  // Null until `make_window` fills it and again once GTK has destroyed the widget. The methods
  // that touch the widget test it, so calling them on a closed window does nothing.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Counts the ends of the web process over the window's whole life; a reload that works does not
  // set it back.
  int crashes = 0;
};

// Keeps a message answerable after its signal handler has returned, since an async command
// finishes later. It holds one reference to each object and has no destructor: the reply callback
// releases both by hand.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Owns the windows, the token and the dispatcher, and turns GTK and WebKit signals into calls on
// them. It is set up in two steps because the App is made from the platform and so cannot exist
// when this is constructed.
class GtkPlatform : public Platform, public std::enable_shared_from_this<GtkPlatform> {
 public:
  // The definition is kept by reference, so the caller's object must outlive the platform.
  explicit GtkPlatform(AppDefinition& definition) : definition_(definition) {
    // A development server's URL takes the place of the built-in one, in the windows' addresses
    // and in the origin checks of this class alike.
    app_url_ = definition.dev_server_url.empty() ? std::string(kAppUrl) : definition.dev_server_url;
    token_ = random_token();
    // Links given at launch are stored before any page exists to hear an event; a page asks for
    // them with `deep_link.get_current`.
    deep_links_.set(deep_link_urls(definition.argv, definition.deep_link_scheme));
  }

  // Pages are drawn on the CPU from here on (see gpu.hpp).
  void draw_without_gpu() { gpu_drawing_ = false; }

  // Second step of the set-up. `make_window`, `fire` and the message callback use the context, the
  // App and the dispatcher without testing for them, so this must come before the first window.
  void init(const App& app, WebKitWebContext* context) {
    app_.emplace(app);
    context_ = context;
    FacilityHooks hooks;
    hooks.product_name = definition_.product_name;
    hooks.version = definition_.version;
    hooks.deep_links = &deep_links_;
    hooks.may_open_url = definition_.may_open_url;
    hooks.open_url = [](const std::string& url) { return open_with_system(url); };
    dispatcher_.emplace(definition_.commands, host_facilities(std::move(hooks)), definition_.grants,
                        definition_.command_grants);
  }

  // Platform ---------------------------------------------------------------
  std::shared_ptr<Window> window(std::string_view label) override {
    // The shared pointer handed out keeps the object alive after the lock is released, even if the
    // window is destroyed in the meantime.
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override {
    // Works on widgets directly, without going through `run_on_main`, so the caller must already
    // be on the main thread.
    auto made = make_window(options, false);
    if (!made) return fail(made.error());
    return std::shared_ptr<Window>(*made);
  }

  void emit(std::string_view event, const json& payload) override {
    // No grant is asked for here, so every window that shows an application page gets the event.
    emit_where(std::string(event), payload, std::nullopt);
  }

  // May be called from any thread: GLib lets sources be added from anywhere and runs them in the
  // main loop. The work is boxed on the heap and freed by the destroy notify, which GLib also
  // calls when the source is removed without having run. The default priority ranks above
  // redrawing, so a busy page does not hold the work back.
  void run_on_main(std::function<void()> work) override {
    auto* boxed = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* fn = static_cast<std::function<void()>*>(data);
          // An exception must not unwind through GLib's C frames, so it ends here in the log.
          try {
            (*fn)();
          } catch (const std::exception& e) {
            host_log()->error("main-thread work failed: {}", e.what());
          }
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void request_exit(int code) override {
    // Queued even when called on the main thread, so a command running there can finish and answer
    // before the exit begins. `self` keeps the platform alive until the work has run.
    auto self = shared_from_this();
    run_on_main([self, code] { self->begin_exit(code, false); });
  }

  void request_restart() override {
    auto self = shared_from_this();
    run_on_main([self] { self->begin_exit(0, true); });
  }

  // Lifecycle --------------------------------------------------------------
  void begin_exit(int code, bool restart) {
    if (exiting_) return;  // a second request changes nothing
    // Set before any window closes; otherwise the end of the last one would start an exit of its
    // own in `on_destroyed`.
    exiting_ = true;
    exit_code_ = code;
    restart_ = restart;
    // Fired while the windows still exist, so the handler can look at them.
    fire({RunEvent::Kind::ExitRequested, "", code});
    // Close what is left so every web process ends with its view.
    std::vector<std::shared_ptr<GtkWin>> left;
    {
      std::lock_guard lock(windows_mutex_);
      for (auto& [label, w] : windows_) left.push_back(w);
    }
    for (auto& w : left) w->close();
    gtk_main_quit();
  }

  // Callers include GTK signal handlers, which are C code, so a handler's exception is logged here
  // and goes no further.
  void fire(const RunEvent& event) {
    if (!definition_.on_event) return;
    try {
      definition_.on_event(*app_, event);
    } catch (const std::exception& e) {
      host_log()->error("run-event handler failed: {}", e.what());
    }
  }

  void on_destroyed(GtkWin* win) {
    const std::string label = win->label_;
    // Cleared first, so that calls on a GtkWin someone still holds, and events queued for it, find
    // no widget to touch.
    win->window = nullptr;
    win->view = nullptr;
    // Holds the window until this function returns; erasing it from the map may otherwise drop the
    // last reference while `win` is in use.
    std::shared_ptr<GtkWin> keep;
    bool none_left = false;
    {
      std::lock_guard lock(windows_mutex_);
      auto it = windows_.find(label);
      // The pointer is compared as well as the label, so the entry removed is this very window and
      // not another under the same label.
      if (it != windows_.end() && it->second.get() == win) {
        keep = it->second;
        windows_.erase(it);
      }
      none_left = windows_.empty();
    }
    // Fired after the lock is released, so the handler may call `window` without a deadlock.
    fire({RunEvent::Kind::WindowDestroyed, label, 0});
    // Closing the last window by hand ends the application with code 0.
    if (none_left && !exiting_) begin_exit(0, false);
  }

  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }

  // Windows ----------------------------------------------------------------
  Result<std::shared_ptr<GtkWin>> make_window(const WindowOptions& o, bool for_automation) {
    // The label is the key in the map and the name the grants are asked about, so it must be
    // present and unique. The refusals come before any widget is made, and a failure leaves
    // nothing to undo.
    if (o.label.empty()) return fail("a window needs a label");
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.count(o.label)) return fail("a window labelled " + o.label + " already exists");
    }
    if (exiting_) return fail("the application is exiting");
    // The signal handlers below get this object as a raw pointer. The reference in the map keeps
    // it alive until "destroy" removes it.
    auto win = std::make_shared<GtkWin>(this, o.label);

    // The message handler exists only in the bridge's own script world, and
    // only the top frame gets a script there: page script, of any frame,
    // cannot post to native code except through window.__PERLUNE__.
    const std::string world(kBridgeWorldName);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(kBridgeHandlerName).c_str(), world.c_str());
    // The detail after `::` limits the signal to messages for this handler's name. The handler was
    // registered with a reply, so each message brings the object its answer goes through.
    g_signal_connect(
        content, ("script-message-with-reply-received::" + std::string(kBridgeHandlerName)).c_str(),
        G_CALLBACK(on_script_message_cb), win.get());
    // `scheme_of` leaves out the colon that `location.protocol` has, so it is added here.
    const BridgeScriptOptions options{token_, o.label, std::string(scheme_of(app_url_)) + ":",
                                      host_of(app_url_)};
    const std::string channel = bridge_channel_script(options);
    WebKitUserScript* channel_script = webkit_user_script_new_for_world(
        channel.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, channel_script);
    // The content manager holds its own reference to the script, so this one can go.
    webkit_user_script_unref(channel_script);
    const std::string script = bridge_script(options);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    // Switches media capture on in general; each request is still decided in `on_permission_cb`.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Developer tools are there only when the pages come from a development server.
    webkit_settings_set_enable_developer_extras(settings, !definition_.dev_server_url.empty());
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (!gpu_drawing_) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    // The context, the content manager and the automation flag can be set only while the view is
    // constructed, which is why the view is built from a list of properties.
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                     "settings", settings, "is-controlled-by-automation",
                     static_cast<gboolean>(for_automation || definition_.automation), nullptr));
    // The view has taken its own references, so from here on these two live as long as it needs
    // them.
    g_object_unref(content);
    g_object_unref(settings);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
    if (o.min_size) {
      gtk_widget_set_size_request(view, o.min_size->first, o.min_size->second);
      GdkGeometry hints{};
      hints.min_width = o.min_size->first;
      hints.min_height = o.min_size->second;
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window), o.resizable);
    gtk_window_set_keep_above(GTK_WINDOW(window), o.always_on_top);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), o.focus);
    if (o.position) gtk_window_move(GTK_WINDOW(window), o.position->x, o.position->y);
    if (!o.minimisable || !o.maximisable) {
      // Owned by the signal connection, whose destroy notify deletes it. The GdkWindow that takes
      // the hints exists only once the widget is realized, and connecting after the default
      // handler makes sure it is there.
      auto* flags = new std::pair<bool, bool>(o.minimisable, o.maximisable);
      g_signal_connect_data(
          window, "realize", G_CALLBACK(on_realize_cb), flags,
          [](gpointer data, GClosure*) { delete static_cast<std::pair<bool, bool>*>(data); },
          G_CONNECT_AFTER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);

    win->window = window;
    win->view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy_cb), win.get());
    g_signal_connect(view, "close", G_CALLBACK(on_view_close_cb), win.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy_cb), win.get());
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_cb), win.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create_cb), win.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone_cb), win.get());
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification_cb), win.get());
    {
      // Entered before the page loads and the window shows, so lookups and events can find the
      // window from its first moment on screen.
      std::lock_guard lock(windows_mutex_);
      windows_[o.label] = win;
    }
    if (!o.url.empty()) webkit_web_view_load_uri(win->view, resolve_url(o.url).c_str());
    if (o.visible) {
      gtk_widget_show_all(window);
      if (o.focus) gtk_window_present(GTK_WINDOW(window));
    }
    return win;
  }

  std::string resolve_url(const std::string& url) const {
    if (url.find("://") != std::string::npos) return url;
    std::string base = app_url_;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + (url.empty() || url.front() != '/' ? "/" : "") + url;
  }

  // Asks about the page the view shows now, so the answer can change with a navigation. A view
  // that has loaded nothing has no URI and does not count as an application page.
  bool is_app_page(WebKitWebView* view) const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && same_origin(uri, app_url_);
  }

  // Automation -------------------------------------------------------------
  WebKitWebView* automation_view() {
    // The first browsing context a driver asks for is the main window; any
    // later one is a plain extra window without grants.
    if (!main_handed_to_driver_) {
      // Set before the lookup, so the main window is offered once at most. If it is gone by then,
      // this request gets an extra window like the later ones.
      main_handed_to_driver_ = true;
      // The map holds GtkWin objects, so `window` returns one and the downcast holds.
      if (auto main = std::static_pointer_cast<GtkWin>(window("main")); main && main->view)
        return main->view;
    }
    WindowOptions o;
    // The number counts up from 1, so each extra window gets a label of its own.
    o.label = "automation-" + std::to_string(++automation_windows_);
    o.title = definition_.product_name;
    o.width = 800;
    o.height = 600;
    auto made = make_window(o, true);
    if (!made) {
      host_log()->error("cannot open a window for the driver: {}", made.error());
      return nullptr;
    }
    return (*made)->view;
  }

  // Events to pages --------------------------------------------------------
  void emit_where(std::string event, json payload, std::optional<config::Facility> grant) {
    // Queued for the main thread with its own copies of the event and the payload, so `emit` can
    // be called from any thread.
    auto self = shared_from_this();
    run_on_main([self, event = std::move(event), payload = std::move(payload), grant] {
      // `replace` puts a replacement character where invalid UTF-8 would make `dump` throw. The
      // script is the same for each window, so it is built once.
      const std::string script =
          event_script(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
      std::vector<std::shared_ptr<GtkWin>> targets;
      {
        // The lock covers only the copying, not the work on the views; the shared pointers keep
        // the windows alive through the loop below.
        std::lock_guard lock(self->windows_mutex_);
        for (auto& [label, w] : self->windows_) targets.push_back(w);
      }
      for (auto& w : targets) {
        // A window that has closed since the event was sent, or that shows a page of another
        // origin, gets nothing.
        if (!w->view || !self->is_app_page(w->view)) continue;
        // An unset `grants` counts as a refusal, so an event that needs a grant then reaches no
        // window.
        if (grant && !(self->definition_.grants && self->definition_.grants(w->label_, *grant)))
          continue;
        // The length -1 means a null-terminated script, and the null world name means the page's
        // own world, where `window.__PERLUNE__` lives. No result is waited for.
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    });
  }

  void second_launch(const LaunchMessage& message) {
    // The handler sees the whole message before the links are taken from it, and its failure does
    // not stop them from being delivered.
    if (definition_.on_second_launch) {
      try {
        definition_.on_second_launch(*app_, message);
      } catch (const std::exception& e) {
        host_log()->warn("second-launch handler failed: {}", e.what());
      }
    }
    auto urls = deep_link_urls(message.argv, definition_.deep_link_scheme);
    if (!urls.empty()) {
      // Stored before the event goes out, so a page that asks for the current links on hearing it
      // gets the new ones, and a page still loading can fetch them later. A launch without links
      // leaves the stored ones as they are.
      deep_links_.set(urls);
      emit_where(std::string(kDeepLinkEvent), json(urls), config::Facility::DeepLink);
    }
  }

 private:
  static std::string_view scheme_of(std::string_view url) {
    auto p = url.find("://");
    return p == std::string_view::npos ? url : url.substr(0, p);
  }
  static std::string host_of(std::string_view url) {
    auto p = url.find("://");
    if (p == std::string_view::npos) return "";
    auto rest = url.substr(p + 3);
    return std::string(rest.substr(0, rest.find('/')));
  }

  static Result<void> open_with_system(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      // The text is copied before the error that owns it is freed.
      std::string message = error ? error->message : "cannot open the URL";
      g_clear_error(&error);
      return fail(message);
    }
    return {};
  }

  // GLib callbacks ---------------------------------------------------------
  static void on_realize_cb(GtkWidget* window, gpointer data) {
    // The first flag is minimisable and the second maximisable, in the order `make_window` stored
    // them.
    auto* flags = static_cast<std::pair<bool, bool>*>(data);
    int functions = GDK_FUNC_ALL;
    // GDK_FUNC_ALL inverts the meaning: the listed functions are removed.
    if (!flags->first) functions |= GDK_FUNC_MINIMIZE;
    // With only maximising switched off the mask is GDK_FUNC_ALL with GDK_FUNC_MAXIMIZE, which
    // leaves everything but maximising.
    if (!flags->second) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(window), static_cast<GdkWMFunction>(functions));
  }

  static void on_destroy_cb(GtkWidget*, gpointer data) {
    auto* win = static_cast<GtkWin*>(data);
    win->platform_->on_destroyed(win);
  }

  static void on_view_close_cb(WebKitWebView*, gpointer data) {
    // Reached when a page calls `window.close()`; it takes the same route through "destroy" as any
    // other close.
    static_cast<GtkWin*>(data)->close();
  }

  static GtkWidget* on_create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // New browsing contexts are decided in decide-policy; none opens here.
    return nullptr;
  }

  static void on_web_process_gone_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    // The count goes up before it is tested, so the first three ends reload the page and the
    // fourth leaves it as it is.
    auto* win = static_cast<GtkWin*>(data);
    // A page that keeps crashing (for example a web process that cannot
    // start at all) must not spin in a reload loop.
    if (++win->crashes > 3) {
      host_log()->error("the page of window {} ended ({}) again; giving up", win->label_,
                        static_cast<int>(reason));
      return;
    }
    host_log()->error("the page of window {} ended ({}); reloading", win->label_,
                      static_cast<int>(reason));
    webkit_web_view_reload(view);
  }

  static gboolean on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
    auto* win = static_cast<GtkWin*>(data);
    GtkPlatform* self = win->platform_;
    // Only where a page may go is decided here, and FALSE leaves the decision to WebKit. Responses
    // must be turned away first, because the cast below fits navigation and new-window decisions
    // only.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // A link asking for a new browsing context: the system browser when
      // the open pattern allows it, otherwise nowhere.
      webkit_policy_decision_ignore(decision);
      // Only a page of the application can send the user to the system browser, and only with a
      // URL the pattern allows; without a pattern nothing opens.
      if (self->is_app_page(win->view) && self->definition_.may_open_url &&
          self->definition_.may_open_url(target)) {
        if (auto opened = open_with_system(target); !opened)
          host_log()->warn("cannot open a link in the system browser: {}", opened.error());
      } else {
        host_log()->info("refused to open a new window for a link");
      }
      return TRUE;
    }
    // Navigations inside the application's origin go ahead. Any other is ignored, so the view
    // stays on the page it has.
    if (same_origin(target, self->app_url_)) return FALSE;
    host_log()->info("refused a navigation away from the application");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_show_notification_cb(WebKitWebView* view, WebKitNotification*, gpointer data) {
    auto* win = static_cast<GtkWin*>(data);
    GtkPlatform* self = win->platform_;
    // Permission is kept per origin by the engine; the grant is per window,
    // so a window without it has its notifications dropped here.
    const bool allowed = self->is_app_page(view) && self->definition_.grants &&
                         self->definition_.grants(win->label_, config::Facility::Notifications);
    // TRUE tells WebKit that the notification has been dealt with, so nothing is shown; FALSE lets
    // WebKit show it.
    return allowed ? FALSE : TRUE;
  }

 public:
  // The engine asks once which origins may notify: the application's own.
  static void on_init_notifications_cb(WebKitWebContext* context, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(self->app_url_.c_str());
    GList* allowed = g_list_append(nullptr, origin);
    // The null is the list of refused origins. The call leaves both the list and the origin with
    // the caller, so they are released below.
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(origin);
  }

 private:
  static gboolean on_permission_cb(WebKitWebView* view, WebKitPermissionRequest* request,
                                   gpointer data) {
    auto* win = static_cast<GtkWin*>(data);
    GtkPlatform* self = win->platform_;
    // Starts as a refusal, so a kind of request that no branch names is denied.
    bool allow = false;
    const bool own_page = self->is_app_page(view);
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      // Voice input needs the microphone in "main"; nothing else is shared.
      allow = own_page && win->label_ == "main" &&
              webkit_user_media_permission_is_for_audio_device(media) &&
              !webkit_user_media_permission_is_for_video_device(media) &&
              !webkit_user_media_permission_is_for_display_device(media);
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
      allow = own_page && win->label_ == "main";
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
      // The same grant is asked for again when a notification is about to be shown.
      allow = own_page && self->definition_.grants &&
              self->definition_.grants(win->label_, config::Facility::Notifications);
    }
    host_log()->info("{} a {} request from window {}", allow ? "allowed" : "denied",
                     G_OBJECT_TYPE_NAME(request), win->label_);
    if (allow) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    // One of the two answers has been given by now, so WebKit's default handling is not needed.
    return TRUE;
  }

  static gboolean on_script_message_cb(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer data) {
    // Takes one message from the channel to its reply. The window, the page's origin, the type of
    // the value and finally the token are checked in turn, and a message that fails any of them
    // never reaches the dispatcher.
    auto* win = static_cast<GtkWin*>(data);
    GtkPlatform* self = win->platform_;
    // Only the application's own top-level document is answered.
    if (!win->view || !self->is_app_page(win->view) || !jsc_value_is_string(value)) return FALSE;
    gchar* text = jsc_value_to_string(value);
    auto request = bridge::parse_request(text ? text : "", self->token_);
    g_free(text);
    if (!request) return FALSE;

    // The signal's arguments are only borrowed while the handler runs, so the reply and its
    // JavaScript context each get a reference that lasts until the answer is sent.
    auto pending = std::make_shared<PendingReply>(
        PendingReply{webkit_script_message_reply_ref(reply),
                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    // Read before the request is moved into `dispatch`; the page needs it in the reply to find its
    // call.
    const std::uint64_t id = request->id;
    try {
      // The callback captures the pending reply and the id but no window, so an answer that comes
      // after the window has closed touches only what it holds itself.
      self->dispatcher_->dispatch(
          *self->app_, win->label_, std::move(*request), [pending, id](Result<json> result) {
            const std::string encoded = bridge::encode_reply(id, result);
            JSCValue* answer = jsc_value_new_string(pending->context, encoded.c_str());
            webkit_script_message_reply_return_value(pending->reply, answer);
            g_object_unref(answer);
            webkit_script_message_reply_unref(pending->reply);
            g_object_unref(pending->context);
          });
    } catch (const std::exception& e) {
      host_log()->error("bridge dispatch failed: {}", e.what());
    }
    // Tells WebKit that the reply is in hand, although an async command may send it after this has
    // returned.
    return TRUE;
  }

  AppDefinition& definition_;
  bool gpu_drawing_ = true;
  std::optional<App> app_;
  WebKitWebContext* context_ = nullptr;
  std::optional<bridge::Dispatcher> dispatcher_;
  DeepLinks deep_links_;
  std::string app_url_;
  // One token for the whole run, put into each window's channel script and compared with each
  // message.
  std::string token_;

  // Guards `windows_` alone. It is released before windows are closed, events are fired or scripts
  // are evaluated, because those can lead back to code that locks it.
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWin>> windows_;

  // Written on the main thread and so without a lock; `request_exit` and `request_restart` queue
  // their work there for that reason.
  bool exiting_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
  bool main_handed_to_driver_ = false;
  int automation_windows_ = 0;
};

// Handed to WebKit by address with no destroy notify, so the struct and the definition it points
// to must outlive the requests.
struct SchemeContext {
  AppDefinition* definition;
};

// Serves the application's files for its own scheme. Each way through ends in exactly one finish
// call, either a not-found error or a full response.
void on_scheme_request_cb(WebKitURISchemeRequest* request, gpointer data) {
  auto* ctx = static_cast<SchemeContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // WebKit calls this for any host under the scheme, so the origin is compared too; otherwise the
  // same files would also appear under other origins.
  if (!uri || !same_origin(uri, kAppUrl) || !ctx->definition->resolve_asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = ctx->definition->resolve_asset(path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Compiled-in bytes are never freed; decoded ones live until WebKit has read them.
  GBytes* body =
      asset->decoded
          ? g_bytes_new_with_free_func(
                asset->bytes.data(), asset->bytes.size(),
                [](gpointer owner) {
                  delete static_cast<std::shared_ptr<const std::vector<unsigned char>>*>(owner);
                },
                new std::shared_ptr<const std::vector<unsigned char>>(asset->decoded))
          : g_bytes_new_static(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  // The stream holds its own reference to the bytes, so this one can go at once.
  g_bytes_unref(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  const std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // `rfind` from position 0 tests for a prefix, so `text/html; charset=utf-8` counts as well. The
  // policy is sent with documents, since it is the document's policy that governs what a page
  // loads.
  if (mime.rfind("text/html", 0) == 0 && !ctx->definition->content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                ctx->definition->content_security_policy.c_str());
  }
  // Makes the engine keep to the declared type instead of guessing one from the content, so a
  // wrong `mime_type` shows up as a file that does not load.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

WebKitWebView* on_automation_create_view_cb(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkPlatform*>(data)->automation_view();
}

// Runs when a driver starts a session. It names the application to the driver and connects the
// signal through which the session asks for its views.
void on_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "perlune");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view_cb), self);
}

// Tells every page when the computer wakes from sleep, so it need not wait
// for its next poll. Without a system bus or logind there is simply no event.
void on_prepare_for_sleep_cb(GDBusConnection* /*bus*/, const gchar* /*sender*/,
                             const gchar* /*path*/, const gchar* /*interface*/,
                             const gchar* /*signal*/, GVariant* parameters, gpointer user_data) {
  // The type is tested first because `g_variant_get` needs a format that matches the value.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = TRUE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  // logind sends the signal twice for each sleep, with true before it and false on waking, so only
  // false is passed on. The pointer was stored as a Platform and must be cast back to exactly that
  // type, as a GtkPlatform may lie at another address.
  if (!going_to_sleep) static_cast<Platform*>(user_data)->emit("power:resume", json(nullptr));
}

// Owns the bus connection and the subscription on it. The pending connection attempt holds the
// struct's address, so it must not be moved or copied.
struct WakeWatch {
  Platform* platform = nullptr;
  GCancellable* connecting = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  // Cancels first, so an attempt still under way ends as cancelled and its callback leaves the
  // dead struct alone. The subscription is then removed before the bus it was made on is released.
  ~WakeWatch() {
    g_cancellable_cancel(connecting);
    g_object_unref(connecting);
    if (bus && subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (bus) g_object_unref(bus);
  }
};

void on_system_bus_cb(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // Cancelled means the watch is gone already; nothing of it may be touched.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      host_log()->debug("no system bus, so no wake events: {}", error ? error->message : "");
    g_clear_error(&error);
    return;
  }
  auto* watch = static_cast<WakeWatch*>(data);
  // The finish call handed over a reference, which the destructor gives back.
  watch->bus = bus;
  // Subscribed on the main thread, so the callback runs there as well. The null after the object
  // path is a filter on the first argument, and lets both values through.
  watch->subscription = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep_cb,
      watch->platform, nullptr);
}

// Connects in the background: the window and its page need not wait for the
// system bus.
void watch_wake(WakeWatch& watch, Platform* platform) {
  watch.platform = platform;
  g_bus_get(G_BUS_TYPE_SYSTEM, watch.connecting, on_system_bus_cb, &watch);
}

// Replaces this process with a fresh start of the program; returns only when
// that fails.
void exec_fresh(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<std::string> args;
  // The program's own name comes first by convention; `argv` holds only the arguments that follow
  // it.
  args.push_back(program);
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<char*> cargs;
  // The pointers lead into the strings of `args`, which must not change between here and the exec.
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
#if defined(__linux__) && defined(SYS_close_range)
  // Sockets, lock files and pipes of this image must not outlive it in the
  // next one, even those a library opened without close-on-exec; 4 is
  // CLOSE_RANGE_CLOEXEC.
  ::syscall(SYS_close_range, 3U, ~0U, 4U);
#endif
  // A successful exec throws away whatever is still buffered, so all open output streams are
  // written out first.
  std::fflush(nullptr);
  ::execv(program.c_str(), cargs.data());
  std::fprintf(stderr, "perlune: cannot restart %s: %s\n", program.c_str(), std::strerror(errno));
}

}  // namespace

void show_notice(const std::string& title, const std::string& headline,
                 const std::string& details) {
  // Starts GTK itself, so this works without a running application; when there is no display it
  // returns without showing anything.
  if (!gtk_init_check(nullptr, nullptr)) return;
  // The texts go in through "%s" because these functions take printf formats, and a percent sign
  // in a message must stay as it is.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", headline.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // The loop after this handles the events still waiting, so the dialog leaves the screen even if
  // no main loop follows.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

// Runs the application from start to finish and returns the process's exit code: 1 without a
// display, after a failed start or after a restart that did not work, otherwise the code the exit
// was asked for with. The definition lives in this frame, and the platform and the scheme handler
// both refer to it.
int run_app(AppDefinition definition) {
  // Decided before GTK and WebKit start: WebKit reads this variable as its
  // processes start, and sets GPU compositing up in none of them. No thread
  // runs yet, so the environment may still change.
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  const bool gpu = gpu_drawing_available(
      software ? std::optional<std::string_view>(software) : std::nullopt, "/dev/dri");
  // FALSE leaves a value the user has already set as it is.
  if (!gpu) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  // The checking form returns on failure, where `gtk_init` would end the process before the
  // message below could be printed.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "perlune: cannot open the display; set DISPLAY to an X server\n");
    return 1;
  }
  g_set_prgname("perlune");
  g_set_application_name(definition.product_name.c_str());

  Runtime runtime(2);
  auto platform = std::make_shared<GtkPlatform>(definition);
  if (!gpu) {
    platform->draw_without_gpu();
    host_log()->debug("no GPU to draw with: pages are drawn on the CPU");
  }
  App app = make_app(platform, Paths{definition.bundle_id}, runtime.io(), definition.version);

  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Counts the custom scheme as a secure origin, as https is, since features such as the
  // microphone are open only to secure pages.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  SchemeContext scheme_context{&definition};
  // Must be in place before the first window loads a page of this scheme.
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_scheme_request_cb, &scheme_context,
                                         nullptr);
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(GtkPlatform::on_init_notifications_cb), platform.get());
  if (definition.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started_cb),
                     platform.get());
  }
  platform->init(app, context);
  // Declared after the platform and so destroyed before it; the bus subscription holds a plain
  // pointer to the platform.
  WakeWatch wake;
  watch_wake(wake, platform.get());

  if (definition.single_instance) {
    // Messages may arrive on another thread, so each is queued for the main one. Those that come
    // before the loop has started wait in its queue.
    definition.single_instance->listen([platform](LaunchMessage message) {
      platform->run_on_main(
          [platform, message = std::move(message)] { platform->second_launch(message); });
    });
  }

  bool setup_failed = false;
  std::string setup_error;
  // Queued so that it runs inside the main loop, where `gtk_main_quit` takes effect if a window
  // cannot be made. The locals captured by reference are still there, because `gtk_main` runs the
  // work below in this same frame.
  platform->run_on_main([&] {
    for (const WindowOptions& options : definition.windows) {
      auto made = platform->make_window(options, false);
      if (!made) {
        setup_failed = true;
        // Kept for after the loop, where it is printed and gives exit code 1; setup and the Ready
        // event are skipped.
        setup_error = "cannot create window " + options.label + ": " + made.error();
        gtk_main_quit();
        return;
      }
    }
    // Runs once all the configured windows exist, and Ready follows only when it has returned.
    if (definition.setup) definition.setup(app);
    platform->fire({RunEvent::Kind::Ready, "", 0});
  });

  gtk_main();

  // Later copies are turned away by the OS from here on.
  definition.single_instance.reset();
  // Stopped before a possible restart, because an exec ends all other threads on the spot.
  runtime.stop();
  if (setup_failed) {
    std::fprintf(stderr, "perlune: start-up failed: %s\n", setup_error.c_str());
    return 1;
  }
  // The single-instance hold was released above, so the fresh process is not turned away as a
  // second launch.
  if (platform->restart_requested()) {
    // The program's path as it was at start: once an update has swapped the
    // bundle, /proc/self/exe names the old, moved-away copy.
    const auto installed = app.paths().executable();
    // Falls back to the running image when the installed path is not known.
    const std::string executable = installed.empty() ? "/proc/self/exe" : installed.string();
    exec_fresh(executable, definition.argv);
    // Without the installed copy, the running image still starts again.
    if (executable != "/proc/self/exe") exec_fresh("/proc/self/exe", definition.argv);
    // Reached only when no start worked, as a successful exec does not return.
    return 1;
  }
  return platform->exit_code();
}

}  // namespace perlune::host::gtk
