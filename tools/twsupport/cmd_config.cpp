/*
 * Shows, queries, locates or downloads the support configuration through a cSupportConfiguration.
 * Each subcommand's callback records its Action while the command line is parsed, and the closure
 * returned at setup then hands that Action and the shared Options to RunConfig. Show, get and
 * where answer from the cache and return 1 through NothingCached when there is none; download
 * fetches first and maps the download status to an exit status.
 */
#include <twsupport/twsupport.h>

#include <cstdio>

#include "command.h"
#include "configuration_notes.h"
#include "console_output.h"

namespace twsupport::cli {
namespace {

struct Options {
    std::string key;
    std::optional<std::string> config_url;
    bool force = false;
};

enum class Action { Show, Get, Download, Where };

int RunConfig(Action action, const Options& o);

const Command kConfig(
    "config", "show, read or download the support configuration", [](CLI::App& app) {
        auto o = std::make_shared<Options>();
        // Shared like the options: the subcommand callbacks write it during parsing and the
        // closure reads it afterwards. Show is just a starting value, since require_subcommand(1)
        // refuses a command line without exactly one verb.
        auto action = std::make_shared<Action>(Action::Show);
        Describe(
            app,
            "Usage: twsupport config show\n"
            "       twsupport config get KEY\n"
            "       twsupport config download [--config-url URL] [--force]\n"
            "       twsupport config where\n\n"
            "show      prints the support configuration held in the local cache\n"
            "get       prints the value of one key of it (as the component reads it)\n"
            "download  fetches the configuration from URL (default: the settings'\n"
            "          config_host) and replaces the cache\n"
            "where     prints the cache file in use",
            "--json prints {\"cache\", \"text\"} (show), {\"key\", \"value\", \"found\"} (get),\n"
            "{\"cache\"} (where), {\"url\", \"cache\", \"status\"} (download).\n"
            "Exit status: 0 done; 1 nothing is cached (show, where), the key is not there\n"
            "(get) or no internet (download); 2 the configuration could not be had: not\n"
            "found, or its server out of reach (download); 64 for a usage error.");
        app.require_subcommand(1);
        const auto verb = [&app, action](const char* name, const char* what, Action a) {
            CLI::App* sub = app.add_subcommand(name, what);
            // Captures action and a by value; app is a reference meant for setup and must not be
            // captured here, as the callback runs later.
            sub->callback([action, a] { *action = a; });
            AddOutputFlags(*sub, true);
            return sub;
        };
        verb("show", "print the cached configuration", Action::Show);
        verb("get", "print the value of one key", Action::Get)
            ->add_option("KEY", o->key, "the key")
            ->type_name("")
            ->required();
        CLI::App* download = verb("download", "fetch the configuration", Action::Download);
        download->add_option("--config-url", o->config_url, "where it is served")->type_name("URL");
        download->add_flag("--force", o->force, "fetch even when fetched already");
        verb("where", "print the cache file in use", Action::Where);
        return [o, action] { return RunConfig(*action, *o); };
    });

// The text in what continues the sentence after "cached": for get with the key Host it is ", so it
// holds no Host", giving "no support configuration is cached, so it holds no Host; 'twsupport
// config download' fetches it." The result is the exit status for the caller to return.
int NothingCached(const std::string& what) {
    Error("config", "no support configuration is cached" + what +
                        "; 'twsupport config download' fetches it.");
    return 1;
}

int RunConfig(Action action, const Options& o) {
    cSupportConfiguration config;
    // Download is the one verb that defines --config-url, so the others keep the configuration's
    // own URL.
    if (o.config_url) config.SetConfigFileURL(*o.config_url);
    const bool json = Output().json;

    switch (action) {
        case Action::Show:
            if (!config.Loaded()) return NothingCached("");
            if (json)
                PrintJson({{"cache", config.CacheFile()}, {"text", config.ConfigurationText()}});
            else
                Say(ForTerminal(config.ConfigurationText()));
            return kExitOk;
        case Action::Get: {
            if (!config.Loaded()) return NothingCached(", so it holds no " + o.key);
            // GetSetting's default stands in only for a name that occurs nowhere.
            const std::string missing = std::string("\x01missing");
            // The sentinel tells an absent key from one with an empty value: an empty value
            // differs from it, so found is true, a blank line is printed and the status is 0.
            const std::string value = config.GetSetting(o.key, missing);
            const bool found = value != missing;
            // Printed for a missing key too, with an empty value in place of the sentinel; the
            // error and status 1 follow.
            if (json) PrintJson({{"key", o.key}, {"value", found ? value : ""}, {"found", found}});
            if (!found) {
                Error("config", "the support configuration has no " + o.key);
                return 1;
            }
            if (!json) Say(ForTerminal(value) + "\n");
            return kExitOk;
        }
        case Action::Where:
            // Needs a cache path, not a loaded configuration, unlike show and get.
            if (config.CacheFile().empty()) return NothingCached("");
            if (json)
                PrintJson({{"cache", config.CacheFile()}});
            else
                Say(config.CacheFile() + "\n");
            return kExitOk;
        case Action::Download: {
            const auto status = config.DownloadSupportCfgInfo(o.force);
            // Comes before the switch, so that a failed download is reported as JSON as well.
            if (json) {
                PrintJson({{"url", config.ConfigFileURL()},
                           {"cache", config.CacheFile()},
                           {"status", int{status}}});
            }
            switch (status) {
                case gscrOK:
                    NoteUnverifiedConfiguration("config", config);
                    // A download that no folder could cache still counts as done.
                    if (config.CacheFile().empty()) {
                        Say("Downloaded " + config.ConfigFileURL() +
                            " (no folder could take the cache).\n");
                    } else {
                        Say("Downloaded " + config.ConfigFileURL() + " to " + config.CacheFile() +
                            "\n");
                    }
                    return kExitOk;
                case gscrNoInternet:
                    Error("config", "Could not connect to the Internet");
                    return 1;
                case gscrSupportCFGFileNotFound:
                    // An empty DownloadFailure leaves just the URL to name; otherwise the text
                    // comes from ConfigurationFailure.
                    Error("config", config.DownloadFailure().empty()
                                        ? "the support configuration could not be found at " +
                                              config.ConfigFileURL()
                                        : ConfigurationFailure(config));
                    return 2;
            }
            // A status without a case above ends as 2, with no message of its own.
            return 2;
        }
    }
    return kExitUsage;
}

}  // namespace
}  // namespace twsupport::cli
