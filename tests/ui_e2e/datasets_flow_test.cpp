// Datasets end to end in the real window, as a new user: the wizard with files picked through
// the dialog stand-in, the pod started by the orchestrator stand-in with the configuration the
// catalogue builds, the connected page and its project link, the dataset page's details, schema
// and YAML download, and its settings (offline and back; the cache file absent, older, today's,
// yesterday's, then cleared; archive and restore).
#include <cstdio>

#include "connect_steps.hpp"
#include "sample_files.hpp"

// A Status or Result that must hold, its failure text shown when it does not.
#define ASSERT_OK(expr)                                 \
  do {                                                  \
    auto&& outcome_ = (expr);                           \
    ASSERT_TRUE(outcome_) << outcome_.error().message(); \
  } while (0)

namespace corvanta::testing {
namespace {

// The number of characters (code points) of a UTF-8 text, as the page counts them.
std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xc0) != 0x80;
  return n;
}
// The first and last `n` characters of a UTF-8 text.
std::string first_characters(const std::string& text, std::size_t n) {
  std::size_t seen = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && seen++ == n) break;
  }
  return text.substr(0, i);
}
std::string last_characters(const std::string& text, std::size_t n) {
  return text.substr(first_characters(text, characters(text) - n).size());
}

constexpr const char* kDialogShown = "return !!document.querySelector('div[role=\"dialog\"]');";

class DatasetFlows : public ConnectWindow {
 protected:
  void SetUp() override {
    ConnectWindow::SetUp();
    if (HasFatalFailure()) return;
    home_ = process_env::get("HOME").value_or("");
    ASSERT_FALSE(home_.empty());
    samples_ = make_sample_files(home_);
  }

  Result<json> script(const std::string& body) { return session_->driver().execute(body); }
  Result<json> stand_in(const std::string& method, const std::string& what, const json& body = json::object()) {
    return stand_in_->control(method, what, body);
  }

  // Signed in, with the fake orchestrator relaying to the stand-in and proved by the page.
  void sign_in_with_orchestrator() {
    sign_in();
    if (HasFatalFailure()) return;
    connect_orchestrator(1);
  }

  // Waits until the element an XPath expression finds exists and is enabled, then clicks it.
  Status click_when_enabled(const std::string& xpath, std::chrono::milliseconds timeout = 30s) {
    auto ready = page_eventually(session_->driver(),
                                 "const e = document.evaluate(" + json(xpath).dump() +
                                     ", document, null, 9, null).singleNodeValue; return !!e && !e.disabled && e.getAttribute('aria-disabled') !== 'true';",
                                 timeout);
    if (!ready) {
      auto shown = session_->driver().execute("return document.body.innerText;");
      return failf("{} never became enabled: {}; the page shows: {}", xpath, ready.error().message(), shown ? shown->dump() : shown.error().message());
    }
    return click(xpath);
  }
  // Waits until the element an XPath expression finds is enabled and on top where it would be
  // clicked (not hidden, not moving in behind a transition's cover), then clicks it.
  Status click_when_shown(const std::string& xpath, std::chrono::milliseconds timeout = 20s) {
    auto ready = page_eventually(session_->driver(),
                                 "const e = document.evaluate(" + json(xpath).dump() + R"(, document, null, 9, null).singleNodeValue;
      if (!e || e.disabled) return false;
      e.scrollIntoView({ block: 'center' });
      const r = e.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) return false;
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      // An input's label may lie over it: the input's own form control counts as the input.
      const box = e.closest('.MuiFormControl-root') ?? e;
      return !!top && box.contains(top);)",
                                 timeout);
    if (!ready) {
      auto why = session_->driver().execute("const e = document.evaluate(" + json(xpath).dump() + R"(, document, null, 9, null).singleNodeValue;
        if (!e) return 'no such element';
        const r = e.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return JSON.stringify({ disabled: e.disabled, rect: [r.left, r.top, r.width, r.height], top: top ? top.outerHTML.slice(0, 300) : null });)");
      return failf("{} was never shown to click: {}", xpath, why ? why->dump() : why.error().message());
    }
    return click(xpath);
  }
  // Clicks (as click_when_shown) until `effect` (a page script) holds: a click that lands while
  // the page is still settling may be lost.
  Status click_until(const std::string& xpath, const std::string& effect) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (auto clicked = click_when_shown(xpath); !clicked) return clicked;
      if (page_eventually(session_->driver(), effect, 3s)) return {};
    }
    return failf("clicking {} never made this hold: {}", xpath, effect);
  }
  Status wait_for_path(const std::string& pattern, std::chrono::milliseconds timeout = 60s) {
    auto seen = page_eventually(session_->driver(), "return new RegExp(" + json(pattern).dump() + ").test(location.pathname) ? location.pathname : null;", timeout);
    if (seen) return {};
    auto body = script("return location.pathname + ' | ' + document.body.innerText");
    return failf("the page never reached {}; it shows: {}", pattern, body ? body->dump() : body.error().message());
  }
  std::string pathname() { return script("return location.pathname;").value_or(json("")).get<std::string>(); }

  // The pod configurations the orchestrator was handed, in order.
  json pod_configs() {
    auto seen = stand_in("GET", "datasets");
    return seen ? (*seen)["configs"] : json::array();
  }
  std::size_t http_calls(const std::string& method, const std::string& path) {
    std::size_t n = 0;
    if (auto log = stand_in_->requests("http"))
      for (const auto& r : *log) n += r["method"] == method && r["path"] == path;
    return n;
  }

  // Opens the wizard from the datasets page and chooses the data source tile `key`.
  void open_wizard(const std::string& key) {
    ASSERT_OK(click("//nav[@aria-label='Main']//a[normalize-space()='Datasets']"));
    ASSERT_OK(wait_for_text("Connect your first dataset"));
    ASSERT_OK(click_when_enabled("//*[@data-testid='datasets-empty']//*[self::a or self::button][normalize-space()='Connect dataset']"));
    ASSERT_OK(wait_for_text("Connect new dataset"));
    ASSERT_OK(click("//*[@data-testid='datasource-tile-" + key + "']"));
  }
  void name_dataset(const std::string& name, const std::string& description) {
    ASSERT_OK(type("//input[@data-testid='dataset-name-input']", name));
    if (!description.empty()) {
      ASSERT_OK(type("//textarea[@data-testid='dataset-description-input']", description));
    }
  }
  // Picks `path` in the path field's dialog (answered by the stand-in).
  void pick(const std::string& button, const fs::path& path) {
    ASSERT_OK(answer_dialogs(json::array({{{"open", path.string()}}})));
    ASSERT_OK(click("//button[@aria-label='" + button + "']"));
    auto filled = page_eventually(session_->driver(), "return Array.from(document.querySelectorAll('input')).some((i) => i.value === " +
                                                          json(path.string()).dump() + ");");
    ASSERT_TRUE(filled) << filled.error().message();
  }
  // Submits the form and waits for the connected page; answers [user name, dataset identifier].
  std::pair<std::string, std::string> connect_and_land() {
    EXPECT_TRUE(click("//button[normalize-space()='Connect Dataset']"));
    auto landed = wait_for_path("^/[^/]+/datasets/[^/]+/connected-dataset$", 90s);
    EXPECT_TRUE(landed) << landed.error().message() << "\n" << log_file_text();
    if (!landed) return {};
    const auto path = pathname();  // /<user>/datasets/<name>/connected-dataset
    const auto user_end = path.find('/', 1);
    const auto name_start = path.find("/datasets/") + 10;
    return {path.substr(1, user_end - 1), path.substr(name_start, path.rfind('/') - name_start)};
  }
  // The CSV sample connected as "Sales"; answers [user name, dataset identifier].
  std::pair<std::string, std::string> connect_csv() {
    open_wizard("csv");
    if (HasFatalFailure()) return {};
    name_dataset("Sales", "Quarterly sales");
    if (HasFatalFailure()) return {};
    pick("Choose file", samples_.csv);
    if (HasFatalFailure()) return {};
    return connect_and_land();
  }
  // The hub's record of a connected dataset: a running pod registers its datasets with the hub
  // itself, which the stand-in does not play, so the case puts the record there.
  void hub_has_record(const std::string& name, const std::string& display, const json& extra = json::object()) {
    json record = {{"name", name}, {"podDisplayName", display}, {"isOnline", true}, {"state", "ACTIVE"}};
    record.update(extra);
    ASSERT_OK(server_->control("POST", "datasets", {{"records", json::array({record})}}));
  }
  // The data source entry named `name` of the latest configuration the orchestrator got.
  json latest_entry(const std::string& name) {
    auto configs = pod_configs();
    if (configs.empty()) return nullptr;
    for (const auto& entry : configs.back()["config"]["datasources"])
      if (entry["name"] == name) return entry;
    return nullptr;
  }

  // Chooses a date in the date picker of the field `field`: the year view first, then the day.
  void choose_date(const std::string& field, int year, int day) {
    const auto dialogs = [&] {
      return script("return Array.from(document.querySelectorAll('[role=dialog]')).map((e) => e.innerText.slice(0, 200));").value_or(json()).dump();
    };
    // The opener may be pressed while the panel around it still moves in: pressed again until
    // the picker shows.
    ASSERT_OK(click_until("//*[@data-field='" + field + "']//button", kDialogShown));
    // The year list scrolls itself to its reference year once shown: the year is pressed from
    // the page, wherever the list has scrolled to, and the day view must follow.
    const std::string pick_year = "const b = document.evaluate(\"//div[@role='dialog']//button[normalize-space()='" + std::to_string(year) +
                                  "']\", document, null, 9, null).singleNodeValue; if (!b) return false; b.click(); return true;";
    auto pressed = page_eventually(session_->driver(), pick_year, 10s);
    ASSERT_TRUE(pressed) << pressed.error().message() << dialogs();
    auto days = page_eventually(session_->driver(), "const d = document.querySelector('div[role=\"dialog\"]'); return !!d && !!d.querySelector('[role=\"grid\"]') && d.innerText.includes('" + std::to_string(year) + "');", 10s);
    ASSERT_TRUE(days) << days.error().message() << dialogs();
    auto chosen = click_when_shown("//div[@role='dialog']//button[@role='gridcell' and normalize-space()='" + std::to_string(day) + "']");
    ASSERT_TRUE(chosen) << chosen.error().message() << dialogs();
    auto closed = page_eventually(session_->driver(), "return !document.querySelector('div[role=\"dialog\"] [role=\"grid\"]');", 10s);
    ASSERT_TRUE(closed) << closed.error().message() << dialogs();
  }

  fs::path home_;
  SampleFiles samples_;
};

json golden(const std::string& name) {
  return json::parse(read_all(fs::path(CORVANTA_SOURCE_DIR) / "ui/src/datasets/testdata/golden" / (name + ".json")));
}

TEST_F(DatasetFlows, ACsvPickedInTheDialogConnectsWithProgressAndIsLinkedToAProject) {
  ASSERT_OK(server_->control("POST", "datasets", {{"records", json::array()}}));
  sign_in_with_orchestrator();
  if (HasFatalFailure()) return;
  // The start shows its progress for a while: the pod is ready after three status reads (3 s apart).
  ASSERT_OK(stand_in("POST", "datasets/progress", {{"steps", {40, 80}}, {"stepMs", 1500}}));
  ASSERT_OK(stand_in("POST", "pods/startup", {{"startingReads", 3}}));

  open_wizard("csv");
  if (HasFatalFailure()) return;
  const auto expected = golden("csv");
  name_dataset(expected["values"]["name"], expected["values"]["description"]);
  if (HasFatalFailure()) return;
  pick("Choose file", samples_.csv);
  if (HasFatalFailure()) return;
  auto asked = read_all(dialogs_asked());
  EXPECT_EQ(json::parse(asked.substr(0, asked.find('\n'))),
            json::parse(R"({"kind": "open", "title": "", "defaultPath": null, "filters": [], "directory": false, "multiple": false})"));

  // Every state of the progress card, as the page drew it.
  ASSERT_OK(script(R"(
    window.__progress = [];
    new MutationObserver(() => {
      const card = document.querySelector('[role="status"][aria-label="Connecting dataset"]');
      const bar = card && card.querySelector('[role="progressbar"][aria-label="Connection progress"]');
      if (!bar) return;
      const seen = [card.innerText.split('\n').filter(Boolean).slice(1, 2).join(''), bar.getAttribute('aria-valuenow')];
      const last = window.__progress[window.__progress.length - 1];
      if (!last || last[0] !== seen[0] || last[1] !== seen[1]) window.__progress.push(seen);
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    return true;)"));
  auto [user, name] = connect_and_land();
  if (HasFatalFailure() || name.empty()) return;
  ASSERT_OK(wait_for_text("has connected successfully. You can now link your dataset to a project."));
  auto progress = script("return window.__progress;");
  ASSERT_TRUE(progress);
  EXPECT_NE(std::find(progress->begin(), progress->end(), json({"Loading files", "40"})), progress->end()) << progress->dump();
  EXPECT_NE(std::find(progress->begin(), progress->end(), json({"Loading files", "80"})), progress->end()) << progress->dump();

  // The pod was started with the catalogue's entry for the file picked.
  auto entry = latest_entry(name);
  ASSERT_TRUE(entry.is_object()) << pod_configs().dump();
  EXPECT_TRUE(name.ends_with("-sales")) << name;
  auto want = expected["entry"];
  want["name"] = name;
  want["data_config"]["datasource_args"]["path"] = samples_.csv.string();
  EXPECT_EQ(entry, want);

  // Link it to the CSV project: the compatibility alert first, then the link and the project.
  ASSERT_OK(click_until("//button[normalize-space()='Link dataset to project']", kDialogShown));
  ASSERT_OK(click_when_shown("//div[@role='dialog']//input[@role='combobox']"));
  ASSERT_OK(click_when_shown("//li[@role='option'][starts-with(normalize-space(), 'Sales forecast')]"));
  ASSERT_OK(wait_for_text("The dataset and the task are compatible."));
  auto checks = stand_in("GET", "compatibility");
  ASSERT_OK(checks);
  ASSERT_FALSE((*checks)["requests"].empty());
  EXPECT_EQ((*checks)["requests"].back()["datasetName"], name);
  ASSERT_OK(click_when_enabled("//div[@role='dialog']//button[normalize-space()='Link dataset']"));
  ASSERT_OK(wait_for_text("Your dataset has been linked to the project successfully."));
  ASSERT_OK(wait_for_path("^/projects/p-sales$", 20s));
  auto links = server_->control("GET", "dataset-page");
  ASSERT_TRUE(links);
  ASSERT_EQ((*links)["links"].size(), 1u);
  EXPECT_EQ((*links)["links"][0]["projectId"], "p-sales");
  EXPECT_EQ((*links)["links"][0]["podName"], name);
}

TEST_F(DatasetFlows, AnOphthalmologyFolderWithAReversedBirthDateRangeErrsThenConnectsAndItsPageShowsAndSavesTheSchema) {
  ASSERT_OK(server_->control("POST", "datasets", {{"records", json::array()}}));
  sign_in_with_orchestrator();
  if (HasFatalFailure()) return;
  open_wizard("dicom-csv");
  if (HasFatalFailure()) return;
  name_dataset("Eye scans", "");
  if (HasFatalFailure()) return;
  pick("Choose folder", samples_.dicom);
  if (HasFatalFailure()) return;
  ASSERT_OK(click_when_shown("//*[normalize-space()='Filter files']"));
  // From 15 Jan 2000 to 1 Jan 1980: reversed, and only shown after the first submit.
  choose_date("min-dob", 2000, 15);
  if (HasFatalFailure()) return;
  choose_date("max-dob", 1980, 1);
  if (HasFatalFailure()) return;
  const std::string before = "Must be on or before \"To\" date", after = "Must be on or after \"From\" date";
  auto early = script("return document.body.innerText.includes(" + json(before).dump() + ");");
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, false);
  ASSERT_OK(click("//button[normalize-space()='Connect Dataset']"));
  ASSERT_OK(wait_for_text(before));
  ASSERT_OK(wait_for_text(after));
  EXPECT_TRUE(pod_configs().empty());

  // Fixed: to 1 Jan 2010; the errors go at once.
  choose_date("max-dob", 2010, 1);
  if (HasFatalFailure()) return;
  auto cleared = page_eventually(session_->driver(), "return !document.body.innerText.includes(" + json(before).dump() + ");", 10s);
  ASSERT_TRUE(cleared) << cleared.error().message();
  auto [user, name] = connect_and_land();
  if (HasFatalFailure() || name.empty()) return;
  auto entry = latest_entry(name);
  ASSERT_TRUE(entry.is_object()) << pod_configs().dump();
  EXPECT_EQ(entry["datasource"], "DICOMOphthalmologySource");
  const auto& args = entry["data_config"]["datasource_args"];
  EXPECT_EQ(args["path"], samples_.dicom.string());
  EXPECT_EQ(args["ophthalmology_args"], json::parse(R"({"modality": null, "match_slo": false, "drop_row_on_missing_slo": false,
      "minimum_dob": {"year": 2000, "month": 1, "day": 15}, "maximum_dob": {"year": 2010, "month": 1, "day": 1}})"));

  // Its page: the hub's record points at a schema in the signed storage.
  auto schema = server_->control("POST", "dataset-page/schemas", {{"key", "eye-scans"}, {"shape", "tables"}});
  ASSERT_TRUE(schema) << schema.error().message();
  // The window reaches the fixture's services over HTTPS only.
  auto url = (*schema)["url"].get<std::string>();
  ASSERT_TRUE(url.starts_with(server_->http_origin()));
  url = server_->https_origin() + url.substr(server_->http_origin().size());
  hub_has_record(name, "Eye scans", {{"schemaDownloadUrl", url}});
  if (HasFatalFailure()) return;
  open_page("/" + user + "/datasets/" + name);
  if (HasFatalFailure()) return;
  const auto folder = samples_.dicom.string();
  ASSERT_GT(characters(folder), 50u);
  ASSERT_OK(wait_for_text(first_characters(folder, 25) + "..." + last_characters(folder, 25)));
  ASSERT_OK(wait_for_text("DOB: 15 Jan 2000 – 1 Jan 2010"));
  // Only the filters applied are listed.
  auto filters = script(R"(
    const label = Array.from(document.querySelectorAll('[data-testid="dataset-details"] *')).find((e) => e.childElementCount === 0 && e.textContent === 'Applied filters');
    return label ? label.parentElement.innerText.split('\n').filter(Boolean) : null;)");
  ASSERT_OK(filters);
  EXPECT_EQ(*filters, json({"Applied filters", "DOB: 15 Jan 2000 – 1 Jan 2010"}));
  ASSERT_OK(wait_for_text("DICOM (Ophthalmology)"));
  ASSERT_OK(wait_for_text("3 fields"));
  ASSERT_OK(wait_for_text("patient_id"));

  // Download: the save dialog (answered by the stand-in) and the YAML written there.
  const auto saved = home_ / "schema exports" / "eye scans.yaml";
  fs::create_directories(saved.parent_path());
  ASSERT_OK(answer_dialogs(json::array({{{"save", saved.string()}}})));
  ASSERT_OK(click_until("//*[@data-testid='schema-tab']//button[normalize-space()='Actions']", "return !!document.querySelector('[role=\"menu\"]');"));
  ASSERT_OK(click_when_shown("//li[@role='menuitem'][normalize-space()='Download']"));
  ASSERT_OK(wait_for_text("The schema file has been saved here: " + saved.string()));
  auto asked = read_all(dialogs_asked());
  auto last_line = asked.substr(asked.rfind('\n', asked.size() - 2) + 1);
  EXPECT_EQ(json::parse(last_line), json({{"kind", "save"}, {"title", "Save schema file as YAML"}, {"defaultPath", "data-schema-" + name + ".yaml"},
                                          {"filters", {{{"name", "yaml"}, {"extensions", {"yaml"}}}}}, {"directory", false}, {"multiple", false}}));
  // It parses back (with the interface's own YAML package) into the schema's tables.
  const auto reader = fs::path(CORVANTA_SOURCE_DIR) / "ui/node_modules/js-yaml";
  const std::string command = "node -e 'const y = require(process.argv[1]); const fs = require(\"fs\"); "
                              "process.stdout.write(JSON.stringify(y.load(fs.readFileSync(process.argv[2], \"utf8\"))))' " +
                              json(reader.string()).dump() + " " + json(saved.string()).dump();
  std::string parsed;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) parsed.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << parsed;
  }
  auto tables = json::parse(parsed, nullptr, false);
  ASSERT_TRUE(tables.is_array()) << parsed;
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]["name"], "eye-scans");
  ASSERT_EQ(tables[0]["features"].size(), 3u);
  EXPECT_EQ(tables[0]["features"][0]["featureName"], "patient_id");
}

TEST_F(DatasetFlows, SettingsTakeOfflineAndBackShowTheCachesAgeClearYesterdaysArchiveAndRestore) {
  ASSERT_OK(server_->control("POST", "datasets", {{"records", json::array()}}));
  sign_in_with_orchestrator();
  if (HasFatalFailure()) return;
  auto [user, name] = connect_csv();
  if (HasFatalFailure() || name.empty()) return;
  hub_has_record(name, "Sales");
  if (HasFatalFailure()) return;

  // Its cache file as the page reads it: each age in turn, yesterday's last; the stand-in clears
  // it where the page reads it.
  const auto local = [](std::tm when) { return std::chrono::system_clock::from_time_t(std::mktime(&when)); };
  const auto now = std::chrono::system_clock::now();
  const std::time_t now_t = std::chrono::system_clock::to_time_t(now);
  std::tm today{};
  ::localtime_r(&now_t, &today);
  std::tm yesterday = today;
  yesterday.tm_mday -= 1;
  yesterday.tm_hour = 9, yesterday.tm_min = 30, yesterday.tm_sec = 0, yesterday.tm_isdst = -1;
  const std::tm older{.tm_sec = 0, .tm_min = 0, .tm_hour = 10, .tm_mday = 3, .tm_mon = 2, .tm_year = 125, .tm_isdst = -1};
  ASSERT_OK(server_->control("POST", "dataset-page/linked", {{"owner", user}, {"name", name}, {"projects", {{{"id", "p-sales"}, {"name", "Sales forecast"}}}}}));
  const struct {
    std::optional<std::chrono::system_clock::time_point> modified;
    std::string shown;
  } ages[] = {
      {std::nullopt, "Clear cache: Cache empty. Clearing not required."},
      {local(older), "Clear cache: Updated 3 Mar 2025 10:00"},
      {now, fmt::format("Clear cache: Updated today {:02}:{:02}", today.tm_hour, today.tm_min)},
      {local(yesterday), "Clear cache: Updated yesterday 09:30"},
  };
  for (const auto& age : ages) {
    if (age.modified) write_dataset_cache(home_, name, *age.modified);
    // Entering the page again (from the datasets list) reads the cache file again.
    open_page("/datasets");
    if (HasFatalFailure()) return;
    open_page("/" + user + "/datasets/" + name + "?view=settings");
    if (HasFatalFailure()) return;
    ASSERT_OK(wait_for_text(age.shown));
  }
  ASSERT_OK(stand_in("POST", "datasets/cache", {{"folder", dataset_cache_file(home_, name).parent_path().string()}}));
  const std::string settings = "//*[@data-testid='settings-tab']";

  // Offline: the last dataset off stops the pod; back online starts it again with the dataset.
  const auto starts = http_calls("POST", "/compute/start");
  ASSERT_OK(click_when_enabled(settings + "//button[normalize-space()='Take offline']"));
  ASSERT_OK(click_when_enabled(settings + "//button[normalize-space()='Bring online']", 60s));
  EXPECT_GE(http_calls("POST", "/pod/stop"), 1u);
  ASSERT_OK(wait_for_text("is online. You can now run tasks on this dataset.", 60s));
  EXPECT_EQ(http_calls("POST", "/compute/start"), starts + 1);
  EXPECT_TRUE(latest_entry(name).is_object()) << pod_configs().dump();

  // Clear the cache: asked first, then gone, and the page says so.
  ASSERT_OK(click_when_enabled(settings + "//button[normalize-space()='Clear cache']", 60s));
  ASSERT_OK(wait_for_text("Clearing the cache removes all stored file metadata and stats."));
  ASSERT_OK(click_when_shown("//div[@role='dialog']//button[normalize-space()='Clear cache']"));
  ASSERT_OK(wait_for_text("Cache cleared for " + name + "."));
  ASSERT_OK(wait_for_text("Clear cache: Cache empty. Clearing not required."));
  EXPECT_FALSE(fs::exists(dataset_cache_file(home_, name)));
  auto kept = stand_in("GET", "datasets");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["cacheClears"], json({name}));

  // Archive: one linked project, the singular question; then restore.
  ASSERT_OK(click_when_enabled(settings + "//button[normalize-space()='Archive dataset']", 60s));
  ASSERT_OK(wait_for_text("is currently linked to 1 project. Archiving this dataset will unlink it from this project."));
  ASSERT_OK(click_when_shown("//div[@role='dialog']//button[normalize-space()='Yes, archive dataset']"));
  ASSERT_OK(wait_for_text("has been successfully archived and unlinked from any projects.", 60s));
  ASSERT_OK(click_when_enabled(settings + "//button[normalize-space()='Restore dataset']", 60s));
  ASSERT_OK(wait_for_text("has been successfully restored and is ready to link to projects.", 60s));
  auto records = server_->control("GET", "datasets");
  ASSERT_TRUE(records);
  std::string state;
  for (const auto& r : (*records)["records"])
    if (r["name"] == name) state = r.value("state", "");
  EXPECT_EQ(state, "ACTIVE");
}

}  // namespace
}  // namespace corvanta::testing
