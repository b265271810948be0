#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "platform/archive/archive.h"
#include "support/test_env.h"

namespace twsupport::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::ReadFileBytes;
using test::RunCommand;
using test::ShellQuote;

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xff);
    return out;
}

std::string Text(std::size_t size) {
    std::string out;
    for (int line = 0; out.size() < size; ++line) {
        out += "2024-01-01 12:00:00 line " + std::to_string(line) + " the service said hello\r\n";
    }
    out.resize(size);
    return out;
}

std::string Quoted(const std::vector<std::string>& items) {
    std::string list;
    for (const auto& item : items) list += " \"" + item + "\"";
    return list;
}

// Names in the folder (temporaries included, they begin with ".").
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

zip_int32_t MemberMethod(const std::string& archive, const std::string& member) {
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (za == nullptr) return -100;
    zip_stat_t st;
    zip_stat_init(&st);
    const zip_int32_t method =
        zip_stat(za, member.c_str(), 0, &st) == 0 ? static_cast<zip_int32_t>(st.comp_method) : -101;
    zip_discard(za);
    return method;
}

// More than the build reads ahead of the writer, whatever the number of CPUs.
constexpr std::size_t kReadAheadExceeded = 24u * 1024u * 1024u;

std::uint32_t Crc(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The CRC that the archive's directory holds for the member; 0 when there is none.
std::uint32_t MemberCrc(const std::string& archive, const std::string& member) {
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (za == nullptr) return 0;
    zip_stat_t st;
    zip_stat_init(&st);
    const std::uint32_t crc = zip_stat(za, member.c_str(), 0, &st) == 0 ? st.crc : 0;
    zip_discard(za);
    return crc;
}

struct Event {
    bool major;
    std::string text;
    std::int32_t percent;
};

class ZipArchiveTest : public test::EnvTest {
protected:
    ZipArchiveTest() {
        std::filesystem::create_directories(tree.Path("out"));
        ResetZipWriter(writer);
        ApplySupportFileOptions(writer);
        writer.ZipMajorStatus = [this](std::string& item, std::int32_t& percent, std::int32_t& cancel) {
            events.push_back({true, item, percent});
            if (on_major) on_major(item, cancel);
        };
        writer.ZipMinorStatus = [this](std::string& item, std::int32_t& percent, std::int32_t& cancel) {
            events.push_back({false, item, percent});
            if (on_minor) on_minor(percent, cancel);
        };
    }
    ~ZipArchiveTest() override { sys::ClearInjectedFailures(); }

    std::int16_t Build(const std::vector<std::string>& items) {
        return BuildZipArchive(archive, Quoted(items), writer);
    }
    std::vector<std::string> Majors() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.major) out.push_back(e.text);
        }
        return out;
    }
    // The digest that the build took while it wrote is that of the file it left.
    void ExpectDigestOfTheFile() const {
        EXPECT_EQ(writer.sha256.size(), 64u);
        EXPECT_EQ(writer.sha256, FileSha256(archive));
        FileInfo info;
        ASSERT_TRUE(InspectRegularFile(archive, info));
        EXPECT_EQ(writer.archive_file.inode, info.inode);
        EXPECT_EQ(writer.archive_file.size, info.size);
    }
    // The archive's folder holds nothing at all: no archive, no temporary.
    void ExpectNothingLeft() const {
        EXPECT_TRUE(FolderEntries(tree.Path("out")).empty())
            << ::testing::PrintToString(FolderEntries(tree.Path("out")));
    }

    ZipWriter writer;
    std::string archive = tree.Path("out/support.ZIP");
    std::vector<Event> events;
    std::function<void(const std::string&, std::int32_t&)> on_major;
    std::function<void(std::int32_t, std::int32_t&)> on_minor;
};

TEST(SplitItemList, ItemsInQuotes) {
    struct Case {
        const char* list;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {" \"/a/b.txt\" \"/c/*.log\"", {"/a/b.txt", "/c/*.log"}},
        {"   \"/a b/c.txt\"    \"/d\"  ", {"/a b/c.txt", "/d"}},
        {"\"/x\"\"/y\"", {"/x", "/y"}},
        {" \"\" \"/z\"", {"/z"}},
        {" \"/open", {"/open"}},
        {" /bare \"/q\"", {"/bare", "/q"}},
        {"", {}},
        {"    ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitItemList(c.list), c.items) << c.list;
}

TEST_F(ZipArchiveTest, StoresFlatUniqueMembersThatReadBackEqual) {
    const std::string info = tree.Write("common/SupportInfo.txt", "[Name]=Ann\r\n");
    const std::string a_log = Text(5000);
    const std::string b_log = RandomBytes(3000, 1);
    const std::string other_a = "another a.log\r\n";
    tree.Write("logs/a.log", a_log);
    tree.Write("logs/b.LOG", b_log);
    tree.Write("logs/c.txt", "not matched");
    const std::string other = tree.Write("other/A.log", other_a);
    // The same file through a link counts as the same file (on Windows, a hard link: a
    // symbolic link there needs a privilege that a user does not have).
#ifdef _WIN32
    std::filesystem::create_hard_link(info, tree.Path("link.txt"));
#else
    std::filesystem::create_symlink(info, tree.Path("link.txt"));
#endif

    ASSERT_EQ(Build({info, tree.Path("logs/*.log"), other, info, tree.Path("link.txt")}), 0)
        << writer.last_error;
    EXPECT_EQ(writer.last_error, "");
    EXPECT_FALSE(writer.cancelled);
    EXPECT_THAT(ListZipMembers(archive),
                ElementsAre("SupportInfo.txt", "a.log", "b.LOG", "A (2).log"));
    EXPECT_EQ(CountZipMembers(archive), 4);
    EXPECT_EQ(GetZipMemberText(archive, "SupportInfo.txt"), "[Name]=Ann\r\n");
    EXPECT_EQ(GetZipMemberText(archive, "a.log"), a_log);
    EXPECT_EQ(GetZipMemberText(archive, "b.LOG"), b_log);
    EXPECT_EQ(GetZipMemberText(archive, "A (2).log"), other_a);

    // Another reader agrees.
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(archive) + " 2>&1", &out), 0) << out;
    EXPECT_EQ(RunCommand("unzip -p " + ShellQuote(archive) + " " + ShellQuote("A (2).log"), &out), 0);
    EXPECT_EQ(out, other_a);
    EXPECT_EQ(RunCommand("unzip -p " + ShellQuote(archive) + " b.LOG", &out), 0);
    EXPECT_EQ(out, b_log);
    EXPECT_EQ(RunCommand("unzip -l " + ShellQuote(archive), &out), 0);
    EXPECT_THAT(out, HasSubstr("4 files"));

#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(archive).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    ExpectDigestOfTheFile();
    EXPECT_THAT(FolderEntries(tree.Path("out")), ElementsAre("support.ZIP"));

    // A name whose only dot begins it has no extension: the second one is ".profile (2)".
    const std::string first = tree.Write("home1/.profile", "one");
    const std::string second = tree.Write("home2/.profile", "two");
    ASSERT_EQ(Build({first, second}), 0) << writer.last_error;
    EXPECT_THAT(ListZipMembers(archive), ElementsAre(".profile", ".profile (2)"));
}

TEST_F(ZipArchiveTest, StatusTextsAndPercents) {
    const std::string small = tree.Write("in/small.txt", "x");
    const std::string empty = tree.Write("in/empty.txt", "");
    const std::string big = tree.Write("in/big.bin", RandomBytes(1024 * 1024, 2));
    ASSERT_EQ(Build({small, empty, big}), 0) << writer.last_error;

    EXPECT_THAT(Majors(), ElementsAre("Item 1 of 3", "Item 2 of 3", "Item 3 of 3"));
    // The numbers stand where the generator reads them: from the sixth character up to
    // " of ", and after " of ".
    int expected = 0;
    for (const auto& text : Majors()) {
        ++expected;
        const auto of = text.find(" of ");
        ASSERT_NE(of, std::string::npos);
        EXPECT_EQ(std::stoi(text.substr(5, of - 5)), expected);
        EXPECT_EQ(std::stoi(text.substr(of + 4)), 3);
    }

    // Minor percents per item: rising, ending at 100; several for the big file, bounded.
    std::vector<std::vector<std::int32_t>> percents;
    for (const auto& e : events) {
        if (e.major) {
            percents.emplace_back();
        } else {
            ASSERT_FALSE(percents.empty());
            percents.back().push_back(e.percent);
        }
    }
    ASSERT_EQ(percents.size(), 3u);
    for (const auto& item : percents) {
        ASSERT_FALSE(item.empty());
        EXPECT_TRUE(std::is_sorted(item.begin(), item.end()));
        EXPECT_EQ(item.back(), 100);
        EXPECT_GE(item.front(), 0);
    }
    EXPECT_THAT(percents[0], ElementsAre(100));
    EXPECT_THAT(percents[1], ElementsAre(100));
    EXPECT_GT(percents[2].size(), 5u);
    EXPECT_LE(percents[2].size(), 17u);  // one per 64 KiB at most
}

TEST_F(ZipArchiveTest, CancelLeavesNothing) {
    const std::string a = tree.Write("in/a.bin", RandomBytes(512 * 1024, 3));
    const std::string b = tree.Write("in/b.txt", Text(512 * 1024));
    struct Case {
        const char* name;
        bool at_major;
        int nth;  // the notification of that kind that cancels
    };
    const Case cases[] = {
        {"first major", true, 1}, {"second major", true, 2},
        {"first minor", false, 1}, {"third minor", false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int seen = 0;
        on_major = [&](const std::string&, std::int32_t& cancel) {
            if (c.at_major && ++seen == c.nth) cancel = -1;
        };
        on_minor = [&](std::int32_t, std::int32_t& cancel) {
            if (!c.at_major && ++seen == c.nth) cancel = -1;
        };
        events.clear();
        EXPECT_EQ(Build({a, b}), kZipBuildCancelled);
        EXPECT_TRUE(writer.cancelled);
        EXPECT_THAT(writer.last_error, HasSubstr("cancelled"));
        ExpectNothingLeft();
        // Nothing was reported after the cancel.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [&](const Event& e) { return e.major == c.at_major; }),
                  c.nth);
    }
}

TEST_F(ZipArchiveTest, SystemCallFailuresLeaveNothing) {
    const std::string a = tree.Write("in/a.bin", RandomBytes(3 * 1024 * 1024, 4));
    const std::string b = tree.Write("in/b.txt", Text(100000));
    struct Case {
        sys::Call call;
        int nth;
        int error;
        const char* says;
    };
    const Case cases[] = {
        {sys::Call::Write, 1, ENOSPC, "Could not write the support file"},
        {sys::Call::Write, 3, ENOSPC, "Could not write the support file"},
        {sys::Call::Fsync, 1, EIO, "Could not write the support file"},
        {sys::Call::Rename, 1, EACCES, "Could not write the support file"},
        // The archive's temporary is the first file opened: files are only examined
        // until the archive exists.
        {sys::Call::Open, 1, EMFILE, "Could not create the support file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call) * 100 + c.nth);
        sys::ClearInjectedFailures();
        sys::InjectFailure(c.call, c.nth, c.error);
        EXPECT_EQ(Build({a, b}), kZipBuildFailed);
        EXPECT_FALSE(writer.cancelled);
        EXPECT_THAT(writer.last_error, HasSubstr(c.says));
        EXPECT_THAT(writer.last_error, HasSubstr(archive));
        EXPECT_THAT(writer.last_error, HasSubstr(std::strerror(c.error)));
        ExpectNothingLeft();
    }
    sys::ClearInjectedFailures();
    ASSERT_EQ(Build({a, b}), 0) << writer.last_error;
    EXPECT_EQ(writer.last_error, "");
}

TEST_F(ZipArchiveTest, FailureLeavesAnEarlierFileUntouched) {
    const std::string earlier = tree.Write("out/support.ZIP", "earlier");
    sys::InjectFailure(sys::Call::Write, 1, ENOSPC);
    EXPECT_EQ(Build({tree.Write("in/a.txt", "a")}), kZipBuildFailed);
    EXPECT_EQ(ReadFileBytes(earlier), "earlier");
    EXPECT_THAT(FolderEntries(tree.Path("out")), ElementsAre("support.ZIP"));
}

TEST_F(ZipArchiveTest, ReplacesAnEmptyFileAtTheArchivePath) {
    tree.Write("out/support.ZIP", "");
    ASSERT_EQ(Build({tree.Write("in/a.txt", "a")}), 0) << writer.last_error;
    EXPECT_THAT(ListZipMembers(archive), ElementsAre("a.txt"));
}

TEST_F(ZipArchiveTest, FileThatVanishesBeforeItsTurnIsLeftOut) {
    // a is larger than what the build reads ahead, so b is not read yet when a begins.
    const std::string a_data = RandomBytes(kReadAheadExceeded, 7);
    const std::string a = tree.Write("in/a.bin", a_data);
    const std::string b = tree.Write("in/b.txt", "b");
    const std::string c = tree.Write("in/c.txt", Text(200000));
    on_major = [&](const std::string& item, std::int32_t&) {
        if (item == "Item 1 of 3") std::filesystem::remove(b);
    };
    ASSERT_EQ(Build({a, b, c}), 0) << writer.last_error;
    EXPECT_THAT(ListZipMembers(archive), ElementsAre("a.bin", "c.txt"));
    EXPECT_EQ(MemberCrc(archive, "a.bin"), Crc(a_data));
    EXPECT_EQ(GetZipMemberText(archive, "c.txt"), Text(200000));
    // Items are announced once each, and those after the gap count what is stored.
    EXPECT_THAT(Majors(), ElementsAre("Item 1 of 3", "Item 2 of 2"));
    EXPECT_EQ(events.back().percent, 100);
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(archive) + " 2>&1", &out), 0) << out;
    EXPECT_THAT(FolderEntries(tree.Path("out")), ElementsAre("support.ZIP"));
    ExpectDigestOfTheFile();
}

TEST_F(ZipArchiveTest, FileThatCannotBeReadWhenItsTurnComesIsLeftOut) {
    // Planning reads nothing: the first read is a's, inside the build. a is read in
    // pieces of 512 KiB; a failure in its first piece is known before a begins, a later
    // one after a was announced and partly written.
    struct Case {
        const char* name;
        int nth;
        std::vector<std::string> majors;
    };
    const Case cases[] = {
        {"first read", 1, {"Item 1 of 1"}},
        {"second piece", 2, {"Item 1 of 2", "Item 1 of 1"}},
        {"last piece", 4, {"Item 1 of 2", "Item 1 of 1"}},
    };
    const std::string a = tree.Write("in/a.txt", Text(2 * 1024 * 1024));
    const std::string b = tree.Write("in/b.txt", "b");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        sys::ClearInjectedFailures();
        sys::InjectFailure(sys::Call::Read, c.nth, EIO);
        ASSERT_EQ(Build({a, b}), 0) << writer.last_error;
        EXPECT_THAT(ListZipMembers(archive), ElementsAre("b.txt"));
        EXPECT_EQ(GetZipMemberText(archive, "b.txt"), "b");
        EXPECT_EQ(Majors(), c.majors);
        std::string out;
        EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(archive) + " 2>&1", &out), 0) << out;
    }
}

TEST_F(ZipArchiveTest, HandlerExceptionStopsTheBuildAndGoesOn) {
    const std::string a = tree.Write("in/a.txt", "a");
    on_minor = [](std::int32_t, std::int32_t&) { throw std::runtime_error("host failed"); };
    EXPECT_THROW(Build({a}), std::runtime_error);
    ExpectNothingLeft();
}

TEST_F(ZipArchiveTest, LastFileVanishingAndNothingReadable) {
    // a is larger than what the build reads ahead, so b is not read yet when a begins.
    const std::string a = tree.Write("in/a.bin", RandomBytes(kReadAheadExceeded, 8));
    const std::string b = tree.Write("in/b.txt", "b");
    on_major = [&](const std::string&, std::int32_t&) { std::filesystem::remove(b); };
    ASSERT_EQ(Build({a, b}), 0) << writer.last_error;
    EXPECT_THAT(ListZipMembers(archive), ElementsAre("a.bin"));
    EXPECT_THAT(Majors(), ElementsAre("Item 1 of 2"));

    // Every file gone: a failure, not an empty archive.
    std::filesystem::remove(archive);
    on_major = [&](const std::string&, std::int32_t&) {};
    EXPECT_EQ(Build({tree.Path("in/missing.txt"), b, tree.Path("nowhere/*.log")}), kZipBuildFailed);
    EXPECT_THAT(writer.last_error, HasSubstr("could be read"));
    ExpectNothingLeft();
}

// FIFOs and POSIX symlinks.
#ifndef _WIN32
TEST_F(ZipArchiveTest, SkipsWhatIsNotARegularFileWithoutBlocking) {
    tree.Write("logs/a.log", "a");
    ASSERT_EQ(::mkfifo(tree.Path("logs/pipe.log").c_str(), 0600), 0);
    std::filesystem::create_directories(tree.Path("logs/folder.log"));
    tree.Write("logs/folder.log/inner.log", "not taken: no recursion");
    std::filesystem::create_symlink(tree.Path("logs/pipe.log"), tree.Path("logs/link.log"));
    ASSERT_EQ(Build({tree.Path("logs/*.log"), tree.Path("logs/pipe.log"), tree.Path("logs")}), 0)
        << writer.last_error;
    EXPECT_THAT(ListZipMembers(archive), ElementsAre("a.log"));
    EXPECT_THAT(Majors(), ElementsAre("Item 1 of 1"));
}
#endif

TEST_F(ZipArchiveTest, StoresWhatDoesNotCompress) {
    const std::string random = tree.Write("in/random.bin", RandomBytes(200000, 6));
    const std::string text = tree.Write("in/text.log", Text(200000));
    const std::string empty = tree.Write("in/empty.log", "");
    ASSERT_EQ(Build({random, text, empty}), 0) << writer.last_error;
    EXPECT_EQ(MemberMethod(archive, "random.bin"), ZIP_CM_STORE);
    EXPECT_EQ(MemberMethod(archive, "text.log"), ZIP_CM_DEFLATE);
    EXPECT_EQ(MemberMethod(archive, "empty.log"), ZIP_CM_STORE);
    EXPECT_LT(std::filesystem::file_size(archive), 200000u + 200000u / 4);
    EXPECT_EQ(GetZipMemberText(archive, "empty.log"), "");
    EXPECT_EQ(ReadZipMemberText(archive, "empty.log"), std::optional<std::string>(""));
    EXPECT_EQ(GetZipMemberText(archive, "text.log"), Text(200000));
}

// Random bytes with a run of one byte, `run` long, in every 1000: deflate saves a little
// under run / 1000 of them.
std::string ShrinksBy(std::size_t size, std::size_t run, unsigned seed) {
    std::string out = RandomBytes(size, seed);
    for (std::size_t block = 0; block < size; block += 1000) {
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(block), std::min(run, size - block), 'a');
    }
    return out;
}

// What zip's own reader says of a member's method: "defN" (deflated) or "stor".
std::string MethodThatZipinfoShows(const std::string& archive, const std::string& member) {
    std::string out;
    if (RunCommand("zipinfo " + ShellQuote(archive) + " " + ShellQuote(member), &out) != 0) return "";
    std::istringstream line(out);
    const std::vector<std::string> fields{std::istream_iterator<std::string>(line), {}};
    return fields.size() > 5 ? fields[5] : "";
}

// A file is deflated when that saves 5 % of it (of its first piece when it is larger),
// else stored; the plan's test says the same before the build.
TEST_F(ZipArchiveTest, DeflatedWhenThatSavesFivePerCent) {
    constexpr std::size_t kPiece = 512 * 1024;
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t run;  // of every 1000 bytes
        const char* method;
    };
    const Case cases[] = {
        {"ten.bin", kPiece / 2, 100, "defN"},
        {"seven.bin", kPiece / 2, 70, "defN"},
        {"three.bin", kPiece / 2, 35, "stor"},
        {"large-ten.bin", 3 * kPiece, 100, "defN"},
        {"large-seven.bin", 3 * kPiece, 70, "defN"},
        {"large-three.bin", 3 * kPiece, 35, "stor"},
    };
    std::vector<std::string> items;
    std::vector<std::string> contents;
    unsigned seed = 40;
    for (const auto& c : cases) {
        contents.push_back(ShrinksBy(c.size, c.run, ++seed));
        items.push_back(tree.Write(std::string("in/") + c.name, contents.back()));
    }
    ASSERT_EQ(Build(items), 0) << writer.last_error;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // What deflate saves on the deciding bytes is what the case says.
        const std::string head = contents[i].substr(0, kPiece);
        uLongf packed = compressBound(static_cast<uLong>(head.size()));
        std::vector<Bytef> out(packed);
        ASSERT_EQ(compress2(out.data(), &packed, reinterpret_cast<const Bytef*>(head.data()),
                            static_cast<uLong>(head.size()), 6),
                  Z_OK);
        const double saved = 1.0 - static_cast<double>(packed) / static_cast<double>(head.size());
        EXPECT_LT(saved, static_cast<double>(c.run) / 1000.0);
        EXPECT_GT(saved, static_cast<double>(c.run) / 1000.0 - 0.01);
        EXPECT_EQ(MethodThatZipinfoShows(archive, c.name), c.method);
        EXPECT_EQ(WouldDeflate(head, c.size, writer), std::string(c.method) == "defN");
        EXPECT_EQ(MemberCrc(archive, c.name), Crc(contents[i]));
    }
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(archive) + " 2>&1", &out), 0) << out;
}

// Every reader at hand takes the archive whole: unzip, 7z, bsdtar (which extracts the
// members, to compare them) and Python's zipfile (which checks every CRC).
void ExpectEveryReaderReadsBack(const std::string& archive, const std::vector<std::string>& members,
                                const std::vector<std::string>& contents, const std::string& folder) {
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(archive) + " 2>&1", &out), 0) << out;
    EXPECT_EQ(RunCommand("7z t -bd " + ShellQuote(archive) + " 2>&1", &out), 0) << out;
    std::filesystem::create_directories(folder);
    EXPECT_EQ(RunCommand("bsdtar -xf " + ShellQuote(archive) + " -C " + ShellQuote(folder) + " 2>&1", &out), 0)
        << out;
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_TRUE(ReadFileBytes(folder + "/" + members[i]) == contents[i]) << members[i];
    }
    EXPECT_EQ(RunCommand(std::string(TWSUPPORT_TEST_PYTHON) +
                             " -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip())' " +
                             ShellQuote(archive) + " 2>&1",
                         &out),
              0)
        << out;
}

// Large files are deflated in pieces side by side; the pieces must join into the same
// content, whatever the size and whether a piece compresses, and the CRC must be the
// whole file's.
TEST_F(ZipArchiveTest, LargeFilesInPiecesReadBackWhole) {
    constexpr std::size_t kPiece = 512 * 1024;
    const std::size_t sizes[] = {kPiece - 1, kPiece, kPiece + 1, 2 * kPiece, 3 * kPiece + 7,
                                 5 * 1024 * 1024 + 12345};
    std::vector<std::string> items;
    std::vector<std::string> contents;
    std::vector<std::string> names;
    for (const std::size_t size : sizes) {
        // Lines that differ, so that each piece's blocks end in a different bit.
        std::string text;
        std::mt19937 random(static_cast<unsigned>(size));
        while (text.size() < size) {
            text += "2024-01-01 12:00:" + std::to_string(random() % 60) + " req " +
                    std::to_string(random() % 100000) + " done in " +
                    std::to_string(random() % 1000) + " ms\n";
        }
        text.resize(size);
        contents.push_back(text);
        names.push_back("f" + std::to_string(size) + ".log");
    }
    // Pieces that do not compress (stored blocks) between text and at the end.
    contents.push_back(Text(kPiece) + RandomBytes(kPiece, 13) + Text(kPiece + 99));
    names.push_back("random-between.log");
    contents.push_back(Text(kPiece) + RandomBytes(kPiece + 5, 14));
    names.push_back("random-last.log");
    for (std::size_t i = 0; i < names.size(); ++i) items.push_back(tree.Write("in/" + names[i], contents[i]));
    ASSERT_EQ(Build(items), 0) << writer.last_error;
    const auto members = ListZipMembers(archive);
    ASSERT_EQ(members, names);
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(members[i]);
        EXPECT_EQ(MemberMethod(archive, members[i]), ZIP_CM_DEFLATE);
        EXPECT_EQ(MemberCrc(archive, members[i]), Crc(contents[i]));
        EXPECT_EQ(GetZipMemberText(archive, members[i]), contents[i]);
    }
    ExpectEveryReaderReadsBack(archive, names, contents, tree.Path("extracted"));
    // Deflated well: pieces cost the ratio next to nothing.
    std::size_t total = 0;
    for (const auto& c : contents) total += c.size();
    const std::size_t random = 2 * kPiece + 5;
    EXPECT_LT(std::filesystem::file_size(archive), (total - random) / 3 + random);
    ExpectDigestOfTheFile();
}

// The first piece decides: a file that begins with random data is stored, one that begins
// with text is deflated, whatever follows.
TEST_F(ZipArchiveTest, TheFirstPieceDecidesBetweenStoreAndDeflate) {
    constexpr std::size_t kPiece = 512 * 1024;
    const std::string random_then_text = RandomBytes(kPiece, 9) + Text(kPiece * 2);
    const std::string text_then_random = Text(kPiece) + RandomBytes(kPiece * 2, 10);
    const std::string small_random = RandomBytes(kPiece / 2, 11);
    const std::string small_text = Text(kPiece / 2);
    struct Case {
        const char* name;
        const std::string& data;
        zip_int32_t method;
    };
    const Case cases[] = {
        {"random-then-text.bin", random_then_text, ZIP_CM_STORE},
        {"text-then-random.bin", text_then_random, ZIP_CM_DEFLATE},
        {"small-random.bin", small_random, ZIP_CM_STORE},
        {"small-text.log", small_text, ZIP_CM_DEFLATE},
    };
    std::vector<std::string> items;
    for (const auto& c : cases) items.push_back(tree.Write(std::string("in/") + c.name, c.data));
    ASSERT_EQ(Build(items), 0) << writer.last_error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MemberMethod(archive, c.name), c.method);
        EXPECT_EQ(MemberCrc(archive, c.name), Crc(c.data));
        EXPECT_EQ(GetZipMemberText(archive, c.name), c.data);
    }
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(archive) + " 2>&1", &out), 0) << out;
}

// A large file that fails halfway is dropped after part of it was written: the entries
// before it are written again from what the first attempt wrote, and everything else
// stays as it should be.
TEST_F(ZipArchiveTest, FileThatFailsHalfwayIsDroppedAndTheRestIsIntact) {
    const std::string stored = RandomBytes(300000, 12);
    const std::string deflated = Text(300000);
    const std::string after = Text(70000) + "after";
    const std::string s = tree.Write("in/stored.bin", stored);
    const std::string d = tree.Write("in/deflated.log", deflated);
    const std::string big = tree.Write("in/big.log", Text(2 * 1024 * 1024));
    const std::string c = tree.Write("in/after.log", after);
    // Reads: stored.bin, deflated.log, then big.log's four pieces.
    sys::InjectFailure(sys::Call::Read, 5, EIO);
    ASSERT_EQ(Build({s, d, big, c}), 0) << writer.last_error;
    EXPECT_THAT(ListZipMembers(archive), ElementsAre("stored.bin", "deflated.log", "after.log"));
    ASSERT_EQ(writer.left_out.size(), 1u);
    EXPECT_EQ(writer.left_out[0].member, "big.log");
    EXPECT_EQ(writer.left_out[0].error, EIO);
    EXPECT_EQ(MemberMethod(archive, "stored.bin"), ZIP_CM_STORE);
    EXPECT_EQ(MemberMethod(archive, "deflated.log"), ZIP_CM_DEFLATE);
    EXPECT_EQ(GetZipMemberText(archive, "stored.bin"), stored);
    EXPECT_EQ(GetZipMemberText(archive, "deflated.log"), deflated);
    EXPECT_EQ(GetZipMemberText(archive, "after.log"), after);
    EXPECT_EQ(MemberCrc(archive, "deflated.log"), Crc(deflated));
    EXPECT_THAT(Majors(), ElementsAre("Item 1 of 4", "Item 2 of 4", "Item 3 of 4", "Item 3 of 3"));
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(archive) + " 2>&1", &out), 0) << out;
    EXPECT_THAT(FolderEntries(tree.Path("out")), ElementsAre("support.ZIP"));
    ExpectDigestOfTheFile();
}

// After a file is dropped, the close runs again without reading any file a second time:
// a third read would fail, and there is none.
TEST_F(ZipArchiveTest, ManySmallFilesReadSideBySideKeepThePlansOrder) {
    // Several readers read small files ahead of their turn and finish in any order; a
    // large file among them is read in its turn. Members, notifications and what is left
    // out follow the plan all the same.
    constexpr std::size_t kFiles = 1500;
    constexpr std::size_t kLarge = 700;
    constexpr std::size_t kGone = 300;
    constexpr std::size_t kFolder = 1200;
    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04zu.txt", i);
        names.emplace_back(name);
        contents.push_back(i == kLarge     ? Text(2 * 1024 * 1024)
                           : i % 11 == 0   ? std::string()
                           : i % 7 == 0    ? RandomBytes(1000 + i, static_cast<unsigned>(i))
                                           : Text(100 + i * 37 % 4000));
        tree.Write("in/" + names.back(), contents.back());
    }
    const ArchivePlan plan = PlanZipArchive({tree.Path("in/*.txt")}, writer);
    ASSERT_EQ(plan.files.size(), kFiles);
    // Gone, or no longer a regular file, once planned.
    std::filesystem::remove(tree.Path("in/" + names[kGone]));
    std::filesystem::remove(tree.Path("in/" + names[kFolder]));
    std::filesystem::create_directory(tree.Path("in/" + names[kFolder]));

    ASSERT_EQ(BuildZipArchive(archive, plan, writer), 0) << writer.last_error;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < kFiles; ++i) {
        if (i != kGone && i != kFolder) kept.push_back(names[i]);
    }
    EXPECT_EQ(ListZipMembers(archive), kept);
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(za, nullptr);
    for (std::size_t i = 0, at = 0; i < kFiles; ++i) {
        if (i == kGone || i == kFolder) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        ASSERT_EQ(zip_stat_index(za, at++, 0, &st), 0);
        EXPECT_EQ(st.crc, Crc(contents[i])) << names[i];
        EXPECT_EQ(st.size, contents[i].size()) << names[i];
    }
    zip_discard(za);
    ASSERT_EQ(writer.left_out.size(), 2u);
    EXPECT_EQ(writer.left_out[0].member, names[kGone]);
    EXPECT_EQ(writer.left_out[0].error, ENOENT);
    EXPECT_EQ(writer.left_out[1].member, names[kFolder]);
    EXPECT_EQ(writer.left_out[1].error, EINVAL);
    // Each member ends with its 100 once, in order (a pass after a failure repeats the
    // last one); nothing is reported for the files left out.
    std::vector<std::string> finished;
    for (const auto& e : events) {
        if (!e.major && e.percent == 100 && (finished.empty() || finished.back() != e.text)) {
            finished.push_back(e.text);
        }
    }
    EXPECT_EQ(finished, kept);
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(archive) + " 2>&1", &out), 0) << out;
}

TEST_F(ZipArchiveTest, ADroppedFileMakesNoOtherFileReadTwice) {
    const std::string a = tree.Write("in/a.log", Text(300000));
    const std::string b = tree.Write("in/b.log", "b");
    const std::string c = tree.Write("in/c.bin", RandomBytes(100000, 13));
    // Opens: the archive's temporary, a, then b, which is taken as gone. Reads: a, c.
    sys::InjectFailure(sys::Call::Open, 3, ENOENT);
    sys::InjectFailure(sys::Call::Read, 3, EIO);
    ASSERT_EQ(Build({a, b, c}), 0) << writer.last_error;
    EXPECT_THAT(ListZipMembers(archive), ElementsAre("a.log", "c.bin"));
    EXPECT_EQ(GetZipMemberText(archive, "a.log"), Text(300000));
    EXPECT_EQ(GetZipMemberText(archive, "c.bin"), RandomBytes(100000, 13));
    EXPECT_THAT(Majors(), ElementsAre("Item 1 of 3", "Item 2 of 2"));
    // The file left out is named, with why.
    ASSERT_EQ(writer.left_out.size(), 1u);
    EXPECT_EQ(writer.left_out[0].path, b);
    EXPECT_EQ(writer.left_out[0].member, "b.log");
    EXPECT_EQ(writer.left_out[0].error, ENOENT);
}

// A large deflated file reports its share as it goes, in order, and a cancel in the middle
// of it stops the build at once.
TEST_F(ZipArchiveTest, LargeFileProgressAndCancelInTheMiddle) {
    const std::string big = tree.Write("in/big.log", Text(6 * 1024 * 1024));
    const std::string small = tree.Write("in/small.log", "small");
    ASSERT_EQ(Build({big, small}), 0) << writer.last_error;
    EXPECT_THAT(Majors(), ElementsAre("Item 1 of 2", "Item 2 of 2"));
    std::vector<std::int32_t> percents;
    for (const auto& e : events) {
        if (e.major && e.text == "Item 2 of 2") break;
        if (!e.major) {
            EXPECT_EQ(e.text, "big.log");
            percents.push_back(e.percent);
        }
    }
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_GT(percents.size(), 5u);
    EXPECT_EQ(percents.back(), 100);

    std::filesystem::remove(archive);
    events.clear();
    int seen = 0;
    on_minor = [&](std::int32_t, std::int32_t& cancel) {
        if (++seen == 3) cancel = -1;
    };
    EXPECT_EQ(Build({big, small}), kZipBuildCancelled);
    EXPECT_TRUE(writer.cancelled);
    EXPECT_EQ(seen, 3);
    EXPECT_THAT(Majors(), ElementsAre("Item 1 of 2"));
    ExpectNothingLeft();
}

// The digest follows the writer, which goes back only to finish each entry's header: it
// must come out as the file's whatever the entries, one large one last (hashed while the
// commit's fsync runs), many small ones, or a large one between small ones.
TEST_F(ZipArchiveTest, DigestIsTheFilesForEveryShapeOfArchive) {
    struct Shape {
        const char* name;
        std::vector<std::size_t> sizes;
    };
    const std::size_t large = 20u << 20;  // past the writer's buffer and its writeback steps
    const std::vector<Shape> shapes = {
        {"one large entry", {large}},
        {"many small entries", std::vector<std::size_t>(400, 3000)},
        {"small, large, small", {1000, large, 1000}},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string folder = tree.Path(std::string("in/") + shape.name);
        std::vector<std::string> items;
        for (std::size_t i = 0; i < shape.sizes.size(); ++i) {
            // Half random, half text: both stored and deflated entries.
            const std::string content = i % 2 == 0 ? RandomBytes(shape.sizes[i], static_cast<unsigned>(i))
                                                   : Text(shape.sizes[i]);
            items.push_back(tree.Write(std::string("in/") + shape.name + "/f" + std::to_string(i), content));
        }
        ASSERT_EQ(Build(items), 0) << writer.last_error;
        EXPECT_EQ(CountZipMembers(archive), static_cast<int>(items.size()));
        ExpectDigestOfTheFile();
        std::filesystem::remove_all(folder);
    }
}

// Beyond 4 GiB the entry takes zip64 sizes, deflated or stored. The files are sparse, so
// the test needs little disk.
TEST_F(ZipArchiveTest, FilesBeyondFourGiBTakeZip64) {
    const std::uint64_t size = (4ull << 30) + 65536;  // just past what 32-bit sizes hold
    const std::string head = Text(100000);
    const std::string path = tree.Path("in/huge.log");
    std::filesystem::create_directories(tree.Path("in"));
    {
        std::ofstream out(path, std::ios::binary);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        out.seekp(static_cast<std::streamoff>(size - 5));
        out.write("tail\n", 5);
    }
    ASSERT_EQ(std::filesystem::file_size(path), size);
    ASSERT_EQ(Build({path, tree.Write("in/after.txt", "after")}), 0) << writer.last_error;
    EXPECT_THAT(ListZipMembers(archive), ElementsAre("huge.log", "after.txt"));
    EXPECT_EQ(GetZipMemberText(archive, "after.txt"), "after");
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(za, nullptr) << error;
    zip_stat_t st;
    zip_stat_init(&st);
    ASSERT_EQ(zip_stat(za, "huge.log", 0, &st), 0);
    EXPECT_EQ(st.size, size);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    zip_discard(za);
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(archive) + " 2>&1", &out), 0) << out;
    ExpectDigestOfTheFile();
}

TEST_F(ZipArchiveTest, EmptyItemListGivesMinusOne) {
    for (const char* list : {"", "   ", " \"\""}) {
        EXPECT_EQ(BuildZipArchive(archive, list, writer), -1) << list;
        EXPECT_TRUE(events.empty());
        ExpectNothingLeft();
    }
}

TEST_F(ZipArchiveTest, ResetKeepsHandlersAndOptionsWork) {
    writer.compression_level = 0;
    writer.flat_names = false;
    writer.recurse = true;
    writer.file_mode = 0644;
    writer.last_error = "old";
    writer.cancelled = true;
    tree.Write("deep/x.log", Text(10000));
    tree.Write("deep/sub/y.log", "y");
    ASSERT_EQ(Build({tree.Path("deep/*.log")}), 0) << writer.last_error;
    // The folders from the root on, without a drive, each after a '/'.
    const std::string root = std::filesystem::canonical(tree.Root()).relative_path().generic_string();
    EXPECT_THAT(ListZipMembers(archive), ElementsAre(root + "/deep/x.log", root + "/deep/sub/y.log"));
    EXPECT_EQ(MemberMethod(archive, root + "/deep/x.log"), ZIP_CM_STORE);

    ResetZipWriter(writer);
    EXPECT_EQ(writer.compression_level, 6);
    EXPECT_TRUE(writer.flat_names);
    EXPECT_FALSE(writer.recurse);
    EXPECT_EQ(writer.file_mode, 0600u);
    EXPECT_EQ(writer.last_error, "");
    EXPECT_FALSE(writer.cancelled);
    EXPECT_TRUE(writer.ZipMajorStatus);
    EXPECT_TRUE(writer.ZipMinorStatus);
}

TEST_F(ZipArchiveTest, ReadingArchivesOfOtherToolsAndNonArchives) {
    tree.Write("in/SupportInfo.txt", "[Name]=Bo\r\n");
    tree.Write("in/big.txt", std::string(kMemberTextLimit + 1, 'z'));
    const std::string other = tree.Path("out/other.zip");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(tree.Path("in")) + " && zip -q " + ShellQuote(other) +
                         " SupportInfo.txt big.txt"),
              0);
    EXPECT_EQ(CountZipMembers(other), 2);
    EXPECT_THAT(ListZipMembers(other), ElementsAre("SupportInfo.txt", "big.txt"));
    EXPECT_EQ(GetZipMemberText(other, "SupportInfo.txt"), "[Name]=Bo\r\n");
    EXPECT_EQ(GetZipMemberText(other, "supportinfo.txt"), "");  // exact names only
    EXPECT_EQ(GetZipMemberText(other, "missing.txt"), "");
    EXPECT_EQ(GetZipMemberText(other, "big.txt"), "");  // past the bound
    EXPECT_EQ(ReadZipMemberText(other, "SupportInfo.txt"), "[Name]=Bo\r\n");
    EXPECT_EQ(ReadZipMemberText(other, "supportinfo.txt"), std::nullopt);
    EXPECT_EQ(ReadZipMemberText(other, "big.txt"), std::nullopt);

    const std::string text = tree.Write("in/plain.zip", "not an archive");
    std::vector<std::string> not_archives = {text, tree.Path("in/missing.zip"), tree.Path("in")};
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(tree.Path("in/fifo.zip").c_str(), 0600), 0);
    not_archives.push_back(tree.Path("in/fifo.zip"));
#endif
    for (const std::string& path : not_archives) {
        EXPECT_EQ(CountZipMembers(path), 0) << path;
        EXPECT_TRUE(ListZipMembers(path).empty()) << path;
        EXPECT_EQ(GetZipMemberText(path, "SupportInfo.txt"), "") << path;
    }
}

}  // namespace
}  // namespace twsupport::platform
