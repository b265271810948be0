// The verbs that keep and read support files: save, verify, show.
#include <cstdio>
#include <fstream>
#include <string>

#include <twsupport/twsupport.h>

#include "command.h"
#include "console_output.h"

namespace twsupport::cli {
namespace {

class SaveEvents : public SupportFileGeneratorEvents {
public:
    std::string saved;
    std::string error;
    void SaveFinished(const std::string& file) override { saved = file; }
    void SaveError(const std::string& file, const std::string& description) override {
        error = file + ": " + description;
    }
};

int RunSave(const Args& args);
int RunVerify(const Args& args);
int RunShow(const Args& args);

const Command kSave(
    "save", "copy a support file to a place of your choice",
    "Usage: twsupport save [SOURCE] DEST\n\n"
    "Copies the support file SOURCE (by default the last one that 'twsupport generate'\n"
    "kept) to DEST. You are asked before an existing file is replaced or a missing folder\n"
    "is created; --yes answers yes. Exit status: 0 saved, 1 not saved, 64 bad usage.\n",
    RunSave);

const Command kVerify("verify", "tell whether a file is a support file",
                      "Usage: twsupport verify FILE\n\n"
                      "Exit status 0 when FILE is a support file (a .zip with SupportInfo.txt),\n"
                      "1 when it is not.\n",
                      RunVerify);

const Command kShow("show", "read a support file back",
                    "Usage: twsupport show FILE\n\n"
                    "Prints the contact details and the support fields that the support file "
                    "carries.\n",
                    RunShow);

int RunSave(const Args& args) {
    Options options(args, {}, {"yes"});
    if (!options.ok()) return UsageError(kSave, options.error());
    const auto& pos = options.Positional();
    if (pos.empty() || pos.size() > 2) return UsageError(kSave, "give [SOURCE] DEST");
    std::string source = pos.size() == 2 ? pos[0] : std::string();
    const std::string destination = pos.back();
    if (source.empty()) {
        std::ifstream note(LastSupportFileNote());
        std::getline(note, source);
        if (source.empty()) {
            std::fprintf(stderr, "twsupport save: no support file has been generated yet; give "
                                 "SOURCE\n");
            return 1;
        }
    }
    ConsoleUserInterface ui;
    ui.SetAssumeYes(options.Has("yes"));
    SimpleEventLoop loop;
    SupportFileGenerator generator({&ui, &loop});
    SaveEvents events;
    generator.SetEventSink(&events);
    generator.SaveSupportFile(source, destination);
    if (events.saved.empty()) {
        std::fprintf(stderr, "twsupport save: %s\n", events.error.c_str());
        return 1;
    }
    std::printf("%s\n", events.saved.c_str());
    return kExitOk;
}

int RunVerify(const Args& args) {
    Options options(args, {}, {});
    if (!options.ok()) return UsageError(kVerify, options.error());
    if (options.Positional().size() != 1) return UsageError(kVerify, "give one FILE");
    ConsoleUserInterface ui(ConsoleUserInterface::Mode::NonInteractive);
    SimpleEventLoop loop;
    SupportFileGenerator generator({&ui, &loop});
    const std::string& file = options.Positional().front();
    if (generator.VerifySupportFile(file)) {
        std::printf("%s: a support file\n", file.c_str());
        return kExitOk;
    }
    std::printf("%s: not a support file\n", file.c_str());
    return 1;
}

int RunShow(const Args& args) {
    Options options(args, {}, {});
    if (!options.ok()) return UsageError(kShow, options.error());
    if (options.Positional().size() != 1) return UsageError(kShow, "give one FILE");
    ConsoleUserInterface ui(ConsoleUserInterface::Mode::NonInteractive);
    SimpleEventLoop loop;
    SupportFileGenerator generator({&ui, &loop});
    const std::string& file = options.Positional().front();
    if (!generator.VerifySupportFile(file)) {
        std::fprintf(stderr, "twsupport show: %s is not a support file\n", file.c_str());
        return 1;
    }
    // Read into a record of its own, so that the stored details are not shown instead.
    auto user = generator.SupportUserInfo();
    for (auto set : {&CSupportUserInfo::SetContactName, &CSupportUserInfo::SetCompany,
                     &CSupportUserInfo::SetAddress, &CSupportUserInfo::SetEmail,
                     &CSupportUserInfo::SetTelephone}) {
        ((*user).*set)("");
    }
    generator.SetFilename(file);
    std::printf("%s", ForTerminal(user->FullSimpleInformation()).c_str());
    std::printf("Support ID: %s\n", ForTerminal(generator.EmailSupportID()).c_str());
    std::printf("Subject: %s\n", ForTerminal(generator.EmailSubject()).c_str());
    std::printf("Body: %s\n", ForTerminal(generator.EmailBody()).c_str());
    return kExitOk;
}

}  // namespace
}  // namespace twsupport::cli
