#include <twsupport/twsupport.h>

#include <cstdio>

#include "command.h"
#include "console_output.h"

namespace twsupport::cli {
namespace {

int RunConfig(const Args& args);

const Command kConfig(
    "config", "show, read or download the support configuration",
    "Usage: twsupport config show\n"
    "       twsupport config get KEY\n"
    "       twsupport config download [--config-url URL] [--force]\n"
    "       twsupport config where\n\n"
    "show      prints the support configuration held in the local cache\n"
    "get       prints the value of one key of it (as the component reads it)\n"
    "download  fetches the configuration from URL (default: the settings' config_host)\n"
    "          and replaces the cache\n"
    "where     prints the cache file in use\n\n"
    "Exit status: 0 done; 1 nothing is cached (show, where) or no internet (download);\n"
    "2 the configuration could not be found (download); 64 for a usage error.\n",
    RunConfig);

int RunConfig(const Args& args) {
    Options opts(args, {"config-url"}, {"force"});
    if (!opts.ok()) return UsageError(kConfig, opts.error());
    const auto& words = opts.Positional();
    if (words.empty()) return UsageError(kConfig, "show, get KEY, download or where?");
    const std::string& verb = words[0];

    cSupportConfiguration config;
    if (opts.Has("config-url")) config.SetConfigFileURL(opts.Value("config-url"));

    if (verb == "show" && words.size() == 1) {
        if (!config.Loaded()) {
            std::fprintf(stderr, "twsupport config: no support configuration is cached; "
                                 "'twsupport config download' fetches it.\n");
            return 1;
        }
        std::fputs(ForTerminal(config.ConfigurationText()).c_str(), stdout);
        return kExitOk;
    }
    if (verb == "get" && words.size() == 2) {
        std::printf("%s\n", ForTerminal(config.GetSetting(words[1])).c_str());
        return kExitOk;
    }
    if (verb == "where" && words.size() == 1) {
        if (config.CacheFile().empty()) return 1;
        std::printf("%s\n", config.CacheFile().c_str());
        return kExitOk;
    }
    if (verb == "download" && words.size() == 1) {
        switch (config.DownloadSupportCfgInfo(opts.Has("force"))) {
            case gscrOK:
                if (config.CacheFile().empty()) {
                    std::printf("Downloaded %s (no folder could take the cache).\n",
                                config.ConfigFileURL().c_str());
                } else {
                    std::printf("Downloaded %s to %s\n", config.ConfigFileURL().c_str(),
                                config.CacheFile().c_str());
                }
                return kExitOk;
            case gscrNoInternet:
                std::fprintf(stderr, "twsupport config: Could not connect to the Internet\n");
                return 1;
            case gscrSupportCFGFileNotFound:
                std::fprintf(stderr, "twsupport config: the support configuration could not be "
                                     "found at %s\n", config.ConfigFileURL().c_str());
                return 2;
        }
    }
    return UsageError(kConfig, "show, get KEY, download or where?");
}

}  // namespace
}  // namespace twsupport::cli
