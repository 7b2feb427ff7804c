#include "platform/registered_apps.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace tessivar {

namespace {

std::string Text(const char* s) { return s ? s : ""; }

}  // namespace

std::optional<RegisteredApp> GetRegisteredAppFromExtension(const std::string& extension) {
  if (extension.empty() || extension.find('/') != std::string::npos) return std::nullopt;
  std::string sample = "file." + extension;
  gchar* type = g_content_type_guess(sample.c_str(), nullptr, 0, nullptr);
  if (!type) return std::nullopt;
  GAppInfo* app = g_content_type_is_unknown(type) ? nullptr : g_app_info_get_default_for_type(type, FALSE);
  g_free(type);
  if (!app) return std::nullopt;

  std::optional<RegisteredApp> result;
  bool terminal = G_IS_DESKTOP_APP_INFO(app) && g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(app), "Terminal");
  std::string exec = Text(g_app_info_get_commandline(app));
  if (!terminal && exec.size() >= 3) {
    RegisteredApp found;
    found.exec = exec;
    found.name = Text(g_app_info_get_name(app));
    if (G_IS_DESKTOP_APP_INFO(app)) {
      GDesktopAppInfo* desktop = G_DESKTOP_APP_INFO(app);
      found.desktop_file = Text(g_desktop_app_info_get_filename(desktop));
      gchar* icon = g_desktop_app_info_get_string(desktop, "Icon");
      found.icon = Text(icon);
      g_free(icon);
    }
    result = std::move(found);
  }
  g_object_unref(app);
  return result;
}

bool SplitExecLine(const std::string& exec, std::vector<std::string>& argv) {
  argv.clear();
  gint argc = 0;
  gchar** parts = nullptr;
  if (!g_shell_parse_argv(exec.c_str(), &argc, &parts, nullptr)) return false;
  for (gint i = 0; i < argc; ++i) argv.emplace_back(parts[i]);
  g_strfreev(parts);
  return !argv.empty();
}

std::string FindProgramInPath(const std::string& program) {
  gchar* found = g_find_program_in_path(program.c_str());
  std::string path = Text(found);
  g_free(found);
  return path;
}

}  // namespace tessivar
