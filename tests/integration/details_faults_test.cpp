// The contact details under real faults: a full file system under the store, and
// processes killed in the middle of a save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "twsupport/registry.h"
#include "twsupport/support_user_info.h"

namespace twsupport {
namespace {

using test::EnvTest;
using test::RunCommand;
using test::ShellQuote;

// One whole record of contact details. The field order matters, because the tests and Stored()
// fill it by position. The comparison takes in all five fields, so a record mixed from two saves
// equals neither of them.
struct Details {
    std::string name, company, address, email, telephone;
    bool operator==(const Details&) const = default;
};

// Lets a failed expectation print the record's fields, with bars that make empty ones visible.
std::ostream& operator<<(std::ostream& os, const Details& d) {
    return os << "{" << d.name << "|" << d.company << "|" << d.address << "|" << d.email << "|"
              << d.telephone << "}";
}

// Reads the five values back from the store one by one. A missing value comes back as an empty
// string, so the tests cannot tell it from one stored empty.
Details Stored() {
    const auto read = [](const char* value) {
        return ReadRegString(HKEY_LOCAL_MACHINE_VALUE, kDefaultDetailsKey, value, "");
    };
    return {read("Fullname"), read("Company"), read("Address"), read("Email"), read("Telephone")};
}

// Sets all five fields on a fresh object before saving, so nothing carries over from an earlier
// save. When the save fails, `why` receives the reason if the caller gave one.
bool Save(const Details& d, std::string* why = nullptr) {
    CSupportUserInfo r;
    r.SetContactName(d.name);
    r.SetCompany(d.company);
    r.SetAddress(d.address);
    r.SetEmail(d.email);
    r.SetTelephone(d.telephone);
    return r.SaveUserDetails(kDefaultDetailsKey, why);
}

// A small tmpfs of the test's own, mounted only when the tests run as root.
class SmallFileSystem {
public:
    // A mount that cannot be made is no error here. The reason is kept, and the test asks
    // Mounted() and skips itself with that text.
    explicit SmallFileSystem(const std::string& where) : where_(where) {
        std::filesystem::create_directories(where_);
        if (::geteuid() != 0) {
            reason_ = "a full file system needs a tmpfs mount, which needs root";
            return;
        }
        if (::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") != 0) {
            reason_ = std::string("tmpfs cannot be mounted here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        // The lazy unmount succeeds even while something still holds a file open there, such as
        // the store.
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Reason() const { return reason_; }
    // Writes one file until the file system is full.
    void Fill() const {
        // Each block is flushed at once, so a full file system puts the stream into a failed state
        // and the next write ends the loop. With 512 KiB and blocks of 4096 bytes that takes at
        // most 128 rounds.
        std::ofstream out(where_ + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    }

private:
    std::string where_;
    std::string reason_;
    bool mounted_ = false;
};

class DetailsFaults : public EnvTest {};

TEST_F(DetailsFaults, AFullStoreKeepsTheOldDetailsAndTheCliSaysWhy) {
    SmallFileSystem fs(tree.Path("small"));
    if (!fs.Mounted()) GTEST_SKIP() << fs.Reason();
    // Only the store moves to the small file system. The temporary folder stays outside it, so the
    // failures below come from the store. Apply() must run before the first save for the new path
    // to count.
    settings.registry = tree.Path("small/registry.sqlite3");
    Apply();
    const Details old{"Old Name", "Old Co", "Old Road", "old@example.test", "111"};
    // The old record has to be stored while there is still room, as it is what every failed save
    // must leave in place.
    ASSERT_TRUE(Save(old));
    fs.Fill();

    // Every verb that takes details from options refuses to go on without them.
    const std::string env = "TWSUPPORT_REGISTRY=" + ShellQuote(settings.registry) +
                            " TWSUPPORT_TEMP_DIR=" + ShellQuote(settings.temp_dir) + " ";
    const std::vector<std::string> commands = {
        "details --name 'New Name' --email new@example.test",
        "generate --name 'New Name' --email new@example.test --yes --no-debug-files --no-app-data",
        "transmit --customer-id C1 --name 'New Name' --email new@example.test " +
            ShellQuote(tree.Write("s.zip", "zip")),
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args);
        std::string out;
        const int code = RunCommand(
            env + ShellQuote(TWSUPPORT_CLI_PATH) + " " + args + " 2>&1 </dev/null", &out);
        EXPECT_EQ(code, 74) << out;
        // The verb is the text before the first space, so "details --name ..." gives "details",
        // which the message must repeat.
        const std::string verb = args.substr(0, args.find(' '));
        EXPECT_NE(out.find("twsupport " + verb + ": your details could not be stored: " +
                           settings.registry + ": "),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("New Name"), std::string::npos) << "nothing claims the new details";
        EXPECT_EQ(Stored(), old);
    }

    std::string why;
    EXPECT_FALSE(Save({"New", "", "", "new@example.test", ""}, &why));
    EXPECT_EQ(why.rfind(settings.registry + ": ", 0), 0u) << why;
    EXPECT_EQ(Stored(), old);
}

// A child saves two whole records in turn until it is killed; whatever moment the kill
// comes, the store holds one of them (or the first record before the child began).
TEST_F(DetailsFaults, AKilledSaveLeavesTheOldRecordOrTheNew) {
    // The three records differ from each other in all five fields, with some left empty in one and
    // filled in another. Any mixture of two saves therefore matches none of them.
    const Details start{"Start", "S Co", "S Road", "s@example.test", "000"};
    const Details a{"Ann A", "", "A Road", "a@example.test", "111"};
    const Details b{"Bob B", "B Co", "", "b@example.test", ""};
    ASSERT_TRUE(Save(start));

    // A fixed seed gives the same delays on each run, though the moment a kill lands still depends
    // on scheduling.
    std::mt19937 random(20261225);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    constexpr int kKills = 60;
    int saved_in_all = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        // The child sends one byte through this pipe once it is running, so the random delay
        // starts from there and not from the fork.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            (void)::write(ready[1], "r", 1);
            // The loop has no end, so the child never returns into the test framework. Even rounds
            // save `a` and odd rounds save `b`, which means each save after the first has a
            // different record to replace.
            for (int n = 0;; ++n) Save(n % 2 == 0 ? a : b);
        }
        ::close(ready[1]);
        char r;
        ASSERT_EQ(::read(ready[0], &r, 1), 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        // The child must be gone before the store is read, or a save could still be under way
        // during the comparison.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const Details now = Stored();
        EXPECT_TRUE(now == start || now == a || now == b) << "kill " << kill << ": " << now;
        // The store is not reset between rounds. Once one save has gone through, each later round
        // counts too, so the final check asks only that some save finished at all.
        if (now != start) ++saved_in_all;
    }
    EXPECT_GT(saved_in_all, 0) << "the kills came before any save";
}

}  // namespace
}  // namespace twsupport
