// The baseline: one GTK window with one web view showing the UI build from a
// folder on the same perlune:// scheme, and nothing else. Accepts WebDriver
// automation (--automation) like perlune does, so both are measured alike.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

// The folder that is served: the last argument other than --automation. main sets it before the
// scheme is registered; serve_cb only reads it.
std::string g_root;
// The single view, set by main before gtk_main runs, so create_view_cb can hand it out.
WebKitWebView* g_view = nullptr;

void serve_cb(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* file = g_build_filename(g_root.c_str(), path.c_str(), nullptr);
  if (!g_file_test(file, G_FILE_TEST_IS_REGULAR)) {
    g_free(file);
    file = g_build_filename(g_root.c_str(), "index.html", nullptr);
  }
  gchar* data = nullptr;
  gsize size = 0;
  g_file_get_contents(file, &data, &size, nullptr);
  // Chosen from the file actually served, not from the requested path: a missing /app.js falls
  // back to index.html and goes out as text/html.
  const char* type = g_str_has_suffix(file, ".js")    ? "text/javascript"
                     : g_str_has_suffix(file, ".css") ? "text/css"
                     : g_str_has_suffix(file, ".svg") ? "image/svg+xml"
                                                      : "text/html";
  // The stream takes over `data` and releases it with g_free. The request keeps its own reference
  // to the stream, so the unref below drops only ours.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
  g_free(file);
}

// Gives automation the view already in the window instead of making a second one, so the driver
// works on the page being measured.
WebKitWebView* create_view_cb(WebKitAutomationSession*, gpointer) { return g_view; }

void automation_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_view_cb), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the GTK options it recognizes out of argv, so the loop below does not mistake them for
  // the folder.
  gtk_init(&argc, &argv);
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else {
      g_root = argv[i];
    }
  }
  if (g_root.empty()) {
    g_printerr("usage: bench_bare_window [--automation] DIST_DIR\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "perlune", serve_cb, nullptr, nullptr);
  // Pages need a secure context before they may ask for the microphone, and a custom scheme is not
  // one by default.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "perlune");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_cb), nullptr);
  }
  // Same engine features as the app: the microphone for voice input.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // The context and the automation flag can only be set while the view is constructed, hence
  // g_object_new with properties.
  g_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                   settings, "is-controlled-by-automation", automation, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A page that closes itself destroys the window, and the window's "destroy" then ends gtk_main.
  g_signal_connect_swapped(g_view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_uri(g_view, "perlune://app/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
