// View, Run and Delete on streams held in memory, with the desktop's registrations read from a
// test XDG data folder (a MIME glob list, .desktop files, a mimeapps.list). Nothing is ever
// started: a recording launcher stands in for the desktop.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "actions/delete_stream.h"
#include "actions/run_stream.h"
#include "actions/viewer.h"
#include "stream_actions_fakes.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

namespace fs = std::filesystem;

// GIO reads the XDG folders once per process, so they are set before any test runs.
class XdgDesktop : public ::testing::Environment {
 public:
  // Filled in by SetUp and still empty during static initialization, so the test tables read it
  // inside the test bodies.
  static std::string viewer;  // the program the test registrations name; never run

  // Writes every file first and sets the variables last, so whatever looks the folders up through
  // them finds them complete.
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    const std::string& d = dir_->path();
    fs::create_directories(d + "/data/mime");
    fs::create_directories(d + "/data/applications");
    // Stays empty: XDG_DATA_HOME points to its parent, which keeps the user's own registrations
    // out of the tests.
    fs::create_directories(d + "/home/applications");
    fs::create_directories(d + "/config");
    // The blank in the file name makes the quotes in the Exec lines matter.
    viewer = d + "/bin/test viewer";
    fs::create_directories(d + "/bin");
    // Stand-ins for programs that run what they are given; never run either.
    for (const std::string& program : {viewer, d + "/bin/java", d + "/bin/python3"}) {
      WriteFile(program, "#!/bin/false\n");
      // GIO passes over a desktop entry whose program it can't find as an executable file, so
      // these have to exist and carry the execute bit.
      fs::permissions(program, fs::perms::owner_all);
    }

    // Each line holds a weight, a MIME type and a pattern. The type for *.tvnone gets no desktop
    // entry below, which makes it the case of a known type without an application.
    WriteFile(d + "/data/mime/globs2",
              "50:application/x-tessivar-view:*.tvview\n"
              "50:application/x-tessivar-plain:*.tvplain\n"
              "50:application/x-tessivar-term:*.tvterm\n"
              "50:application/x-tessivar-bad:*.tvbad\n"
              "50:application/x-tessivar-none:*.tvnone\n"
              "50:application/x-java-archive:*.jar\n"
              "50:application/x-tessivar-script:*.tvscript\n"
              "50:application/x-tessivar-env:*.tvenv\n"
              "50:application/vnd.openxmlformats-officedocument.wordprocessingml.document:*.docx\n");
    // Writes one desktop entry. exec goes in as given, so that each entry can try another form of
    // command line; extra holds whole lines, each with its own line end.
    auto desktop = [&](const std::string& id, const std::string& exec, const std::string& type, const std::string& extra) {
      WriteFile(d + "/data/applications/" + id,
                "[Desktop Entry]\nType=Application\nName=Test " + id + "\nIcon=test-icon\nExec=" + exec +
                    "\nMimeType=" + type + ";\n" + extra);
    };
    std::string quoted = "\"" + viewer + "\"";
    // The file code stands inside quotes here, and the path put in its place must still come out
    // as one argument.
    desktop("tessivar-view.desktop", quoted + " --view \"%f\"", "application/x-tessivar-view", "");
    // Without a file code the path has to be added at the end.
    desktop("tessivar-plain.desktop", quoted + " --plain", "application/x-tessivar-plain", "");
    desktop("tessivar-term.desktop", quoted + " %f", "application/x-tessivar-term", "Terminal=true\n");
    // %z is not a field code, so no command can be built from this entry.
    desktop("tessivar-bad.desktop", quoted + " %z", "application/x-tessivar-bad", "");
    desktop("tessivar-java.desktop", "\"" + d + "/bin/java\" -jar %f", "application/x-java-archive", "");
    desktop("tessivar-script.desktop", "\"" + d + "/bin/python3\" %f", "application/x-tessivar-script", "");
    // The command starts with env and an assignment that ends in ".desktop". The entry must still
    // be found and count as a plain viewer.
    desktop("tessivar-env.desktop", "env HINT=x.desktop " + quoted + " %f", "application/x-tessivar-env", "");
    desktop("tessivar-office.desktop", quoted + " --office %f",
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "");
    // Every entry is made the default for its type, the terminal one too, so that its refusal
    // comes from Terminal=true and not from a missing default.
    WriteFile(d + "/config/mimeapps.list",
              "[Default Applications]\n"
              "application/x-tessivar-view=tessivar-view.desktop\n"
              "application/x-tessivar-plain=tessivar-plain.desktop\n"
              "application/x-tessivar-term=tessivar-term.desktop\n"
              "application/x-tessivar-bad=tessivar-bad.desktop\n"
              "application/x-java-archive=tessivar-java.desktop\n"
              "application/x-tessivar-script=tessivar-script.desktop\n"
              "application/x-tessivar-env=tessivar-env.desktop\n"
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document=tessivar-office.desktop\n");
    // ScopedEnv keeps only the pointer to the name, so the name must outlive it, as these literals
    // do.
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", d + "/home"));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_DATA_DIRS", d + "/data"));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", d + "/config"));
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_DIRS", d + "/config"));
    // GIO also looks for association lists named after the current desktop, which would make the
    // results depend on the session the tests run in.
    env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CURRENT_DESKTOP", std::nullopt));
  }
  void TearDown() override {
    // The variables are restored before the folder they point into is given up.
    env_.clear();
    dir_.reset();
  }

 private:
  // A pointer, so that the folder is made in SetUp and not while this object is constructed during
  // static initialization.
  std::unique_ptr<TempDir> dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};
std::string XdgDesktop::viewer;
// Registered while statics are initialized, and so before the tests start. GoogleTest takes
// ownership of the object; the variable is there only to make the call happen.
[[maybe_unused]] ::testing::Environment* const kXdgDesktop = ::testing::AddGlobalTestEnvironment(new XdgDesktop);

// The two paths differ, so a test can tell which option was used, and each holds a blank, so a
// command split at blanks would be noticed.
GeneralOptions Options(bool use_default_app = false) {
  GeneralOptions o;
  o.ExecutableStream_AppPath = "/usr/bin/hex viewer";
  o.NonExecutableStream_AppPath = "/usr/bin/text viewer";
  o.UseDefaultApp = use_default_app;
  return o;
}

TEST(RegisteredApps, FromTheDesktopsMimeDatabaseAndDefaults) {
  auto view = GetRegisteredAppFromExtension("tvview");
  ASSERT_TRUE(view) << "the test XDG folders were not read";
  // The command is kept raw, with its quotes and field code. ExpandRegisteredCommand turns it into
  // arguments later.
  EXPECT_EQ(view->exec, "\"" + XdgDesktop::viewer + "\" --view \"%f\"");
  EXPECT_EQ(view->icon, "test-icon");
  EXPECT_EQ(view->name, "Test tessivar-view.desktop");
  EXPECT_EQ(fs::path(view->desktop_file).filename(), "tessivar-view.desktop");
  EXPECT_FALSE(GetRegisteredAppFromExtension("tvnone")) << "a type without an application";
  EXPECT_FALSE(GetRegisteredAppFromExtension("tvterm")) << "a terminal program can't show a window here";
  EXPECT_FALSE(GetRegisteredAppFromExtension("no-such-extension"));
  EXPECT_FALSE(GetRegisteredAppFromExtension(""));
}

// The viewer rules depend on this flag: a registered application that runs what it opens is not
// used, and the stream is shown as data instead. The tvenv entry begins with env but ends in the
// plain viewer, so it must not be flagged.
TEST(RegisteredApps, KnowsWhichApplicationsRunWhatTheyOpen) {
  struct Case {
    const char* extension;
    bool runs;
  } cases[] = {{"tvview", false}, {"docx", false}, {"tvenv", false}, {"jar", true}, {"tvscript", true}};
  for (const auto& c : cases) {
    auto app = GetRegisteredAppFromExtension(c.extension);
    ASSERT_TRUE(app) << c.extension;
    EXPECT_EQ(app->runs_content, c.runs) << c.extension << ": " << app->exec;
  }
}

// The order is: an executable type, then the option to use the default viewer, then the
// application registered for the first extension, then the text viewer. The first case meets the
// conditions of the first three at once, so only the order makes kExecutable win. An application
// that runs its file gives way to the hex viewer.
TEST(ViewerRules, TheFirstRuleThatAppliesWins) {
  // The blank must not split the path. The name ends in ".tvview", yet the case without an
  // extension list gets the fallback: the lookup goes by the list and not by the copy's name.
  const std::string copy = "/tmp/Tessivar_Temp-0/12_my data.tvview";
  struct Case {
    const char* what;
    std::string type, extensions;
    bool use_default;
    ViewerRule rule;
    std::vector<std::string> argv;
  } cases[] = {
      {"executable, whatever else", "Executable (EXE)", "tvview", true, ViewerRule::kExecutable,
       {"/usr/bin/hex viewer", copy}},
      {"executable in any letter case", "some EXECUTABLE thing", "", false, ViewerRule::kExecutable,
       {"/usr/bin/hex viewer", copy}},
      {"always the default viewer", "Document (PDF)", "tvview", true, ViewerRule::kAlwaysDefault,
       {"/usr/bin/text viewer", copy}},
      {"registered, the path inside quotes stays one argument", "Test", "tvview;pdf", false, ViewerRule::kRegistered,
       {XdgDesktop::viewer, "--view", copy}},
      {"registered without a file code: the path goes last", "Test", "tvplain;", false, ViewerRule::kRegistered,
       {XdgDesktop::viewer, "--plain", copy}},
      {"only the first extension counts", "Test", "pdf-not-known;tvview", false, ViewerRule::kFallback,
       {"/usr/bin/text viewer", copy}},
      {"no extension list", "Unknown", "", false, ViewerRule::kFallback, {"/usr/bin/text viewer", copy}},
      {"nothing registered", "Test", "tvnone", false, ViewerRule::kFallback, {"/usr/bin/text viewer", copy}},
      {"an application that runs it: shown as data", "Test", "jar", false, ViewerRule::kShownAsData,
       {"/usr/bin/hex viewer", copy}},
      {"a script runner", "Test", "tvscript", false, ViewerRule::kShownAsData, {"/usr/bin/hex viewer", copy}},
  };
  for (const auto& c : cases) {
    auto command = ChooseViewerCommand(c.type, c.extensions, copy, Options(c.use_default));
    ASSERT_TRUE(command) << c.what;
    EXPECT_EQ(command->rule, c.rule) << c.what;
    EXPECT_EQ(command->argv, c.argv) << c.what;
  }
  // A registration that can't be expanded gives no command at all; it doesn't drop to the fallback
  // viewer.
  EXPECT_FALSE(ChooseViewerCommand("Test", "tvbad", copy, Options())) << "an unknown field code: no launch";
}

TEST(ViewerRules, FieldCodes) {
  // exec stays empty here because the loop fills it in for each case.
  RegisteredApp app{"", "My Viewer", "my-icon", "/usr/share/applications/v.desktop", "", false};
  // With a blank, both kinds of quotes and $( in it, the path survives only if the command is
  // split first and the path is put in afterwards, without being read as quoting.
  const std::string path = "/t/1_a b'c\"$(x).txt";
  // No argv means the whole command is refused: a lone % at the end, an unknown code, an unclosed
  // quote or nothing but blanks.
  struct Case {
    std::string exec;
    std::optional<std::vector<std::string>> argv;
  } cases[] = {
      {"viewer %U", std::vector<std::string>{"viewer", path}},
      {"viewer %F", std::vector<std::string>{"viewer", path}},
      {"viewer --file=%u", std::vector<std::string>{"viewer", "--file=" + path}},
      {"viewer %i %c %k %f", std::vector<std::string>{"viewer", "--icon", "my-icon", "My Viewer",
                                                      "/usr/share/applications/v.desktop", path}},
      {"viewer 100%% %f", std::vector<std::string>{"viewer", "100%", path}},
      {"viewer %d %D %n %N %v %m %f", std::vector<std::string>{"viewer", path}},
      {"'quoted viewer' -x", std::vector<std::string>{"quoted viewer", "-x", path}},
      {"viewer %", std::nullopt},
      {"viewer %q", std::nullopt},
      {"viewer \"unclosed", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    app.exec = c.exec;
    // Codes such as %d and %v disappear without leaving an empty argument. A command without a
    // file code gets the path last, so "'quoted viewer' -x" becomes three arguments.
    EXPECT_EQ(ExpandRegisteredCommand(app, path), c.argv) << c.exec;
  }
  // %i stands for two arguments, --icon and the icon's name, or for none when there is no icon.
  RegisteredApp iconless{"viewer %i %f", "", "", "", "", false};
  EXPECT_EQ(ExpandRegisteredCommand(iconless, path), (std::vector<std::string>{"viewer", path}));
}

// dir must stay first, as tmpdir and folder use its path. A test that launches a viewer has to
// call WaitForSpawns before it ends: the spawn comes from another thread and uses the launcher,
// which goes away with the fixture.
class StreamActions : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv tmpdir{"TMPDIR", dir.path()};
  std::string folder = dir.path() + "/Tessivar_Temp-" + std::to_string(geteuid());
  MemoryStreamSource source;
  RecordingLauncher launcher;

  // Puts the stream into the source and gives the request its true size. The address points to the
  // fixture's source, so a request is good only as long as the fixture lives.
  ViewRequest Request(const std::string& name, const std::string& content, const std::string& type) {
    return {source.Add("/mnt/x/f.txt", name, content), static_cast<int64_t>(content.size()), type};
  }
};

TEST_F(StreamActions, ViewCopiesUnderTheTypesNameAndLaunchesOffThread) {
  // The lookup given here knows no application, so the registrations stay out of it and the
  // fallback rule picks the text viewer.
  ActionResult r = ViewStream(Request("data", "%PDF-1.4", "Document (PDF)"), Options(), launcher,
                              [](const std::string&) { return std::nullopt; });
  ASSERT_TRUE(r.done());
  EXPECT_EQ(fs::path(r.path).parent_path(), folder);
  std::string name = fs::path(r.path).filename();
  // "_stream.pdf" has 11 characters. The number before it is drawn anew for each copy, so the name
  // is checked in two parts.
  EXPECT_TRUE(name.size() > 11 && name.substr(name.size() - 11) == "_stream.pdf") << name;
  int number = std::stoi(name.substr(0, name.find('_')));
  EXPECT_GE(number, 0);
  EXPECT_LE(number, 2147);
  // The copy is complete when ViewStream returns, although the viewer is started on another
  // thread.
  EXPECT_EQ(ReadFile(r.path), "%PDF-1.4");
  auto spawned = launcher.WaitForSpawns(1);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0], (std::vector<std::string>{"/usr/bin/text viewer", r.path}));
}

// A JAR whose first zip header has flags 6 is typed "Document (Office New)" and takes the
// extension of its name, x.jar: View names the copy by its type and never reaches java.
TEST_F(StreamActions, ViewNeverHandsAStreamToAnApplicationThatRunsIt) {
  // The length 8 is given because the header holds zero bytes, at which a plain literal would end.
  // The text after it has none.
  std::string jar = std::string("PK\x03\x04\x14\x00\x06\x00", 8) + "META-INF/MANIFEST.MF";
  ActionResult r = ViewStream(Request("x.jar", jar, "Document (Office New)"), Options(), launcher);
  ASSERT_TRUE(r.done());
  std::string name = fs::path(r.path).filename();
  EXPECT_EQ(name.substr(name.find('_')), "_stream.docx");
  // No lookup is passed, so the test registrations answer: .docx leads to the viewer with
  // --office, while .jar would have led to java.
  EXPECT_EQ(r.argv, (std::vector<std::string>{XdgDesktop::viewer, "--office", r.path}));
  launcher.WaitForSpawns(1);

  // Whatever the type's own registration is, one that runs its file is passed over for a viewer.
  RegisteredAppLookup runner = [](const std::string&) {
    return std::optional<RegisteredApp>(RegisteredApp{"java -jar %f", "Java", "", "", "application/x-java-archive", true});
  };
  r = ViewStream(Request("y.jar", jar, "Archive File (ZIP)"), Options(), launcher, runner);
  ASSERT_TRUE(r.done());
  EXPECT_EQ(r.argv, (std::vector<std::string>{"/usr/bin/hex viewer", r.path}));
  RegisteredAppLookup script = [](const std::string&) {
    return std::optional<RegisteredApp>(RegisteredApp{"python3 %f", "Python", "", "", "text/x-python", true});
  };
  r = ViewStream(Request("z.txt", "print(1)", "Text File"), Options(), launcher, script);
  EXPECT_EQ(r.argv, (std::vector<std::string>{"/usr/bin/text viewer", r.path})) << "text goes to the text viewer";
  launcher.WaitForSpawns(3);
}

// A viewer of the options that isn't there (or none set) gives way to the desktop's viewer for
// the type; when that fails too, the failure names the copy, each program and the system's reason.
TEST_F(StreamActions, AMissingViewerFallsBackToTheDesktopsAndFailureSaysWhy) {
  // Gives a viewer for "bin" and, for everything else, an application that runs what it opens.
  // "hexview" can come back only if the second kind is passed over and the extension for raw bytes
  // is asked for.
  RegisteredAppLookup desktop = [](const std::string& extension) {
    if (extension == "bin") return std::optional<RegisteredApp>(RegisteredApp{"hexview %f", "Hex", "", "", "application/octet-stream", false});
    return std::optional<RegisteredApp>(RegisteredApp{"wine %f", "Wine", "", "", "application/x-ms-dos-executable", true});
  };
  auto fallback = DesktopViewerCommand("Executable (EXE)", "/tmp/copy.exe", desktop);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, (std::vector<std::string>{"hexview", "/tmp/copy.exe"})) << "raw bytes, never the type's runner";

  // Made by hand, so that launching is tested apart from choosing the command.
  ViewerCommand configured{ViewerRule::kExecutable, {"/usr/bin/ghex", "/tmp/copy.exe"}};
  launcher.missing = {"/usr/bin/ghex"};
  EXPECT_TRUE(LaunchViewer(configured, fallback, "/tmp/copy.exe", launcher).done());
  // The recording launcher notes a spawn even when it refuses it, so the missing program is the
  // first entry and the fallback the second.
  EXPECT_EQ(launcher.WaitForSpawns(2).back(), *fallback);

  ViewerCommand unset{ViewerRule::kFallback, {"", "/tmp/copy.exe"}};
  EXPECT_TRUE(LaunchViewer(unset, fallback, "/tmp/copy.exe", launcher).done());
  EXPECT_EQ(launcher.WaitForSpawns(3).size(), 3u) << "an empty option goes to the desktop's viewer at once";

  launcher.missing = {"/usr/bin/ghex", "hexview"};
  ActionResult failed = LaunchViewer(configured, fallback, "/tmp/copy.exe", launcher);
  EXPECT_EQ(failed.status, ActionResult::kFailed);
  // The reasons in brackets are the texts the launcher passed back through why, one for each
  // program in the order they were tried.
  EXPECT_EQ(failed.Shown(), "The stream's copy /tmp/copy.exe could not be opened: /usr/bin/ghex (No such file or "
                            "directory); then hexview (No such file or directory)");
  failed = LaunchViewer(configured, std::nullopt, "/tmp/copy.exe", launcher);
  EXPECT_NE(failed.Shown().find("the desktop has no application to show it"), std::string::npos) << failed.Shown();
}

TEST_F(StreamActions, ViewOfAnExecutableOpensItForReadingOnly) {
  ActionResult r = ViewStream(Request("\x05payload", "MZ...", "Executable (EXE)"), Options(), launcher);
  ASSERT_TRUE(r.done());
  // Only the part from the first underscore on is fixed. Nothing of the stream's own name, which
  // starts with a control byte, may appear in it.
  EXPECT_EQ(fs::path(r.path).filename().string().substr(fs::path(r.path).filename().string().find('_')),
            "_stream.exe");
  EXPECT_EQ(r.argv, (std::vector<std::string>{"/usr/bin/hex viewer", r.path})) << "the copy is an argument, never the program";
  struct stat st {};
  ASSERT_EQ(stat(r.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "the copy carries no execute bit";
  launcher.WaitForSpawns(1);
  EXPECT_TRUE(launcher.opened().empty()) << "nothing goes to the desktop's default action";
}

TEST_F(StreamActions, ViewOfAnEmptyStreamDoesNothing) {
  ActionResult r = ViewStream(Request("empty", "", "Unknown"), Options(), launcher);
  // kStopped with an empty message is not a failure: there was nothing to view and there is
  // nothing to tell the user.
  EXPECT_EQ(r.status, ActionResult::kStopped);
  EXPECT_TRUE(r.message.empty());
  EXPECT_FALSE(fs::exists(folder)) << "not even the folder is made";
  EXPECT_EQ(launcher.spawn_count(), 0u);
}

TEST_F(StreamActions, ViewThatCantCopyShowsItsMessage) {
  ViewRequest request = Request("s", "x", "Unknown");
  // Changed after the stream was added: the size still says 1 byte, so the request isn't taken for
  // an empty stream, and it is the copying that fails.
  request.address.name = "gone";
  ActionResult r = ViewStream(request, Options(), launcher);
  EXPECT_EQ(r.status, ActionResult::kFailed);
  EXPECT_EQ(r.message, kMsgViewCopyFailed);
  EXPECT_EQ(launcher.spawn_count(), 0u);
}

TEST_F(StreamActions, RunCopiesUnderTheListedNameAndUsesTheDesktop) {
  auto address = source.Add("/mnt/x/f.txt", "../evil.exe", "MZ");
  ActionResult r = RunStreamCopy(address, "../evil.exe", launcher);
  ASSERT_TRUE(r.done());
  EXPECT_EQ(fs::path(r.path).parent_path(), folder);
  std::string name = fs::path(r.path).filename();
  // Unlike View, Run keeps the listed name with its extension; only the slash is replaced, so the
  // copy stays in the folder.
  EXPECT_EQ(name.substr(name.find('_')), "_.._evil.exe");
  // Run hands the copy to the desktop through OpenWithDesktop, and the check below makes sure that
  // no program is spawned directly.
  EXPECT_EQ(launcher.opened(), std::vector<std::string>{r.path});
  EXPECT_EQ(launcher.spawn_count(), 0u);

  launcher.open_result = false;
  ActionResult refused = RunStreamCopy(address, "evil.exe", launcher);
  EXPECT_EQ(refused.status, ActionResult::kFailed);
  EXPECT_EQ(refused.message, kMsgRunLaunchFailed);
  EXPECT_TRUE(fs::exists(refused.path)) << "the copy stays";

  // A new launcher, because the first has already recorded two opens, the refused one included.
  RecordingLauncher untouched;
  ActionResult gone = RunStreamCopy(StreamAddress{&source, "/mnt/x/f.txt", "gone"}, "gone", untouched);
  EXPECT_EQ(gone.message, kMsgRunCopyFailed);
  EXPECT_TRUE(untouched.opened().empty()) << "nothing is executed";

  EXPECT_TRUE(RunNeedsWarning(GeneralOptions{}));
  GeneralOptions quiet;
  quiet.ShowWarning = false;
  EXPECT_FALSE(RunNeedsWarning(quiet));
  EXPECT_EQ(std::string(kMsgRunWarning),
            "The executable you are trying to launch may be malicious and can cause undesired effect on your "
            "system. \n\nAre you sure want to continue?");
}

TEST_F(StreamActions, DeleteGoesThroughTheSourceAndReportsFailure) {
  auto victim = source.Add("/mnt/x/f.txt", "victim", "v");
  source.Add("/mnt/x/f.txt", "other", "o");
  EXPECT_TRUE(DeleteListedStream(victim).done());
  EXPECT_EQ(source.deleted, (std::vector<std::pair<std::string, std::string>>{{"/mnt/x/f.txt", "victim"}}));
  EXPECT_EQ(source.streams.size(), 1u);
  // The stream is gone by now, so the fake source reports ENOENT. The message stays the fixed
  // sentence, and detail must not be empty.
  ActionResult again = DeleteListedStream(victim);
  EXPECT_EQ(again.status, ActionResult::kFailed);
  EXPECT_EQ(again.message, "Failed to delete the selected stream file/folder.");
  EXPECT_FALSE(again.detail.empty());
}

TEST(DefaultViewer, AViewerThatOpensFilesFoundInPath) {
  TempDir dir;
  for (const char* program : {"gedit", "ghex", "xdg-open"}) {
    WriteFile(dir.path() + "/" + program, "#!/bin/false\n");
    // A search through PATH takes only files that may be executed.
    fs::permissions(dir.path() + "/" + program, fs::perms::owner_all);
  }
  // PATH names this folder alone, so editors installed on the machine can't decide the result.
  ScopedEnv path("PATH", dir.path());
  EXPECT_EQ(DefaultViewerAppPath(true), dir.path() + "/ghex") << "a hex editor for executables";
  EXPECT_EQ(DefaultViewerAppPath(false), dir.path() + "/gedit");
  fs::remove(dir.path() + "/ghex");
  EXPECT_EQ(DefaultViewerAppPath(true), dir.path() + "/gedit") << "an editor, never a program that runs files";
  fs::remove(dir.path() + "/gedit");
  // xdg-open is still in PATH here. It passes a file to whatever application is registered for it,
  // which may be one that runs the file, so it must not be picked even when no editor is left.
  EXPECT_NE(DefaultViewerAppPath(true), dir.path() + "/xdg-open");
  EXPECT_EQ(DefaultViewerAppPath(false), "") << "none here: the desktop's viewer for the type";
}

}  // namespace
}  // namespace tessivar::test
