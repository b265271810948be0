// The configuration downloaded from a real HTTP server, cached, and read by new objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/syscalls.h"
#include "support/test_env.h"
#include "support/test_platform.h"
#include "support/test_servers.h"
#include "twsupport/support_configuration.h"

namespace twsupport::test {
namespace {

using ::testing::SizeIs;

// Runs a local HTTP server over the tree's www folder and a configuration object pointed at it.
// Tests change what is served by writing www/support.cfg, and see whether a call went to the
// network by counting logged requests.
class DownloadTest : public EnvTest {
protected:
    DownloadTest() : http(tree.Path("www"), tree.Path("http.log")) {}
    // Injected failures are set through free functions, not on an object, so one still pending
    // when a test ends or leaves early through an ASSERT could reach the next test.
    ~DownloadTest() override { platform::sys::ClearInjectedFailures(); }

    std::string Cache() const { return tree.Path("common/Tarnwell/Support File/TWSupport.cfg"); }
    // Counts log entries that contain the path; each comparison adds 0 or 1. Failed requests count
    // as well, which the 404 test relies on.
    std::size_t Fetches() const {
        std::size_t n = 0;
        for (const auto& r : http.Requests()) n += r.find("/support.cfg") != std::string::npos;
        return n;
    }
    // Creates the object on first use, so a test can write files or change settings beforehand.
    // Resetting config makes the next call start with a new object.
    cSupportConfiguration& Config() {
        if (!config) {
            config = std::make_unique<cSupportConfiguration>();
            config->SetConfigFileURL(http.Url("/support.cfg"));
        }
        return *config;
    }

    HttpServer http;
    // Declared after http, so it is destroyed first and the server outlives the object that uses
    // it.
    std::unique_ptr<cSupportConfiguration> config;
};

TEST_F(DownloadTest, ADownloadIsCachedWithCrLfAndReadByANewObject) {
    // The same two lines are served once with bare LF and once with bare CR; both must come out
    // with CRLF.
    for (const char* served : {"supportfile.limits.max=10\nsupportfile.server.ftp=ftp.example/\n",
                               "supportfile.limits.max=10\rsupportfile.server.ftp=ftp.example/\r"}) {
        tree.Write("www/support.cfg", served);
        config.reset();
        EXPECT_EQ(Config().DownloadSupportCfgInfo(true), gscrOK);
        const std::string text = "supportfile.limits.max=10\r\nsupportfile.server.ftp=ftp.example/\r\n";
        EXPECT_EQ(Config().ConfigurationText(), text);
        EXPECT_TRUE(Config().Loaded());
        EXPECT_TRUE(Config().Downloaded());
        EXPECT_EQ(Config().CacheFile(), Cache());
        // The cache holds the text plus one more CRLF, so the file ends with an empty line that
        // ConfigurationText does not have.
        EXPECT_EQ(ReadFileBytes(Cache()), text + "\r\n");
#ifdef _WIN32
        // Shared for reading, as 0644 is.
        EXPECT_FALSE(IsUsersAlone(Cache()));
#else
        EXPECT_EQ(std::filesystem::status(Cache()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0644));
#endif

        cSupportConfiguration fresh;  // loads the cache before any download
        // Asking for a value is enough to load the cache. The object then counts as loaded but not
        // as downloaded, so the two flags tell a cached text from a fetched one.
        EXPECT_EQ(fresh.SupFileMaxSize(), 10);
        EXPECT_EQ(fresh.SupFileUploadServer(), "ftp.example/");
        EXPECT_TRUE(fresh.Loaded());
        EXPECT_FALSE(fresh.Downloaded());
    }
}

TEST_F(DownloadTest, OnlyAForcedDownloadFetchesAgain) {
    tree.Write("www/support.cfg", "a=1\n");
    bool force = false;
    EXPECT_EQ(Config().DownloadSupportCfgInfo(force), gscrOK);
    EXPECT_EQ(Config().DownloadSupportCfgInfo(force), gscrOK);
    // The first unforced call fetches because nothing was downloaded yet, and the second is
    // answered without a request. Forcing then brings the count to 2.
    EXPECT_EQ(Fetches(), 1u);
    force = true;
    EXPECT_EQ(Config().DownloadSupportCfgInfo(force), gscrOK);
    EXPECT_EQ(Fetches(), 2u);
    // The flag is passed as a variable to show that the call leaves it as it was.
    EXPECT_TRUE(force);

    // Reading the cache returns the object to the cached state: the next call fetches.
    Config().ReadSupportCFGInfo();
    EXPECT_FALSE(Config().Downloaded());
    EXPECT_EQ(Config().DownloadSupportCfgInfo(false), gscrOK);
    EXPECT_EQ(Fetches(), 3u);
}

TEST_F(DownloadTest, UntilADownloadSucceedsEveryCallFetches) {
    // Nothing was written to www/support.cfg, so the server has no such file. A failure is not
    // remembered as a download, hence two requests for two unforced calls.
    EXPECT_EQ(Config().DownloadSupportCfgInfo(false), gscrSupportCFGFileNotFound);  // 404
    EXPECT_EQ(Config().DownloadSupportCfgInfo(false), gscrSupportCFGFileNotFound);
    EXPECT_EQ(Fetches(), 2u);
    EXPECT_FALSE(Config().Loaded());
}

TEST_F(DownloadTest, AFailedDownloadKeepsTheTextAndTheCache) {
    tree.Write("www/support.cfg", "supportfile.limits.max=1\n");
    ASSERT_EQ(Config().DownloadSupportCfgInfo(true), gscrOK);
    const std::string cached = ReadFileBytes(Cache());
    // Not found, an empty body, a server error and a refused connection all give the same result
    // code. After each, the value, the Downloaded flag and the cache bytes must still be those of
    // the first success.
    for (const std::string& url :
         {http.Url("/_404/support.cfg"), http.Url("/_empty/support.cfg"),
          http.Url("/_status/500/support.cfg"),
          "127.0.0.1:" + std::to_string(ClosedPort()) + "/support.cfg"}) {
        Config().SetConfigFileURL(url);
        EXPECT_EQ(Config().DownloadSupportCfgInfo(true), gscrSupportCFGFileNotFound) << url;
        EXPECT_EQ(Config().SupFileMaxSize(), 1) << url;
        EXPECT_TRUE(Config().Downloaded());
        EXPECT_EQ(ReadFileBytes(Cache()), cached) << url;
    }
}

TEST_F(DownloadTest, ANewerDownloadReplacesTheCacheForTheNextObject) {
    tree.Write("www/support.cfg", "supportfile.limits.max=1\n");
    ASSERT_EQ(Config().DownloadSupportCfgInfo(true), gscrOK);
    tree.Write("www/support.cfg", "supportfile.limits.max=2\n");
    ASSERT_EQ(Config().DownloadSupportCfgInfo(true), gscrOK);
    EXPECT_EQ(cSupportConfiguration().SupFileMaxSize(), 2);
    // The temporary file beside the cache must be gone once the new text is in place.
    EXPECT_FALSE(std::filesystem::exists(Cache() + ".tmp"));
}

TEST_F(DownloadTest, ACacheWriteThatFailsLeavesTheOldCacheWholeAndTheNewTextInForce) {
    tree.Write("www/support.cfg", "supportfile.limits.max=1\n");
    ASSERT_EQ(Config().DownloadSupportCfgInfo(true), gscrOK);
    // The library folder does not exist and the state folder would lie beneath an ordinary file,
    // so neither can take the text. Only the common folder is left, and its write is the one made
    // to fail.
    settings.library_dir = tree.Path("lib/missing");
    settings.state_dir = tree.Write("not-a-folder", "x") + "/state";
    Apply();
    tree.Write("www/support.cfg", "supportfile.limits.max=2\n");
    // Each step of replacing the cache fails in turn. The download still reports success with the
    // new value 2 in force, while the file on disk keeps the complete old text with 1.
    for (auto call : {platform::sys::Call::Write, platform::sys::Call::Fsync,
                      platform::sys::Call::Rename}) {
        platform::sys::InjectFailure(call, 1, ENOSPC);
        EXPECT_EQ(Config().DownloadSupportCfgInfo(true), gscrOK);
        // Cleared before the checks, so that they and the next round run without the injected
        // failure.
        platform::sys::ClearInjectedFailures();
        EXPECT_EQ(Config().SupFileMaxSize(), 2);
        EXPECT_EQ(ReadFileBytes(Cache()), "supportfile.limits.max=1\r\n\r\n");
        // Searches the whole tree, since a leftover temporary file could lie in any of the cache
        // folders.
        for (const auto& e : std::filesystem::recursive_directory_iterator(tree.Root())) {
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        }
    }
}

TEST_F(DownloadTest, WhenTheCommonCacheCannotBeReplacedTheNextFolderTakesTheText) {
    tree.Write("www/support.cfg", "supportfile.limits.max=1\n");
    ASSERT_EQ(Config().DownloadSupportCfgInfo(true), gscrOK);
    tree.Write("www/support.cfg", "supportfile.limits.max=2\n");
    // Only the rename into the common folder fails. The library folder is next in order and can be
    // written here, so it takes the new text and CacheFile names it.
    platform::sys::InjectFailure(platform::sys::Call::Rename, 1, EIO);
    EXPECT_EQ(Config().DownloadSupportCfgInfo(true), gscrOK);
    EXPECT_EQ(Config().CacheFile(), tree.Path("lib/TWSupport.cfg"));
    EXPECT_EQ(Config().SupFileMaxSize(), 2);
    EXPECT_EQ(ReadFileBytes(tree.Path("lib/TWSupport.cfg")), "supportfile.limits.max=2\r\n\r\n");
    // The shared copy is every user's: a download that did not write it leaves it alone.
    EXPECT_EQ(ReadFileBytes(Cache()), "supportfile.limits.max=1\r\n\r\n");
}

TEST_F(DownloadTest, TheCachesAreReadInTheirOrderAndTheUsersOwnOnlyWhenNoSharedOneHasACopy) {
    struct Case {
        const char* what;
        bool common, library, own;
        // The value expected from a new object: the number of the file that was read, or 0 when
        // there is none.
        std::int32_t read;
    };
    const Case cases[] = {
        {"all three", true, true, true, 1},
        {"the library's and the user's", false, true, true, 2},
        {"the user's alone", false, false, true, 3},
        {"none", false, false, false, 0},
    };
    // In reading order, and in step with the present array below; file i holds the limit i + 1, so
    // the value read tells which file it came from.
    const std::filesystem::path files[] = {Cache(), tree.Path("lib/TWSupport.cfg"),
                                           tree.Path("state/TWSupport.cfg")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool present[] = {c.common, c.library, c.own};
        for (int i = 0; i < 3; ++i) {
            // Files from the case before must go first; removing one that is not there is no
            // error.
            std::filesystem::remove(files[i]);
            if (!present[i]) continue;
            std::filesystem::create_directories(files[i].parent_path());
            tree.Write(std::filesystem::relative(files[i], tree.Root()).string(),
                       "supportfile.limits.max=" + std::to_string(i + 1) + "\r\n");
            // Later places are newer, the user's own copy even from the future: the order
            // decides, not the time.
            std::filesystem::last_write_time(
                files[i], std::filesystem::file_time_type::clock::now() +
                              std::chrono::hours(24 * i));
        }
        // A new object for each case, so no text loaded for an earlier one can answer.
        EXPECT_EQ(cSupportConfiguration().SupFileMaxSize(), c.read);
    }
}

TEST_F(DownloadTest, ACacheThatCannotBeWrittenAnywhereStillLeavesTheTextInForce) {
    // An ordinary file stands where the common folder should be, and the state folder would lie
    // beneath it. With the library folder missing, all three places refuse the cache.
    settings.common_appdata = tree.Write("not-a-folder", "x");
    settings.library_dir = tree.Path("lib/missing");
    settings.state_dir = tree.Path("not-a-folder/state");
    Apply();
    tree.Write("www/support.cfg", "supportfile.limits.max=3\n");
    EXPECT_EQ(Config().DownloadSupportCfgInfo(true), gscrOK);
    EXPECT_EQ(Config().SupFileMaxSize(), 3);
    // An empty path means that no cache file was written; the download itself still counts as a
    // success.
    EXPECT_EQ(Config().CacheFile(), "");
}

TEST_F(DownloadTest, WhenNoSharedFolderTakesTheCacheTheUsersOwnFolderDoes) {
    settings.common_appdata = tree.Write("not-a-folder", "x");
    settings.library_dir = tree.Path("lib/missing");
    Apply();
    tree.Write("www/support.cfg", "supportfile.limits.max=5\n");
    EXPECT_EQ(Config().DownloadSupportCfgInfo(true), gscrOK);
    // Only the state folder is left usable, so it is the last resort for writing as it is for
    // reading, and a new object finds the value there.
    EXPECT_EQ(Config().CacheFile(), tree.Path("state/TWSupport.cfg"));
    EXPECT_EQ(cSupportConfiguration().SupFileMaxSize(), 5);
#ifdef _WIN32
    EXPECT_TRUE(IsUsersAlone(tree.Path("state")));
#else
    // Unlike the shared copy, which everyone may read, this folder is open to its owner alone. The
    // mask drops the special mode bits, so only the ordinary permissions are compared.
    EXPECT_EQ(std::filesystem::status(tree.Path("state")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0700));
#endif
}

}  // namespace
}  // namespace twsupport::test
