#include "platform/registered_apps.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cctype>

namespace tessivar {

namespace {

std::string Text(const char* s) { return s ? s : ""; }

// Types whose files are programs or install programs, beyond what the desktop marks executable.
constexpr const char* kProgramTypes[] = {
    "application/x-java-archive", "application/java-archive", "application/x-java-jnlp-file",
    "application/x-ms-dos-executable", "application/x-msdownload", "application/x-msdos-program",
    "application/vnd.microsoft.portable-executable", "application/x-msi", "application/x-ms-shortcut",
    "application/x-desktop", "application/x-shellscript", "application/x-executable", "application/x-sharedlib",
    "application/x-deb", "application/vnd.debian.binary-package", "application/x-rpm", "application/x-redhat-package-manager",
    "application/vnd.flatpak", "application/vnd.flatpak.ref", "application/vnd.appimage", "application/x-iso9660-appimage",
    "application/x-ms-application", "application/x-apple-diskimage", "application/vnd.snap",
};

// Programs that run the file they are handed, or hand it on to whatever the desktop runs it with.
constexpr const char* kRunners[] = {"java", "javaw", "wine", "wine64", "mono", "dotnet", "sh", "bash", "dash", "zsh",
                                    "ksh", "csh", "fish", "python", "python2", "python3", "perl", "ruby", "node",
                                    "nodejs", "gjs", "php", "lua", "tclsh", "wish", "pwsh", "gtk-launch", "xdg-open",
                                    "gio", "exo-open", "kioclient", "kioclient5", "dex", "apt", "dpkg", "gdebi",
                                    "gdebi-gtk", "apturl", "qapt-deb-installer", "sudo", "pkexec"};

bool StartsARunner(const std::string& exec) {
  std::vector<std::string> argv;
  if (!SplitExecLine(exec, argv)) return true;  // a command we can't read is not trusted to show
  // "env VAR=value program ...", as snap packages write it: the program is what counts.
  size_t first = 0;
  if (argv[0] == "env" || argv[0] == "/usr/bin/env") {
    first = 1;
    while (first < argv.size() && argv[first].find('=') != std::string::npos) ++first;
    if (first == argv.size()) return true;
  }
  std::string program = argv[first].substr(argv[first].rfind('/') + 1);
  // "python3.11", "wine-stable": the name before a version or flavour.
  std::string stem = program.substr(0, program.find_first_of("-"));
  while (!stem.empty() && (std::isdigit(static_cast<unsigned char>(stem.back())) || stem.back() == '.')) stem.pop_back();
  for (const char* runner : kRunners)
    if (program == runner || stem == runner) return true;
  return false;
}

bool IsProgramType(const char* type) {
  if (g_content_type_can_be_executable(type)) return true;
  for (const char* program : kProgramTypes)
    if (g_content_type_is_a(type, program)) return true;
  return false;
}

}  // namespace

std::optional<RegisteredApp> GetRegisteredAppFromExtension(const std::string& extension) {
  if (extension.empty() || extension.find('/') != std::string::npos) return std::nullopt;
  std::string sample = "file." + extension;
  gchar* type = g_content_type_guess(sample.c_str(), nullptr, 0, nullptr);
  if (!type) return std::nullopt;
  GAppInfo* app = g_content_type_is_unknown(type) ? nullptr : g_app_info_get_default_for_type(type, FALSE);
  std::string mime_type = Text(type);
  bool program_type = app && IsProgramType(type);
  g_free(type);
  if (!app) return std::nullopt;

  std::optional<RegisteredApp> result;
  bool terminal = G_IS_DESKTOP_APP_INFO(app) && g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(app), "Terminal");
  std::string exec = Text(g_app_info_get_commandline(app));
  if (!terminal && exec.size() >= 3) {
    RegisteredApp found;
    found.exec = exec;
    found.mime_type = mime_type;
    found.runs_content = program_type || StartsARunner(exec);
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
