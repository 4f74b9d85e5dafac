// The check the bridge makes before a shell or plugin command runs, over the application's own
// grant: command key x window x page x arguments -> admitted, or the exact refusal text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "shell/grants/access_control.hpp"

namespace corvanta::shell::grants {
namespace {

using nlohmann::json;

constexpr const char* kPage = "app://localhost/index.html";
constexpr const char* kHome = "/home/ada";
// The application folders sit below a root whose name holds glob characters: they must be
// taken literally, so "/srv/a*" never stands for "/srv/abc".
const AppPaths kPaths = AppPaths::under("/srv/a*[x]");

const AccessControl& access() {
  static const AccessControl a = [] {
    auto table = build_grant_table();
    if (!table) throw std::runtime_error(table.error().message());
    return AccessControl(std::move(*table), PathVariables::from(kPaths, kHome), {"app://localhost"});
  }();
  return a;
}

std::string local(const std::string& name) { return (kPaths.local_data / name).string(); }

struct Case {
  std::string key;
  json args = json::object();
  std::string refusal;  // empty: admitted
  std::string window = "main";
  std::string page = kPage;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = access().check(c.key, c.window, c.page, c.args);
    std::string what = c.key + " " + c.args.dump() + " from " + c.window + " at " + c.page;
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.has_value()) << what << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << what << " was admitted";
      EXPECT_EQ(r.error().message(), c.refusal) << what;
    }
  }
}

TEST(AccessCheck, CommandsByWindowAndPage) {
  run({
      {"plugin:window|title"},
      {"plugin:window|internal_toggle_maximize"},
      {"plugin:webview|internal_toggle_devtools"},
      {"plugin:event|listen"},
      {"plugin:store|get"},
      {"plugin:process|restart"},
      {"plugin:updater|download_and_install"},
      {"plugin:fs|read", {{"rid", 3}}},  // a handle command names no path
      {"plugin:window|set_size", {}, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|close", {}, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|show", {}, "Command plugin:window|show not allowed by ACL"},
      {"plugin:shell|execute", {}, "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:app|app_hide", {}, "Command plugin:app|app_hide not allowed by ACL"},
      {"plugin:deep-link|register", {}, "Command plugin:deep-link|register not allowed by ACL"},
      {"plugin:nothing|at_all", {}, "Command plugin:nothing|at_all not allowed by ACL"},
      // Keys are exact texts.
      {"plugin:store|GET", {}, "Command plugin:store|GET not allowed by ACL"},
      {"plugin:store|get ", {}, "Command plugin:store|get  not allowed by ACL"},
      // Another window, or a page not served by the application itself.
      {"plugin:store|get", {}, "Command plugin:store|get not allowed by ACL", "settings"},
      {"plugin:store|get", {}, "Command plugin:store|get not allowed by ACL", "main2"},
      {"plugin:store|get", {}, "Command plugin:store|get not allowed by ACL", "main", "https://evil.example/"},
      {"plugin:store|get", {}, "Command plugin:store|get not allowed by ACL", "main", "app://localhost.evil/"},
      {"plugin:store|get", {}, "Command plugin:store|get not allowed by ACL", "main", "http://localhost/"},
      {"plugin:store|get", {}, "Command plugin:store|get not allowed by ACL", "main", ""},
      {"plugin:store|get", {}, "", "main", "app://localhost/projects/7?tab=runs"},
      // The grant is checked before the arguments: a remote page learns nothing about scopes.
      {"plugin:fs|read_file", {{"path", "/etc/passwd"}}, "Command plugin:fs|read_file not allowed by ACL", "main",
       "https://evil.example/"},
      // The application's own commands are not subject to the grant.
      {"restore_recovery_key"},
  });
}

TEST(AccessCheck, HttpFetchScope) {
  auto fetch = [](std::string url, std::string refusal = "") {
    return Case{"plugin:http|fetch", {{"url", url}}, refusal};
  };
  auto refused = [&](std::string url) { return fetch(url, "url not allowed on the configured scope: " + url); };
  run({
      fetch("https://example.com/"),
      fetch("https://api.hub.example:8443/v1/x?y=1#z"),
      fetch("http://localhost:29207/health"),
      fetch("http://localhost:29207/"),
      fetch("http://localhost:29207"),
      fetch("http://localhost:29207/tasks?limit=10"),
      fetch("HTTP://LOCALHOST:29207/health"),
      refused("http://127.0.0.1:29207/"),
      refused("http://localhost:29208/"),
      refused("http://localhost/"),
      refused("http://example.com/"),
      refused("http://localhost:29207@evil.example/"),
      refused("http://evil.example/#@localhost:29207/"),
      refused("http://localhost:29207.evil.example/"),
      refused("http://localhost:29207\\@evil.example/"),
      refused("ftp://localhost:29207/"),
      refused("not a url"),
      {"plugin:http|fetch", {}, "invalid arguments for plugin:http|fetch: `url` must be a text"},
      {"plugin:http|fetch_send", {{"rid", 1}}},
  });
}

TEST(AccessCheck, FileSystemScopes) {
  auto fs = [](std::string command, json args, std::string refusal = "") {
    return Case{"plugin:fs|" + command, std::move(args), refusal};
  };
  auto forbidden = [](std::string path) { return "forbidden path: " + path; };
  run({
      // Written inside the application's folders only.
      fs("write_text_file", {{"path", local("x")}}),
      fs("write_text_file", {{"path", "pod-config/u.json"}, {"options", {{"baseDir", "$APPLOCALDATA"}}}}),
      fs("write_file", {{"path", (kPaths.config / "a/b/c.bin").string()}}),
      fs("remove", {{"path", (kPaths.cache / ".hidden").string()}}),
      fs("create", {{"path", (kPaths.log / "x.log").string()}}),
      fs("write_text_file", {{"path", kPaths.local_data.string() + "/"}}),
      fs("write_text_file", {{"path", "/etc/passwd"}}, forbidden("/etc/passwd")),
      fs("write_text_file", {{"path", "/srv/abc/local_data/x"}}, forbidden("/srv/abc/local_data/x")),
      fs("write_text_file", {{"path", "/srv/a*[x]/x"}}, forbidden("/srv/a*[x]/x")),
      fs("write_text_file", {{"path", local("../../../etc/passwd")}}, forbidden(local("../../../etc/passwd"))),
      fs("write_text_file", {{"path", "../../../etc/cron.d/x"}, {"options", {{"baseDir", "$APPLOCALDATA"}}}},
         forbidden(local("../../../etc/cron.d/x"))),
      fs("write_text_file", {{"path", "x"}}, forbidden("x")),
      fs("write_text_file", {{"path", ""}}, forbidden("")),
      fs("write_text_file", {{"path", (std::string(kHome) + "/.corvanta/x")}}, forbidden("/home/ada/.corvanta/x")),
      fs("open", {{"path", "/etc/shadow"}}, forbidden("/etc/shadow")),
      fs("read_text_file_lines", {{"path", "/etc/hosts"}}, forbidden("/etc/hosts")),
      fs("copy_file", {{"fromPath", local("a")}, {"toPath", local("b")}}),
      fs("copy_file", {{"fromPath", "/etc/passwd"}, {"toPath", local("b")}}, forbidden("/etc/passwd")),
      fs("copy_file", {{"fromPath", local("a")}, {"toPath", "/tmp/b"}}, forbidden("/tmp/b")),
      fs("rename", {{"oldPath", local("a")}, {"newPath", "/tmp/b"}}, forbidden("/tmp/b")),
      fs("watch", {{"paths", {local("a"), "/etc"}}}, forbidden("/etc")),
      fs("remove", {{"path", "/srv/a*[x]"}}, forbidden("/srv/a*[x]")),
      // Read, listed, tested and created anywhere, dot names included.
      fs("read_file", {{"path", "/etc/passwd"}}),
      fs("read_file", {{"path", "/root/.ssh/id_rsa"}}),
      fs("read_file", {{"path", "/"}}),
      fs("read_text_file", {{"path", "/home/ada/.corvanta/cache/.x/data.json"}}),
      fs("read_dir", {{"path", "/home/ada/.corvanta"}}),
      fs("read_dir", {{"path", "/"}}),
      fs("exists", {{"path", "/opt/.x"}}),
      fs("stat", {{"path", "/etc"}}),
      fs("mkdir", {{"path", "/tmp/new/.deep"}}),
      fs("read_file", {{"path", "relative/file"}}, forbidden("relative/file")),
      // Bad arguments are refused, never passed on unchecked.
      fs("read_file", json::object(), "invalid arguments for plugin:fs|read_file: `path` must be a text"),
      fs("read_file", {{"path", 7}}, "invalid arguments for plugin:fs|read_file: `path` must be a text"),
      fs("watch", {{"paths", "/etc"}}, "invalid arguments for plugin:fs|watch: `paths` must be a list of texts"),
      fs("write_text_file", {{"path", "x"}, {"options", {{"baseDir", "$NOWHERE"}}}},
         "invalid arguments for plugin:fs|write_text_file: `options.baseDir` names no known folder"),
      fs("write_text_file", {{"path", "x"}, {"options", {{"baseDir", 3}}}},
         "invalid arguments for plugin:fs|write_text_file: `options.baseDir` names no known folder"),
      // A control character: the system calls would read the path only up to a NUL byte.
      fs("write_text_file", {{"path", "/etc/passwd" + std::string(1, '\0') + "/../../" + local("x")}},
         "invalid arguments for plugin:fs|write_text_file: `path` holds a control character"),
      fs("rename", {{"oldPath", local("a")}, {"newPath", local("b\n")}},
         "invalid arguments for plugin:fs|rename: `newPath` holds a control character"),
      fs("watch", {{"paths", {local("a"), local("\x1f")}}},
         "invalid arguments for plugin:fs|watch: `paths` holds a control character"),
      fs("read_file", {{"path", "/etc/hosts\x7f"}}, "invalid arguments for plugin:fs|read_file: `path` holds a control character"),
      {"plugin:opener|open_path", {{"path", "/tmp/x\r"}},
       "invalid arguments for plugin:opener|open_path: `path` holds a control character"},
  });
}

// The file system's gate also matches paths whose links it resolved: an application folder
// reached through a link (a home folder that is itself a link) is still that folder.
TEST(AccessCheck, AnApplicationFolderBehindALinkMatchesInBothForms) {
  const auto root = std::filesystem::temp_directory_path() / ("access-check-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "real/local_data");
  std::filesystem::create_directory_symlink(root / "real", root / "linked");
  auto table = build_grant_table();
  ASSERT_TRUE(table) << table.error().message();
  AccessControl linked(std::move(*table), PathVariables::from(AppPaths::under(root / "linked"), kHome), {"app://localhost"});
  auto admission = linked.admit("plugin:fs|write_text_file", Caller{"main", "main", kPage});
  ASSERT_TRUE(admission) << admission.error().message();
  EXPECT_TRUE(linked.allows_path(*admission, root / "linked/local_data/pod.json"));
  EXPECT_TRUE(linked.allows_path(*admission, root / "real/local_data/pod.json"));
  EXPECT_FALSE(linked.allows_path(*admission, root / "real/pod.json"));
  EXPECT_FALSE(linked.allows_path(*admission, root / "real/local_data/x" / std::string(1, '\0')));
  std::filesystem::remove_all(root);
}

TEST(AccessCheck, OpenerScopes) {
  run({
      {"plugin:opener|open_url", {{"url", "https://hub.example/projects"}}},
      {"plugin:opener|open_url", {{"url", "http://localhost:29208/"}}},
      {"plugin:opener|open_url", {{"url", "mailto:help@example.com"}}},
      {"plugin:opener|open_url", {{"url", "tel:+441234"}}},
      {"plugin:opener|open_url", {{"url", "zoommtg://join?x=1"}}},
      {"plugin:opener|open_url", {{"url", "no url"}}, "url not allowed on the configured scope: no url"},
      {"plugin:opener|open_path", {{"path", "/home/ada/Documents/report.pdf"}}},
      {"plugin:opener|open_path", {{"path", "/"}}},
      {"plugin:opener|open_path", {{"path", "Documents"}}, "forbidden path: Documents"},
      {"plugin:opener|reveal_item_in_dir", {{"paths", {"/etc"}}}},
  });
}

TEST(AccessCheck, ScopeQueriesUnionCommandAndGlobalScopes) {
  // `exists` holds four entries; only the fourth carries a scope (5), read with the fs global scope.
  auto exists = access().admit("plugin:fs|exists", {"main", "main", kPage});
  ASSERT_TRUE(exists.has_value());
  ASSERT_EQ(exists->entries.size(), 4u);
  EXPECT_EQ(exists->entries[3].scope, 5u);
  EXPECT_TRUE(access().allows_path(*exists, "/anything/at/all"));
  EXPECT_TRUE(access().allows_path(*exists, local("x")));

  // `write_text_file` has no command scope: the fs global scope alone.
  auto write = access().admit("plugin:fs|write_text_file", {"main", "main", kPage});
  ASSERT_TRUE(write.has_value());
  EXPECT_TRUE(access().allows_path(*write, kPaths.data));
  EXPECT_TRUE(access().allows_path(*write, kPaths.log / "a" / "b"));
  EXPECT_FALSE(access().allows_path(*write, kPaths.resources / "x"));
  EXPECT_FALSE(access().allows_path(*write, "/home/ada/.corvanta/x"));
  EXPECT_EQ(access().check_path(*write, "/etc/passwd").error().message(), "forbidden path: /etc/passwd");

  // Entries that the caller does not match lend it no scope.
  auto fetch = access().admit("plugin:http|fetch", {"main", "main", kPage});
  ASSERT_TRUE(fetch.has_value());
  Admission unscoped{fetch->command, {fetch->entries[0]}};
  EXPECT_FALSE(access().allows_url(unscoped, "https://example.com/"));
  EXPECT_TRUE(access().allows_url(*fetch, "https://example.com/"));
  EXPECT_EQ(access().check_url(*fetch, "http://localhost:29208/").error().message(),
            "url not allowed on the configured scope: http://localhost:29208/");
}

}  // namespace
}  // namespace corvanta::shell::grants
