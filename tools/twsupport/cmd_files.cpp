// The verbs that keep and read support files: save, verify, show.
#include <twsupport/twsupport.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "command.h"
#include "console_output.h"
#include "shown_file.h"
#include "zip_listing.h"

namespace twsupport::cli {
namespace {

namespace fs = std::filesystem;

// Records how a save ended. RunSave reads it after SaveSupportFile: an empty saved counts as a
// failure, and error then holds the path and the reason if one was reported.
class SaveEvents : public SupportFileGeneratorEvents {
public:
    std::string saved;
    std::string error;
    void SaveFinished(const std::string& file) override { saved = file; }
    void SaveError(const std::string& file, const std::string& description) override {
        error = file + ": " + description;
    }
};

// The error_code overload does not throw: a path that cannot be examined counts as missing. A
// folder counts as existing.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(PathOf(path), ec);
}

struct SaveOptions {
    std::vector<std::string> files;
    bool yes = false;
};

// Declared ahead because the lambda in kSave names it before its definition.
int RunSave(const SaveOptions& o);

const Command kSave("save", "copy a support file to a place of your choice", [](CLI::App& app) {
    auto o = std::make_shared<SaveOptions>();
    Describe(app,
             "Usage: twsupport save [SOURCE] DEST\n\n"
             "Copies the support file SOURCE (by default the last one that 'twsupport generate'\n"
             "kept) to DEST. You are asked before an existing file is replaced or a missing\n"
             "folder is created; --yes answers yes (without a terminal nothing is replaced\n"
             "unless --yes is given).",
             "--json prints {\"source\", \"saved\"}.\n"
             "Exit status: 0 saved, 1 not saved, 64 bad usage.");
    // One option takes both names, because a single value must be DEST; two separate positionals
    // would give it to SOURCE first.
    app.add_option("SOURCE DEST", o->files, "the support file and where to copy it")
        ->type_name("")
        ->expected(1, 2)
        ->required();
    app.add_flag("-y,--yes", o->yes, "replace an existing file, create a missing folder");
    AddOutputFlags(app, true);
    // AddOutputFlags has to run first: get_option throws for an option that is not there yet.
    app.get_option("--quiet")->description("print errors and the path of the copy only");
    return [o] { return RunSave(*o); };
});

// Settles source and destination, refuses what would need an answer nobody can give, then lets the
// generator copy and reads the outcome from SaveEvents.
int RunSave(const SaveOptions& o) {
    std::string source = o.files.size() == 2 ? o.files[0] : std::string();
    // DEST is the last value whether there are one or two: for a.zip out.zip it is out.zip, and
    // for out.zip alone source stays empty. The option's required() and expected(1, 2) keep files
    // from being empty here, which back() relies on.
    const std::string destination = o.files.back();
    if (source.empty()) {
        // The file that generate noted through NoteKeptSupportFile; an empty SOURCE argument leads
        // here as well.
        source = LastKeptSupportFile();
        if (source.empty()) {
            Error("save", "no support file has been generated yet; give SOURCE");
            return 1;
        }
    }
    if (!Exists(source)) {
        Error("save", "no such file: " + source);
        return 1;
    }
    CliUserInterface ui;
    ui.SetAssumeYes(o.yes);
    // Replacing an existing file needs a yes, from --yes or from a terminal. A folder as DEST is
    // let through, since it is not itself the file to be replaced.
    if (Exists(destination) && !fs::is_directory(PathOf(destination)) && !o.yes && !ui.Interactive()) {
        Error("save", destination + " exists; give --yes to replace it");
        return 1;
    }
    // A folder would be made only on a yes, which nobody can give here.
    if (const fs::path folder = PathOf(destination).parent_path();
        !folder.empty() && !Exists(TextOf(folder)) && !o.yes && !ui.Interactive()) {
        Error("save", "the folder " + TextOf(folder) + " does not exist; give --yes to create it");
        return 1;
    }
    SimpleEventLoop loop;
    SupportFileGenerator generator({&ui, &loop});
    SaveEvents events;
    // Must be set before the save, as the outcome arrives through the sink.
    generator.SetEventSink(&events);
    generator.SaveSupportFile(source, destination);
    if (events.saved.empty()) {
        // A save that ends without either event leaves error empty too, hence the plain text.
        Error("save", events.error.empty() ? "not saved" : events.error);
        return 1;
    }
    if (Output().json)
        PrintJson({{"source", source}, {"saved", events.saved}});
    else
        PrintConsoleText(stdout, "%s\n", events.saved.c_str());  // the result, even under --quiet
    return kExitOk;
}

struct FileOption {
    std::string file;
};

struct VerifyOptions {
    std::string file;
    // Absent means that no comparison is made, which RunVerify treats as a match.
    std::optional<std::string> sha256;
};

int RunVerify(const VerifyOptions& o);
int RunShow(const FileOption& o);

// Damage is tested before the checksum, so a file with a damaged member and another SHA-256 ends
// as 2.
constexpr int kExitDamaged = 2;
constexpr int kExitOtherChecksum = 3;

const Command kVerify("verify", "tell whether a file is a support file", [](CLI::App& app) {
    auto o = std::make_shared<VerifyOptions>();
    Describe(app,
             "Usage: twsupport verify FILE [--sha256 HEX]\n\n"
             "Tells whether FILE is a support file (a zip archive with SupportInfo.txt), and\n"
             "reads every member back to test its CRC, as 'unzip -t' does.",
             "It also prints the file's SHA-256, which support can check it against;\n"
             "--sha256 HEX compares it with the one support was given.\n"
             "--json prints {\"file\", \"exists\", \"support_file\", \"sha256\", \"damaged\":\n"
             "[{\"member\", \"reason\"}], \"sha256_matches\" (with --sha256)}.\n"
             "Exit status: 0 a sound support file, 1 not one (or no such file), 2 a support\n"
             "file with a damaged member (a CRC that does not match), 3 a sound support file\n"
             "whose SHA-256 is not the one given, 64 bad usage.");
    app.add_option("FILE", o->file, "the file")->type_name("")->required();
    app.add_option("--sha256", o->sha256, "the SHA-256 the file should have (hexadecimal)")
        ->type_name("HEX");
    AddOutputFlags(app, true);
    return [o] { return RunVerify(*o); };
});

const Command kShow("show", "read a support file back", [](CLI::App& app) {
    auto o = std::make_shared<FileOption>();
    Describe(
        app,
        "Usage: twsupport show FILE\n\n"
        "Prints what the support file carries: the fields of its information text as\n"
        "written (contact details, support reference, subject, message), then every\n"
        "member with its size, compressed size and date, and the file's SHA-256.",
        "--json prints {\"file\", \"sha256\", \"details\": {\"name\", \"company\", \"address\", \"email\",\n"
        "\"telephone\"}, \"support_id\", \"subject\", \"body\", \"members\": [{\"name\", "
        "\"size\",\n"
        "\"compressed_size\", \"modified\"}]}, or {\"file\", \"error\"}.\n"
        "Exit status: 0 shown, 1 not a support file (or no such file), 64 bad usage.");
    app.add_option("FILE", o->file, "the support file")->type_name("")->required();
    AddOutputFlags(app, true);
    return [o] { return RunShow(*o); };
});

// Says why FILE is not a support file; the exit status.
int NotASupportFile(const char* verb, const std::string& file) {
    // Existence is tested first, because a missing path is not a folder either and would fall
    // through to the last message.
    if (!Exists(file))
        Error(verb, "no such file: " + file);
    else if (fs::is_directory(PathOf(file)))
        Error(verb, file + " is a folder, not a support file");
    else
        Error(verb, file + " is not a support file");
    return 1;
}

// Gathers the findings first, prints them as one JSON report if asked, then picks the status in
// this order: not a support file, damaged, other checksum, sound. The report thus goes out for
// each of these outcomes, with the error messages besides.
int RunVerify(const VerifyOptions& o) {
    // A SHA-256 has 256 bits at 4 bits a digit, so 64 digits; either case is accepted and lowered
    // below.
    if (o.sha256 && (o.sha256->size() != 64 ||
                     o.sha256->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)) {
        return UsageError("verify", "--sha256 takes the 64 hexadecimal digits of a SHA-256");
    }
    ConsoleUserInterface ui(ConsoleUserInterface::Mode::NonInteractive);
    SimpleEventLoop loop;
    SupportFileGenerator generator({&ui, &loop});
    const bool verified = generator.VerifySupportFile(o.file);
    const auto damaged = verified ? TestZipMembers(o.file).value_or(std::vector<DamagedMember>{})
                                  : std::vector<DamagedMember>{};
    // Stays empty for a file that is not a support file, and the JSON report then shows it empty.
    const std::string sha256 = verified ? SupportFileChecksum(o.file) : "";
    std::string expected = o.sha256.value_or("");
    // Lowered so that digits typed in capitals compare equal to a lower-case digest.
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // True without --sha256, so the mismatch branch below needs no further test of the option.
    const bool matches = !o.sha256 || sha256 == expected;
    if (Output().json) {
        nlohmann::json report = {{"file", o.file}, {"exists", Exists(o.file)}, {"support_file", verified},
                                 {"sha256", sha256}, {"damaged", nlohmann::json::array()}};
        for (const auto& d : damaged) report["damaged"].push_back({{"member", d.name}, {"reason", d.reason}});
        // Left out for a file that is not a support file: sha256 is empty there, and a false would
        // say nothing about the digest.
        if (o.sha256 && verified) report["sha256_matches"] = matches;
        PrintJson(report);
    }
    if (!verified) return NotASupportFile("verify", o.file);
    if (!damaged.empty()) {
        for (const auto& d : damaged) {
            Error("verify", o.file + ": " + ForTerminal(d.name) + " is damaged: " + d.reason);
        }
        Error("verify", o.file + " is a damaged support file; make a new one");
        return kExitDamaged;
    }
    if (!matches) {
        Error("verify", o.file + ": the SHA-256 is " + sha256 + ", not " + expected);
        return kExitOtherChecksum;
    }
    // The report is already printed, so the text form is skipped.
    if (Output().json) return kExitOk;
    Say(o.file + ": a support file" + (o.sha256 ? ", with the SHA-256 given" : "") + "\nSHA-256: " + sha256 + "\n");
    return kExitOk;
}

// Reads the file through ReadShownFile and prints it in one piece, as JSON or as text built up in
// out. Text taken from the file passes through ForTerminal for the text form, while the JSON form
// is given the fields without it.
int RunShow(const FileOption& o) {
    ConsoleUserInterface ui(ConsoleUserInterface::Mode::NonInteractive);
    SimpleEventLoop loop;
    SupportFileGenerator generator({&ui, &loop});
    const ShownFile shown = ReadShownFile(generator, o.file);
    // All three are needed: members and fields are dereferenced below.
    if (!shown.support_file || !shown.members || !shown.fields) {
        if (Output().json) PrintJson({{"file", o.file}, {"error", "not a support file"}});
        // A support file whose content could not be read gets a message of its own;
        // NotASupportFile would deny that it is one.
        if (shown.support_file) {
            Error("show", "the information text of " + o.file + " cannot be read");
            return 1;
        }
        return NotASupportFile("show", o.file);
    }
    const InfoFields& f = *shown.fields;
    const std::vector<ZipMember>& members = *shown.members;
    if (Output().json) {
        PrintJson({{"file", o.file},
                   {"sha256", SupportFileChecksum(o.file)},
                   {"details",
                    {{"name", f.details.ContactName()},
                     {"company", f.details.Company()},
                     {"address", f.details.Address()},
                     {"email", f.details.Email()},
                     {"telephone", f.details.Telephone()}}},
                   {"support_id", f.support_id},
                   {"subject", f.subject},
                   {"body", f.body},
                   {"members", MembersJson(members)}});
        return kExitOk;
    }
    std::string out = ForTerminal(f.details.FullSimpleInformation());
    out += "Support ID: " + ForTerminal(f.support_id) + "\n";
    out += "Subject: " + ForTerminal(f.subject) + "\n";
    // A body starts on a line of its own; an empty one leaves just "Message:".
    out += "Message:" + std::string(f.body.empty() ? "" : "\n") + ForTerminal(f.body) + "\n";
    out += "\nMembers:\n";
    // Holds the fixed columns of a row. snprintf cuts what does not fit, so member names, whose
    // length has no such bound, are appended to out instead.
    char line[96];
    std::snprintf(line, sizeof line, "  %12s %12s  %-16s  %s\n", "size", "compressed", "date",
                  "name");
    out += line;
    for (const auto& m : members) {
        // The casts match %llu, which needs unsigned long long whatever integer type the fields
        // have.
        std::snprintf(
            line, sizeof line, "  %12llu %12llu  %-16s  ", static_cast<unsigned long long>(m.size),
            static_cast<unsigned long long>(m.compressed_size), FormatTime(m.modified).c_str());
        out += line + ForTerminal(m.name) + "\n";
    }
    out += "\nSHA-256: " + SupportFileChecksum(o.file) + "\n";
    Say(out);
    return kExitOk;
}

}  // namespace
}  // namespace twsupport::cli
