#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <twsupport/twsupport.h>

#include "command.h"
#include "console_output.h"
#include "details_options.h"

namespace twsupport::cli {
namespace {

int RunGenerate(const Args& args);

constexpr int kExitNotAdded = 5;

const std::string kUsage = std::string(
    "Usage: twsupport generate [OPTIONS]\n\n"
    "Builds a support file: your contact details, the support reference, subject and\n"
    "message, the application's log and debug files, its application-data folders and\n"
    "the files and registry keys you add. The support file is kept in the current folder\n"
    "(or at --output) and its path is printed.\n\n"
    "Contact details (set and stored for next time):\n") +
    kDetailFlagsHelp +
    "\nWhat goes in:\n"
    "  --support-id ID      the support case reference\n"
    "  --subject TEXT       the subject\n"
    "  --body TEXT          the message (or --body-file FILE)\n"
    "  --add FILE           a file or a pattern such as /var/log/app/*.log (repeatable)\n"
    "  --add-key ROOT\\PATH  a registry key to export, e.g. HKCU\\Software\\Tarnwell\n"
    "                       (repeatable)\n"
    "  --no-debug-files     leave out the debug and log files of the drives\n"
    "  --no-app-data        leave out the application-data folders\n\n"
    "How:\n"
    "  --output DEST        where to keep the support file\n"
    "  --background         build in the background (the way a desktop host does)\n"
    "  --yes                accept the confirmation of your e-mail address as it is\n\n"
    "Ctrl-C cancels. Exit status: 0 done, 1 no or insufficient contact details or an\n"
    "invalid e-mail address, 2 no temporary folder, 3 cancelled or failed, 4 the support\n"
    "file could not be kept, 5 an added file or key could not be added, 64 bad usage\n"
    "(an invalid --email or a --body-file that cannot be read among it), 74 the contact\n"
    "details given could not be stored.\n";

const Command kGenerate("generate", "build a support file", kUsage.c_str(), RunGenerate);

class GenerateEvents : public SupportFileGeneratorEvents {
public:
    ProgressOutput progress{"Building support file"};
    std::string finished;
    std::string saved;
    std::string save_error;
    bool started = false;
    bool failed = false;
    // The reason of the last CreationError; -1 for none.
    int last_error = -1;

    void CreationStarted() override { started = true; }
    void CreationProgress(float value, bool& cancel) override {
        progress.Update(value);
        if (Interrupted()) cancel = true;
    }
    void CreationFinished(const std::string& file) override {
        progress.Update(100);
        progress.Finish();
        finished = file;
    }
    void CreationError(SupportFileGenerateStatus reason, const std::string& description) override {
        progress.Finish();
        std::fprintf(stderr, "%s\n", description.c_str());
        last_error = reason;
        if (reason == sfgfUserCancelled) failed = true;
    }
    void SaveFinished(const std::string& file) override { saved = file; }
    void SaveError(const std::string& file, const std::string& description) override {
        save_error = file + ": " + description;
    }
};

std::string DefaultOutputName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "support-file-%Y%m%d-%H%M%S.zip", &local);
    return (std::filesystem::current_path() / buffer).string();
}

// The whole of a body file (a regular file, a pipe, a terminal); false with the reason
// for anything that cannot be read to its end, a folder among them.
bool ReadBodyFile(const std::string& path, std::string& body, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    body = std::move(text);
    return true;
}

void NoteLastSupportFile(const std::string& path) {
    const std::string note = LastSupportFileNote();
    if (note.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(note).parent_path(), ec);
    std::ofstream(note, std::ios::trunc) << path << "\n";
}

int RunGenerate(const Args& args) {
    std::vector<std::string> with_values = kDetailFlags;
    for (const char* f : {"support-id", "subject", "body", "body-file", "add", "add-key", "output"}) {
        with_values.emplace_back(f);
    }
    Options options(args, with_values, {"no-debug-files", "no-app-data", "background", "yes"});
    if (!options.ok()) return UsageError(kGenerate, options.error());
    if (!options.Positional().empty()) {
        return UsageError(kGenerate, "unexpected argument '" + options.Positional().front() + "'");
    }
    if (options.Has("body") && options.Has("body-file")) {
        return UsageError(kGenerate, "give --body or --body-file, not both");
    }

    if (std::string reason; !CheckDetailFlags(options, reason)) {
        return UsageError(kGenerate, reason);
    }
    // The body is read before anything is stored, so that a bad file changes nothing.
    std::string body_file_text;
    if (options.Has("body-file")) {
        std::string reason;
        if (!ReadBodyFile(options.Value("body-file"), body_file_text, reason)) {
            std::fprintf(stderr, "twsupport generate: cannot read %s: %s\n",
                         options.Value("body-file").c_str(), reason.c_str());
            return kExitUsage;
        }
    }

    ConsoleUserInterface ui;
    ui.SetAssumeYes(options.Has("yes"));
    SimpleEventLoop loop;
    SupportFileGenerator generator({&ui, &loop});
    generator.InitNew();
    GenerateEvents events;
    generator.SetEventSink(&events);

    auto user = generator.SupportUserInfo();
    if (ApplyDetailFlags(options, *user) && !StoreDetails("generate", *user)) {
        return kExitNotStored;
    }
    if (!user->InfoSufficient()) {
        if (ui.Interactive()) {
            user->ShowEditDialog(false);
            user->LoadUserDetails();
        }
        if (!user->InfoSufficient()) {
            std::fprintf(stderr,
                         "twsupport generate: your contact details are not enough for a support "
                         "file.\nGive --name (or --company) and --email (or --address), or run "
                         "'twsupport details --edit'.\n");
            return sfgfNoUserInfo;
        }
    }

    if (options.Has("support-id")) generator.SetEmailSupportID(options.Value("support-id"));
    if (options.Has("subject")) generator.SetEmailSubject(options.Value("subject"));
    if (options.Has("body")) generator.SetEmailBody(options.Value("body"));
    if (options.Has("body-file")) generator.SetEmailBody(body_file_text);
    generator.SetIncludeDebugFiles(!options.Has("no-debug-files"));
    generator.SetIncludeAppData(!options.Has("no-app-data"));

    // Added files and keys report their problems as errors here.
    generator.SetRaiseErrors(true);
    try {
        for (const auto& file : options.Values("add")) generator.AddFile(file);
        for (const auto& key : options.Values("add-key")) {
            std::int32_t root = 0;
            std::string path;
            if (!ParseKeyArgument(key, root, path)) {
                return UsageError(kGenerate, "unknown registry root in '" + key + "'");
            }
            generator.AddRegistryKey(root, path);
        }
    } catch (const SupportFileException& e) {
        std::fprintf(stderr, "twsupport generate: %s\n", e.Description().c_str());
        return kExitNotAdded;
    }
    generator.SetRaiseErrors(false);

    InstallInterruptHandler();
    SupportFileGenerateStatus status;
    if (options.Has("background")) {
        status = generator.GenerateSupportFile(false);
        loop.RunUntilIdle();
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
        if (status == sfgfUserCancelled && !events.failed) std::fprintf(stderr, "Cancelled.\n");
        return status;
    }

    // The component deletes its support file when it goes; keep a copy first.
    std::string destination =
        options.Has("output") ? options.Value("output") : DefaultOutputName();
    std::error_code ec;
    if (std::filesystem::is_directory(destination, ec)) {
        destination = (std::filesystem::path(destination) /
                       std::filesystem::path(DefaultOutputName()).filename())
                          .string();
    }
    generator.SaveSupportFile("", destination);
    if (events.saved.empty()) {
        std::fprintf(stderr, "twsupport generate: %s\n", events.save_error.c_str());
        return 4;
    }
    NoteLastSupportFile(std::filesystem::absolute(events.saved).string());
    std::printf("%s\n", events.saved.c_str());
    return kExitOk;
}

}  // namespace
}  // namespace twsupport::cli
