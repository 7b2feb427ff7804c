// The update check: the parsing of the version document, and the whole check against an HTTP
// server run here on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/update_check.h"
#include "support/local_http_server.h"

namespace tessivar {
namespace {

// The cases fix the matching rules: the search runs from the first product name forward to the
// next <version>, takes the text up to the closing tag exactly as written, and compares it with
// the running version, 1.5. Any difference counts as an update, even an older number, but a text
// of more than 8 characters is refused.
TEST(ParseVersionData, FindsThisProductsVersion) {
  struct Case {
    const char* what;
    std::string body;
    bool update;
    std::string version;
  } cases[] = {
      {"newer", "<products><product name='Tessivar'><version>1.6</version></product></products>", true, "1.6"},
      {"older counts too", "<p>Tessivar</p><version>1.4</version>", true, "1.4"},
      {"the same", "<p>Tessivar</p><version>1.5</version>", false, ""},
      {"blanks are part of it", "Tessivar <version> 1.5 </version>", true, " 1.5 "},
      {"8 characters fit", "Tessivar<version>1.6.0.12</version>", true, "1.6.0.12"},
      {"9 characters don't", "Tessivar<version>1.6.0.123</version>", false, ""},
      {"empty is different", "Tessivar<version></version>", true, ""},
      {"only the first four of the closing tag", "Tessivar<version>2.0</verX", true, "2.0"},
      {"no closing tag", "Tessivar<version>2.0", false, ""},
      {"version before the name only", "<version>1.6</version><name>Tessivar</name>", false, ""},
      {"no product name", "<product>Other</product><version>1.6</version>", false, ""},
      {"the name as written", "tessivar<version>1.6</version>", false, ""},
      {"first version after the first name", "Other<version>9.9</version>Tessivar x Tessivar<version>1.7</version>"
                                             "<version>1.8</version>",
       true, "1.7"},
      {"the text ends at a zero byte", std::string("Tess\0ivar<version>1.6</version>", 31), false, ""},
      {"nothing", "", false, ""},
  };
  for (const auto& c : cases) {
    // Starts with old text so that a parse that finds nothing must clear it, not just leave it
    // alone.
    std::string version = "stale";
    // The returned bool decides, not the text: an empty <version> is an update with an empty
    // version, the same text a failed parse leaves.
    EXPECT_EQ(ParseVersionData(c.body, version), c.update) << c.what;
    EXPECT_EQ(version, c.version) << c.what;
  }
  EXPECT_EQ(UpdateAnnouncement("1.6"), "New Version 1.6 is Available, Download Now");
}

// The timeouts bound a check whose server doesn't answer, so it fails within seconds.
UpdateCheckSettings Settings(const LocalHttpServer& server) {
  UpdateCheckSettings s;
  s.server_url = server.url();
  s.connect_timeout_ms = 5000;
  s.total_timeout_ms = 5000;
  return s;
}

// The name must come before the version, since the parser ignores a version that precedes it. The
// version goes in unchanged, blanks included.
std::string Document(const std::string& version) {
  return "<?xml version='1.0'?><products><product><name>Tessivar</name><version>" + version +
         "</version></product></products>";
}

// The announcement UpdateCheckThread makes, or empty when it stays silent.
std::string Announcement(const UpdateCheckSettings& settings) {
  std::string text;
  int calls = 0;
  // Called like an ordinary function, without a thread of its own; the helper relies on the
  // callback having run by the time this returns.
  UpdateCheckThread(settings, [&](const std::string& announced) {
    text = announced;
    ++calls;
  });
  EXPECT_LE(calls, 1);
  return text;
}

TEST(UpdateCheck, AnnouncesANewerOrOlderVersion) {
  LocalHttpServer newer(LocalHttpServer::Reply("200 OK", Document("1.6")));
  EXPECT_EQ(Announcement(Settings(newer)), "New Version 1.6 is Available, Download Now");
  std::string request = newer.request();
  // rfind with position 0 can match only at the very start, so this checks a prefix.
  EXPECT_EQ(request.rfind("GET /product_versions.xml HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("User-Agent: Software Verion Checker\r\n"), std::string::npos);
  EXPECT_NE(request.find("Cache-Control: no-cache\r\n"), std::string::npos) << "no cached copy";

  LocalHttpServer older(LocalHttpServer::Reply("200 OK", Document("1.4")));
  std::string version;
  UpdateCheckSettings slash = Settings(older);
  // An address that already ends in a slash must work as well.
  slash.server_url += "/";
  EXPECT_TRUE(CheckForUpdates(version, slash));
  EXPECT_EQ(version, "1.4");

  LocalHttpServer blanks(LocalHttpServer::Reply("200 OK", Document(" 1.5 ")));
  // Of the two blanks on each side, one comes from the sentence and one from the document.
  EXPECT_EQ(Announcement(Settings(blanks)), "New Version  1.5  is Available, Download Now");
}

TEST(UpdateCheck, StaysSilentWhenThereIsNothingToAnnounce) {
  struct Case {
    const char* what;
    std::string reply;
  } cases[] = {
      {"the same version", LocalHttpServer::Reply("200 OK", Document("1.5"))},
      {"an error page", LocalHttpServer::Reply("500 Internal Server Error", "<html><body>Server error</body></html>")},
      {"not found", LocalHttpServer::Reply("404 Not Found", "")},
      {"no product name", LocalHttpServer::Reply("200 OK", "<products><version>1.6</version></products>")},
      {"version before the name", LocalHttpServer::Reply("200 OK", "<version>1.6</version> Tessivar")},
      {"9 characters", LocalHttpServer::Reply("200 OK", Document("1.6.0.123"))},
      {"not HTTP at all", "garbage\r\n\r\n"},
  };
  for (const auto& c : cases) {
    LocalHttpServer server(c.reply);
    // The helper returns the same empty string for a matching version and for a broken reply; in
    // both cases the callback must not be called.
    EXPECT_EQ(Announcement(Settings(server)), "") << c.what;
  }
}

TEST(UpdateCheck, ReadsAtMost99999BytesOfTheBody) {
  // The entry comes first and the padding takes the body past the limit, so the part that is read
  // still holds everything needed.
  std::string early = Document("1.6") + std::string(150000, ' ');
  LocalHttpServer server(LocalHttpServer::Reply("200 OK", early));
  std::string data;
  size_t length = GetVersionDataFromServer(Settings(server), data);
  EXPECT_GT(length, 0u);
  EXPECT_LE(length, 99999u);
  EXPECT_EQ(length, data.size());
  EXPECT_EQ(data.substr(0, 40), early.substr(0, 40));
  EXPECT_EQ(Announcement(Settings(server)), "New Version 1.6 is Available, Download Now")
      << "the search works on what was read";

  // The entry starts after 120000 blanks, beyond the 99999 bytes that are read, so neither the
  // name nor the version is seen.
  std::string late = std::string(120000, ' ') + Document("1.6");
  LocalHttpServer beyond(LocalHttpServer::Reply("200 OK", late));
  EXPECT_EQ(Announcement(Settings(beyond)), "") << "the entry lies past what is read";
}

TEST(UpdateCheck, NoServerOrOneThatNeverAnswersEndsSilently) {
  int port = 0;
  {
    // This server lives only long enough to yield a port number. Once it is gone nothing listens
    // there, and a connection is refused.
    LocalHttpServer gone(LocalHttpServer::Reply("200 OK", Document("1.6")));
    port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  UpdateCheckSettings refused;
  refused.server_url = "http://127.0.0.1:" + std::to_string(port);
  // The call must report a length of 0 whatever the string held before.
  std::string data = "stale";
  EXPECT_EQ(GetVersionDataFromServer(refused, data), 0u);
  EXPECT_EQ(Announcement(refused), "");

  // This server takes the request but sends no reply, so only the total timeout can end the check.
  // It is lowered to 1000 ms to keep the test short.
  LocalHttpServer silent("", true);
  UpdateCheckSettings settings = Settings(silent);
  settings.total_timeout_ms = 1000;
  EXPECT_EQ(Announcement(settings), "");
  EXPECT_NE(silent.request().find("GET /product_versions.xml"), std::string::npos) << "the request did arrive";

  UpdateCheckSettings not_http;
  not_http.server_url = "file:///etc";
  EXPECT_EQ(GetVersionDataFromServer(not_http, data), 0u) << "only http and https are spoken";
}

TEST(UpdateCheck, RunsOnAThreadOfItsOwn) {
  LocalHttpServer server(LocalHttpServer::Reply("200 OK", Document("2.0")));
  std::mutex mutex;
  std::condition_variable done;
  std::string text;
  ASSERT_TRUE(StartUpdateCheck(Settings(server), [&](const std::string& announced) {
    // The callback runs on the other thread, so text is written under the mutex that the waiting
    // side holds when it looks at it.
    std::lock_guard lock(mutex);
    text = announced;
    done.notify_all();
  }));
  std::unique_lock lock(mutex);
  // The condition is tested before the first wait, so an announcement made earlier isn't missed.
  // The 60 seconds only turn a missing one into a failure instead of a hang.
  done.wait_for(lock, std::chrono::seconds(60), [&] { return !text.empty(); });
  EXPECT_EQ(text, "New Version 2.0 is Available, Download Now");
}

}  // namespace
}  // namespace tessivar
