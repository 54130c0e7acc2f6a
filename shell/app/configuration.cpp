#include "shell/app/configuration.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "desktop/config/app_config.hpp"
#include "desktop/config/build_settings.hpp"
#include "desktop/config/embedded_assets.hpp"

namespace perlune::app {

Result<Configuration> materialise(const std::string& api_base_url) {
  Configuration c;
  const config::WindowDefinition def = config::main_window();
  if (def.label.empty() || def.inner_size.width <= 0 || def.inner_size.height <= 0)
    return fail("the main window definition is incomplete");
  if (build::kDevServer) {
    c.dev_server_url = "http://localhost:";
    c.dev_server_url += std::to_string(config::kDevServerPort);
  } else {
    std::string entry_path = "/";
    entry_path += def.entry;
    const assets::Asset* entry = assets::resolve(entry_path);
    if (entry == nullptr || entry->path != def.entry)
      return fail("the build embedded no UI document (" + def.entry + ")");
  }
  host::WindowOptions main;
  main.label = def.label;
  main.title = def.title;
  // The document is served at the root so the page's routes start clean.
  main.url.push_back('/');
  main.width = def.inner_size.width;
  main.height = def.inner_size.height;
  if (def.min_size) main.min_size = std::make_pair(def.min_size->width, def.min_size->height);
  main.resizable = def.resizable;
  main.minimisable = def.minimisable;
  main.maximisable = def.maximisable;
  main.always_on_top = def.always_on_top;
  main.focus = def.focused;
  main.visible = def.visible;
  c.windows.push_back(std::move(main));
  c.content_security_policy = config::content_security_policy(api_base_url);
  return c;
}

Result<Configuration> on_large_stack(const std::function<Result<Configuration>()>& work) {
  struct Job {
    const std::function<Result<Configuration>()>* work;
    std::optional<Result<Configuration>> result;
  } job{&work, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (int err = pthread_attr_setstacksize(&attr, kConfigStackBytes); err != 0) {
    pthread_attr_destroy(&attr);
    return fail(std::string("cannot size the configuration thread: ") + std::strerror(err));
  }
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->result.emplace((*j->work)());
        } catch (const std::exception& e) {
          j->result.emplace(fail(e.what()));
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0)
    return fail(std::string("cannot start the configuration thread: ") + std::strerror(err));
  pthread_join(thread, nullptr);
  if (!job.result) return fail("the configuration thread ended without a result");
  return std::move(*job.result);
}

}  // namespace perlune::app
