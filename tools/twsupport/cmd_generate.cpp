#include <twsupport/twsupport.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "command.h"
#include "console_output.h"
#include "details_options.h"
#include "path_pattern.h"
#include "zip_listing.h"

namespace twsupport::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kExitNotAdded = 5;

struct Options {
    DetailOptions details;
    std::optional<std::string> support_id, subject, body, body_file, output;
    std::vector<std::string> add, add_tree, add_key, exclude;
    bool preview = false;
    bool review = false;
    bool no_debug_files = false;
    bool no_app_data = false;
    bool background = false;
    bool yes = false;
};

int RunGenerate(const Options& o);

const Command kGenerate("generate", "build a support file", [](CLI::App& app) {
    auto o = std::make_shared<Options>();
    Describe(app,
             "Usage: twsupport generate [OPTIONS]\n\n"
             "Builds a support file: your contact details, the support reference, subject and\n"
             "message, the application's log and debug files, its application-data folders and\n"
             "the files and registry keys you add. The support file is kept in the current\n"
             "folder (or at --output) and its path is printed.",
             "An --add or --add-tree that finds nothing is warned about and the rest goes on.\n"
             "--preview lists what would be sent (--json: {\"entries\": [{\"member\", \"source\",\n"
             "\"size\", \"group\", \"stored\", \"excluded\", \"scrubbed\"}], \"total_size\"}) and builds\n"
             "nothing; --exclude PATTERN leaves out the entries whose name or path match (not\n"
             "SupportInfo.txt); --review asks on the terminal before anything is built. What\n"
             "--review or --exclude listed binds the build: a file that appeared since is not\n"
             "packed, and one that vanished or could not be read is named in a warning (--json:\n"
             "\"left_out\": [{\"member\", \"source\", \"reason\"}]). The SHA-256 of the kept file is\n"
             "printed (--json: \"sha256\").\n"
             "Ctrl-C cancels. --json prints {\"file\", \"members\": [{\"name\", \"size\",\n"
             "\"compressed_size\", \"modified\"}], \"warnings\": [...]}, or {\"status\",\n"
             "\"error\"} when no support file was kept.\n"
             "Exit status: 0 done, 1 no or insufficient contact details or an invalid e-mail\n"
             "address, 2 no temporary folder, 3 cancelled or failed, 4 the support file could\n"
             "not be kept, 5 nothing that --add, --add-tree or --add-key asked for could be\n"
             "added (the support file is kept all the same), 64 bad usage (an invalid --email\n"
             "or a --body-file that cannot be read among it), 74 the contact details given\n"
             "could not be stored, 130 cancelled by Ctrl-C. --output DEST/ (a separator at\n"
             "the end) makes the folder DEST (0700) when it is missing; any other DEST needs\n"
             "its folder (status 4 names a missing one). --quiet still prints the path.");
    AddDetailOptions(app, o->details, "Contact details (set and stored for next time)");
    const std::string what = "What goes in";
    app.add_option("--support-id", o->support_id, "the support case reference")
        ->type_name("REF")
        ->group(what);
    app.add_option("--subject", o->subject, "the subject")->type_name("TEXT")->group(what);
    auto* body = app.add_option("--body", o->body, "the message")->type_name("TEXT")->group(what);
    app.add_option("--body-file", o->body_file, "the message, read from a file")
        ->type_name("FILE")
        ->group(what)
        ->excludes(body);
    app.add_option("--add", o->add, "a file or a pattern such as /var/log/app/*.log (repeatable)")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->group(what);
    app.add_option("--add-tree", o->add_tree,
                   "a folder's files, its subfolders' too (repeatable; members stay flat)")
        ->type_name("FOLDER")
        ->allow_extra_args(false)
        ->group(what);
    app.add_option("--add-key", o->add_key,
                   "a registry key to export, e.g. HKCU\\Software\\Tarnwell (repeatable)")
        ->type_name("KEY")
        ->allow_extra_args(false)
        ->group(what);
    app.add_flag("--no-debug-files", o->no_debug_files,
                 "leave out the debug and log files of the drives")
        ->group(what);
    app.add_flag("--no-app-data", o->no_app_data, "leave out the application-data folders")
        ->group(what);
    app.add_option("--exclude", o->exclude,
                   "leave out the entries whose name or path match, e.g. '*.dbg' (repeatable)")
        ->group(what);
    const std::string consent = "Before it is built";
    auto* preview = app.add_flag("--preview", o->preview, "list what would be sent, and stop")->group(consent);
    app.add_flag("--review", o->review, "ask about each entry on the terminal first")
        ->group(consent)
        ->excludes(preview);
    const std::string how = "How";
    app.add_option("-o,--output", o->output,
                   "where to keep the support file: a file, or a folder (DEST/ makes it)")
        ->type_name("DEST")
        ->group(how);
    app.add_flag("--background", o->background,
                 "build in the background (the way a desktop host does)")
        ->group(how);
    app.add_flag("-y,--yes", o->yes, "accept the confirmation of your e-mail address as it is")
        ->group(how);
    AddOutputFlags(app, true, true);
    app.get_option("--quiet")->description("print errors and the path of the support file only");
    return [o] { return RunGenerate(*o); };
});

class GenerateEvents : public SupportFileGeneratorEvents {
public:
    explicit GenerateEvents(bool show_progress)
        : progress(show_progress ? std::make_unique<ProgressOutput>("Building Support file")
                                 : nullptr) {}
    std::unique_ptr<ProgressOutput> progress;
    std::string finished;
    std::string saved;
    std::string save_error;
    std::string error_text;
    // What the build left out although it was to go in, each with why.
    nlohmann::json left_out = nlohmann::json::array();
    bool started = false;
    bool failed = false;
    // The reason of the last CreationError; -1 for none.
    int last_error = -1;
    // The members begun that are not the texts the build writes itself (by the hashes of
    // their names: with many files the names would cost more), and those left out once the
    // packing began (the plan's own come before, and may share a name with one packed):
    // whether any of the user's files went in, without reading the archive again.
    std::vector<std::size_t> begun;
    std::set<std::size_t> dropped;
    bool packing = false;

    bool OnlyInfo() const {
        return std::all_of(begun.begin(), begun.end(), [&](std::size_t name) { return dropped.count(name) != 0; });
    }

    void CreationStarted() override { started = true; }
    void CreationItem(const std::string& name) override {
        packing = true;
        if (name != "SupportInfo.txt" && name != "Redactions.txt") begun.push_back(std::hash<std::string>()(name));
        if (!Output().verbose || Output().json) return;
        if (progress) progress->Finish();  // the bar goes on below the line
        PrintConsoleText(stderr, "packing %s\n", ForTerminal(name).c_str());
    }
    void CreationItemLeftOut(const std::string& name, const std::string& source,
                             const std::string& reason) override {
        left_out.push_back({{"member", name}, {"source", source}, {"reason", reason}});
        if (packing) dropped.insert(std::hash<std::string>()(name));
        if (Output().quiet || Output().json) return;
        if (progress) progress->Finish();
        Error("generate", "warning: left out " + ForTerminal(name) + ": " + ForTerminal(reason) +
                              " (" + ForTerminal(source) + ")");
    }
    void CreationProgress(float value, bool& cancel) override {
        if (progress) progress->Update(value);
        if (Interrupted()) cancel = true;
    }
    void CreationFinished(const std::string& file) override {
        if (progress) {
            progress->Update(100);
            progress->Finish();
        }
        finished = file;
    }
    void CreationError(SupportFileGenerateStatus reason, const std::string& description) override {
        if (progress) progress->Finish();
        error_text = description;
        Error("generate", ForTerminal(description));
        last_error = reason;
        if (reason == sfgfUserCancelled) failed = true;
    }
    void SaveFinished(const std::string& file) override { saved = file; }
    void SaveError(const std::string& file, const std::string& description) override {
        save_error = file + ": " + description;
    }
};

// A fresh file for the support file in `folder`, created exclusively (never through a
// link), so that two runs of one second, or another user's file or link at the name,
// make this run take the next name: "support-file-YYYYmmdd-HHMMSS.zip", then "-2", "-3"...
// "" with the reason when none can be made.
std::string ReserveOutputName(const fs::path& folder, std::string& reason) {
    const std::tm local = LocalTime(std::time(nullptr));
    char stem[64];
    std::strftime(stem, sizeof stem, "support-file-%Y%m%d-%H%M%S", &local);
    constexpr int kMostNames = 1000;
    for (int n = 1; n <= kMostNames; ++n) {
        const std::string name = std::string(stem) + (n == 1 ? "" : "-" + std::to_string(n)) + ".zip";
        const std::string path = TextOf(folder / PathOf(name));
        const int error = CreateNewFile(path);
        if (error == 0) return path;
        if (error != EEXIST) {
            reason = path + ": " + std::strerror(error);
            return "";
        }
    }
    reason = "no free name for the support file in " + TextOf(folder);
    return "";
}

// A destination that ends in a separator names a folder, made (private) when it is missing
// but its parent is there; any other destination keeps its file in a folder that must be
// there already, so that a mistyped path never creates folders. Without `make` only checks,
// before anything is built. False with the reason.
bool PrepareDestination(const std::string& destination, bool make, std::string& reason) {
    std::error_code ec;
    // Ends with a separator ("fresh/", and "fresh\\" on Windows).
    if (!destination.empty() && !PathOf(destination).has_filename()) {
        const fs::path folder = PathOf(destination).parent_path();  // "fresh/" -> "fresh"
        if (!make) {
            const fs::path parent = folder.parent_path();
            if (fs::is_directory(folder, ec) || parent.empty() || fs::is_directory(parent, ec)) return true;
            reason = "no such folder: " + TextOf(parent);
            return false;
        }
        const int error = MakePrivateFolder(TextOf(folder));
        if (error == 0 || error == EEXIST) {
            if (fs::is_directory(PathOf(destination), ec)) return true;
            reason = TextOf(folder) + " is not a folder";
            return false;
        }
        reason = "cannot make the folder " + TextOf(folder) + ": " + std::strerror(error);
        return false;
    }
    if (fs::is_directory(PathOf(destination), ec)) return true;
    const fs::path parent = PathOf(destination).parent_path();
    if (parent.empty() || fs::is_directory(parent, ec)) return true;
    reason = (fs::exists(parent, ec) ? TextOf(parent) + " is not a folder"
                                     : "no such folder: " + TextOf(parent)) +
             " (end the destination with / to have a new folder made)";
    return false;
}

// Removes the reservation when the save did not fill it: only our own empty file.
void DropReservation(const std::string& path) {
    RemoveOwnEmptyFile(path);
}

// The whole of a body file (a regular file, a pipe, a terminal); false with the reason
// for anything that cannot be read to its end, a folder among them.
bool ReadBodyFile(const std::string& path, std::string& body, std::string& reason) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[64 * 1024];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        text.append(chunk, n);
        if (n == sizeof chunk) continue;
        if (std::ferror(file)) {
            reason = std::strerror(errno);
            std::fclose(file);
            return false;
        }
        break;
    }
    std::fclose(file);
    body = std::move(text);
    return true;
}


// The regular files below `folder`, links to folders not followed.
std::vector<std::string> FilesBelow(const std::string& folder, std::string& error) {
    std::vector<std::string> files;
    std::error_code ec;
    if (!fs::is_directory(PathOf(folder), ec)) {
        error = fs::exists(PathOf(folder), ec) ? folder + " is not a folder" : "no such folder: " + folder;
        return files;
    }
    fs::recursive_directory_iterator it(PathOf(folder), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(TextOf(it->path()));
    }
    if (ec) error = "cannot read all of " + folder + ": " + ec.message();
    std::sort(files.begin(), files.end());
    return files;
}

// The places that the component searches for logs, for the note after a run that found
// none.
std::string SearchedPlaces(bool debug_files, bool app_data) {
    const Settings s = CurrentSettings();
    std::string out;
    if (debug_files) {
        out += "  the top folder of ";
        out += s.fixed_drives ? "the drives " + *s.fixed_drives : std::string("every local drive");
        out += " and its DebugFiles folder, for log files\n"
               "    named with eight characters between two dots (such as app.20261225.log)\n"
               "    and debug files ending in .dbg\n";
    }
    if (app_data) {
        std::string user = s.user_appdata;
        if (user.empty()) user = UserDataFolder();
        const std::string common = s.common_appdata.empty() ? CommonDataFolder() : s.common_appdata;
        out += "  every file in " + user + "/Tarnwell and " + common + "/Tarnwell\n";
    }
    return out;
}

// The file's real path (links and "." or ".." resolved); "" when it cannot be had.
std::string RealPath(const std::string& path) {
    if (path.empty()) return "";
    std::error_code ec;
    const fs::path real = fs::canonical(PathOf(path), ec);
    return ec ? std::string() : TextOf(real);
}

const char* PackingName(const SupportFileEntry& e) {
    return e.stored ? "stored" : "deflated";
}

std::string SizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return text;
}

void PrintPlan(const std::vector<SupportFileEntry>& plan) {
    std::uint64_t total = 0;
    for (const auto& e : plan) {
        if (!e.excluded) total += e.size;
    }
    if (Output().json) {
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& e : plan) {
            entries.push_back({{"member", e.member}, {"source", e.source}, {"size", e.size},
                               {"group", SupportFileGroupName(e.group)}, {"stored", e.stored},
                               {"excluded", e.excluded}, {"scrubbed", e.scrubbed}});
        }
        PrintJson({{"entries", entries}, {"total_size", total}});
        return;
    }
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "%-24s %10s  %-8s  %s\n", "group", "size", "packed", "name");
    out += line;
    std::size_t sent = 0;
    for (const auto& e : plan) {
        std::snprintf(line, sizeof line, "%-24s %10s  %-8s  ", SupportFileGroupName(e.group),
                      SizeText(e.size).c_str(), PackingName(e));
        out += line + ForTerminal(e.member);
        if (e.excluded) out += "  (left out)";
        if (e.scrubbed) out += "  (secrets scrubbed)";
        if (!e.source.empty() && e.source != e.member) out += "  <- " + ForTerminal(e.source);
        out += "\n";
        if (!e.excluded) ++sent;
    }
    out += std::to_string(sent) + " of " + std::to_string(plan.size()) + " entries, " + SizeText(total) +
           " before compression.\n";
    Say(out);
}

// One answer from the terminal, lower case; "q" at the end of the input.
std::string Ask(ConsoleUserInterface& ui, const std::string& question) {
    PrintConsoleText(ui.Out(), "%s", question.c_str());
    std::fflush(ui.Out());
    std::string answer;
    if (!ui.ReadLine(answer)) return "q";
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer;
}

// The user consents on the terminal: everything at once, or entry by entry. False to stop.
bool Review(SupportFileGenerator& generator, ConsoleUserInterface& ui) {
    const auto plan = generator.PlanSupportFile();
    if (const std::string error = generator.PlanError(); !error.empty()) {
        Error("generate", ForTerminal(error));
        return false;
    }
    std::uint64_t total = 0;
    std::size_t count = 0;
    for (const auto& e : plan) {
        if (e.excluded) continue;
        total += e.size;
        ++count;
    }
    PrintPlan(plan);
    for (;;) {
        const std::string all = Ask(ui, "Send these " + std::to_string(count) + " entries (" + SizeText(total) +
                                    ")? [y]es, [r]eview one by one, [q]uit: ");
        if (all == "y" || all == "yes") return true;
        if (all == "q" || all == "quit" || all == "n" || all == "no") return false;
        if (all == "r" || all == "review") break;
    }
    for (const auto& e : plan) {
        if (e.excluded || e.source.empty()) continue;  // the information text always goes
        for (;;) {
            const std::string answer = Ask(ui, "Send " + ForTerminal(e.member) + " (" + SizeText(e.size) + ", " +
                                           SupportFileGroupName(e.group) + ")? [y]es, [n]o, [a]ll the rest, [q]uit: ");
            if (answer == "q" || answer == "quit") return false;
            if (answer == "a" || answer == "all") return true;
            if (answer == "n" || answer == "no") {
                generator.ExcludeEntry(e.source);
                break;
            }
            if (answer == "y" || answer == "yes" || answer.empty()) break;
        }
    }
    return true;
}

int RunGenerate(const Options& o) {
    CliUserInterface ui;
    ui.SetAssumeYes(o.yes);
    SimpleEventLoop loop;
    SupportFileGenerator generator({&ui, &loop});
    generator.InitNew();
    GenerateEvents events(!Output().quiet && !Output().json);
    generator.SetEventSink(&events);
    nlohmann::json warnings = nlohmann::json::array();
    const auto fail = [](int status, const std::string& error) {
        if (Output().json) PrintJson({{"status", status}, {"error", error}});
        return status;
    };

    // A registry key that cannot be read is a usage error, before anything changes.
    std::vector<std::pair<std::int32_t, std::string>> keys;
    for (const auto& key : o.add_key) {
        std::int32_t root = 0;
        std::string path;
        if (!ParseKeyArgument(key, root, path)) {
            return UsageError("generate", "unknown registry root in '" + key + "'");
        }
        keys.emplace_back(root, path);
    }

    if (std::string reason; !CheckDetailOptions(o.details, reason)) {
        UsageError("generate", reason);
        return fail(kExitUsage, reason);
    }
    // The body is read before anything is stored, so that a bad file changes nothing.
    std::string body_file_text;
    if (o.body_file) {
        std::string reason;
        if (!ReadBodyFile(*o.body_file, body_file_text, reason)) {
            const std::string error = "cannot read " + *o.body_file + ": " + reason;
            Error("generate", error);
            return fail(kExitUsage, error);
        }
    }

    auto user = generator.SupportUserInfo();
    if (ApplyDetailOptions(o.details, *user) && !StoreDetails("generate", *user)) {
        return fail(kExitNotStored, "your details could not be stored");
    }
    if (!user->InfoSufficient()) {
        if (ui.Interactive()) {
            user->ShowEditDialog(false);
            user->LoadUserDetails();
        }
        if (!user->InfoSufficient()) {
            const std::string error =
                "your contact details are not enough for a support file.\nGive --name (or "
                "--company) and --email (or --address), or run 'twsupport details --edit'.";
            Error("generate", error);
            return fail(sfgfNoUserInfo, error);
        }
    }

    if (o.support_id) generator.SetEmailSupportID(*o.support_id);
    if (o.subject) generator.SetEmailSubject(*o.subject);
    if (o.body) generator.SetEmailBody(*o.body);
    if (o.body_file) generator.SetEmailBody(body_file_text);
    generator.SetIncludeDebugFiles(!o.no_debug_files);
    generator.SetIncludeAppData(!o.no_app_data);

    // What was asked for and could not be added is a warning; the run goes on.
    int asked = 0;
    int added = 0;
    const auto warn = [&warnings](const std::string& text) {
        if (!Output().quiet) Error("generate", "warning: " + ForTerminal(text));
        warnings.push_back(text);
    };
    const auto add = [&](const std::function<void()>& call) {
        try {
            call();
            ++added;
        } catch (const SupportFileException& e) {
            warn(e.Description());
        }
    };
    generator.SetRaiseErrors(true);
    for (const auto& file : o.add) {
        ++asked;
        add([&] { generator.AddFile(file); });
    }
    for (const auto& folder : o.add_tree) {
        ++asked;
        std::string error;
        const auto files = FilesBelow(folder, error);
        if (!error.empty()) warn(error);
        if (files.empty() && error.empty()) warn("no files in " + folder);
        int from_tree = 0;
        for (const auto& file : files) {
            try {
                generator.AddFile(file);
                ++from_tree;
            } catch (const SupportFileException& e) {
                warn(e.Description());
            }
        }
        if (from_tree > 0) ++added;
    }
    for (const auto& [root, path] : keys) {
        ++asked;
        add([&, root = root, path = path] { generator.AddRegistryKey(root, path); });
    }
    generator.SetRaiseErrors(false);

    // What the user leaves out; the information text cannot be. Leaving out changes no
    // entry of the plan, so one plan serves every pattern.
    const std::vector<SupportFileEntry> entries =
        o.exclude.empty() ? std::vector<SupportFileEntry>{} : generator.PlanSupportFile();
    std::vector<std::string> real_sources;
    for (const auto& e : entries) real_sources.push_back(RealPath(e.source));
    for (const auto& pattern : o.exclude) {
        bool matched = false;
        // A path names the file however it was given: "logs/app.log", its absolute path,
        // a path through a link.
        const std::string real_pattern = RealPath(pattern);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            const std::string& real = real_sources[i];
            const bool hit = MatchesPathPattern(pattern, e.member) ||
                             MatchesPathPattern(pattern, e.source) ||
                             (!real.empty() && (MatchesPathPattern(pattern, real) ||
                                                real == real_pattern));
            if (!hit) continue;
            if (e.source.empty()) {
                warn(e.member + " cannot be left out");
                continue;
            }
            generator.ExcludeEntry(e.source);
            matched = true;
        }
        if (!matched) warn("--exclude " + pattern + " leaves nothing out");
    }
    if (o.preview) {
        const auto plan = generator.PlanSupportFile();
        // What would stop the build stops the preview, with the build's words and status.
        if (const std::string error = generator.PlanError(); !error.empty()) {
            Error("generate", ForTerminal(error));
            return fail(sfgfUserCancelled, error);
        }
        PrintPlan(plan);
        return kExitOk;
    }
    if (o.review) {
        if (!ui.Interactive()) return UsageError("generate", "--review asks on a terminal; there is none");
        if (!Review(generator, ui)) {
            const std::string error = generator.PlanError();
            if (!error.empty()) return fail(sfgfUserCancelled, error);
            Error("generate", "Cancelled.");
            return fail(sfgfUserCancelled, "cancelled at the review");
        }
    }

    if (std::string reason; o.output && !PrepareDestination(*o.output, false, reason)) {
        Error("generate", reason);
        return fail(4, reason);
    }

    InstallInterruptHandler();
    SupportFileGenerateStatus status;
    if (o.background) {
        status = generator.GenerateSupportFile(false);
        loop.RunUntilDone(generator);
        // The worker's status is not returned; the events tell what happened.
        if (status == sfgfOK && generator.CreatedFile().empty()) {
            if (events.last_error >= 0) {
                status = static_cast<SupportFileGenerateStatus>(events.last_error);
            } else if (!events.started && ui.MessagesShown() == 0) {
                status = sfgfUserCancelled;  // the e-mail prompt was cancelled
            } else {
                status = sfgfNoUserInfo;  // the address was refused
            }
        }
    } else {
        status = generator.GenerateSupportFile(true);
    }
    if (status != sfgfOK) {
        if (status == sfgfUserCancelled && !events.failed) Error("generate", "Cancelled.");
        return fail(status, events.error_text.empty() ? "not generated" : events.error_text);
    }

    // Only --json lists the members; with many files, reading them back takes a while.
    const auto members = Output().json ? ListZipMembers(generator.CreatedFile()).value_or(std::vector<ZipMember>{})
                                       : std::vector<ZipMember>{};
    // The component deletes its support file when it goes: the run takes it over first.
    std::string destination = o.output ? *o.output : TextOf(fs::current_path());
    std::error_code ec;
    std::string reserved;
    if (std::string reason; !PrepareDestination(destination, true, reason)) {
        Error("generate", reason);
        return fail(4, reason);
    }
    if (fs::is_directory(PathOf(destination), ec)) {
        std::string reason;
        reserved = ReserveOutputName(PathOf(destination), reason);
        if (reserved.empty()) {
            Error("generate", reason);
            return fail(4, reason);
        }
        destination = reserved;
        ui.AcceptReplacing(reserved);
    }
    // The digest that the build took as it wrote, asked for while the file is still the
    // component's; then the file is moved, so that the disk never holds it twice.
    const bool show_sha256 = Output().json || !Output().quiet;
    const std::string taken = show_sha256 ? generator.SupportFileSHA256() : "";
    generator.MoveSupportFile(destination);
    if (events.saved.empty()) {
        if (!reserved.empty()) DropReservation(reserved);
        Error("generate", events.save_error);
        return fail(4, events.save_error);
    }
    if (!NoteKeptSupportFile(TextOf(fs::absolute(PathOf(events.saved)))) && !Output().quiet) {
        Error("generate", "warning: the support file kept is not noted for 'twsupport save'");
    }

    // The texts the build writes itself do not count: the information and the redaction report.
    if (!Output().quiet && !Output().json && events.OnlyInfo()) {
        PrintConsoleText(stderr,
                     "Note: the support file holds only your details and message; no log or "
                     "debug files were found.\nSearched:\n%sAdd files with --add FILE (or a "
                     "pattern in quotes, such as --add '/var/log/myapp/*.log') or\n"
                     "--add-tree FOLDER (every file below it), each as often as needed.\n",
                     SearchedPlaces(!o.no_debug_files, !o.no_app_data).c_str());
    }
    const int exit_status = asked > 0 && added == 0 ? kExitNotAdded : kExitOk;
    const auto sha256 = [&] { return taken.empty() ? SupportFileChecksum(events.saved) : taken; };
    if (Output().json) {
        PrintJson({{"status", exit_status},
                   {"file", events.saved},
                   {"sha256", sha256()},
                   {"members", MembersJson(members)},
                   {"left_out", events.left_out},
                   {"warnings", warnings}});
    } else {
        // Before the path, which stays the last line a script reads.
        if (!Output().quiet) PrintConsoleText(stderr, "SHA-256: %s\n", sha256().c_str());
        // Even under --quiet, as mktemp -q does: the path is the result, not a remark.
        PrintConsoleText(stdout, "%s\n", events.saved.c_str());
    }
    return exit_status;
}

}  // namespace
}  // namespace twsupport::cli
