/*
 * Checks the record of a user's support details, first in memory and then through the registry.
 * The memory tests cover when the details suffice, the two text forms, and reading the bracketed
 * form back. The store tests save a record, look at the raw values beneath its key and load it
 * into a fresh object, including saves that are refused. Fill and ExpectFields carry all five
 * fields between a Fields value and the record, so most tests compare whole records. The last test
 * follows the stored record into the component, which must be constructed after the save.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/test_env.h"
#include "twsupport/twsupport.h"

#ifdef _WIN32
#include "platform/registry/store_win.h"
#endif

namespace twsupport {
namespace {

using test::EnvTest;

constexpr std::int32_t HKLM = HKEY_LOCAL_MACHINE_VALUE;
// The path used when a save or load names none: tests below save without a path and look for the
// values here.
constexpr const char* kKey = "SOFTWARE\\Tarnwell\\Support";

// The tests fill this by position, so the order of the members matters; {} stands for five empty
// fields.
struct Fields {
    std::string name, company, address, email, telephone;
};

// Sets every field, the empty ones too, so nothing from an earlier Fill on the same object
// remains.
void Fill(CSupportUserInfo& info, const Fields& f) {
    info.SetContactName(f.name);
    info.SetCompany(f.company);
    info.SetAddress(f.address);
    info.SetEmail(f.email);
    info.SetTelephone(f.telephone);
}

void ExpectFields(const CSupportUserInfo& info, const Fields& f) {
    EXPECT_EQ(info.ContactName(), f.name);
    EXPECT_EQ(info.Company(), f.company);
    EXPECT_EQ(info.Address(), f.address);
    EXPECT_EQ(info.Email(), f.email);
    EXPECT_EQ(info.Telephone(), f.telephone);
}

// The address holds line breaks, quotes and a tab, which the bracketed text form must encode to
// keep one field on one line. The quotes in the name and the tab in the company are there because
// those fields are not encoded.
const Fields kSample{"Jane \"JD\" Doe", "Tarnwell\tLtd", "1 High St\r\nFlat \"B\"\r\n\tTown",
                     "jane@example.test", "+44 1234 567890"};

TEST(SupportUserInfo, StartsEmpty) {
    CSupportUserInfo info;
    ExpectFields(info, {});
}

TEST(SupportUserInfo, InfoSufficient) {
    struct Case {
        Fields f;
        bool need_email;
        bool expected;
    };
    // The rule behind the table: a name or a company, and an address or an e-mail, and the e-mail
    // in any case when it is asked for. So name and address pass in the third row and fail in the
    // fourth, where only need_email differs.
    const Case cases[] = {
        {{}, false, false},
        {{"", "Co", "", "e", ""}, false, true},
        {{"N", "", "Addr", "", ""}, false, true},
        {{"N", "", "Addr", "", ""}, true, false},
        {{"N", "", "Addr", "e", ""}, true, true},
        {{"N", "", "", "", "T"}, false, false},  // neither address nor e-mail
        {{"", "", "Addr", "e", "T"}, false, false},  // neither name nor company
        {{" ", "", " ", "", ""}, false, true},  // spaces count as filled in
        {{"N", "", "", "no at sign", ""}, true, true},  // the form is not examined
    };
    for (const auto& c : cases) {
        CSupportUserInfo info;
        Fill(info, c.f);
        EXPECT_EQ(info.InfoSufficient(c.need_email), c.expected)
            << c.f.name << "|" << c.f.company << "|" << c.f.address << "|" << c.f.email;
    }
    CSupportUserInfo info;
    Fill(info, {"N", "", "Addr", "", ""});
    EXPECT_TRUE(info.InfoSufficient());  // bNeedEmail is false unless given
}

TEST(SupportUserInfo, TextForms) {
    CSupportUserInfo info;
    EXPECT_EQ(info.FullInformation(),
              "[Contact Name]=\r\n[Company]=\r\n[Address]=\r\n[email]=\r\n[Telephone]=\r\n");
    EXPECT_EQ(info.FullSimpleInformation(),
              "Contact Name: \r\nCompany: \r\nAddress: \r\nemail: \r\nTelephone: \r\n");

    Fill(info, {"N", "", "A1\r\nA2", "E", "T"});
    // Each encoded character becomes its two-digit hex code in braces, so the line break in
    // "A1\r\nA2" turns into {0D}{0A} and cannot be taken for the end of the field.
    EXPECT_EQ(info.FullInformation(),
              "[Contact Name]=N\r\n[Company]=\r\n[Address]=A1{0D}{0A}A2\r\n[email]=E\r\n"
              "[Telephone]=T\r\n");
    EXPECT_EQ(info.FullSimpleInformation(),
              "Contact Name: N\r\nCompany: \r\nAddress: A1{0D}{0A}A2\r\nemail: E\r\n"
              "Telephone: T\r\n");

    // Only the address is encoded; the other values go out as they are.
    Fill(info, {"a\"b", "c\td", "x\"\ty", "e", "t"});
    EXPECT_EQ(info.FullInformation(),
              "[Contact Name]=a\"b\r\n[Company]=c\td\r\n[Address]=x{22}{09}y\r\n[email]=e\r\n"
              "[Telephone]=t\r\n");
}

TEST(SupportUserInfo, FullInformationRoundTrips) {
    CSupportUserInfo source;
    Fill(source, kSample);
    CSupportUserInfo copy;
    copy.SetFromFullInformation(source.FullInformation());
    ExpectFields(copy, kSample);
}

TEST(SupportUserInfo, SetFromFullInformationReadingRules) {
    struct Case {
        const char* text;
        const char* email;  // what Email becomes (it starts as "old")
    };
    // Labels match in any case, and blanks before the label or before the "=" are skipped, while a
    // blank after it belongs to the value. Only the first "=" divides, a repeated label's last
    // value wins, and other text between label and "=" means no match.
    const Case cases[] = {
        {"[EMAIL]=x", "x"},
        {"  [email] = x", " x"},
        {"[email]", "[email]"},  // no "=": the whole line
        {"[email]=a=b", "a=b"},
        {"[email]=", ""},
        {"[email]=first\r\n[email]=second", "second"},
        {"", "old"},
        {"nothing to see here", "old"},
        {"[email]x=y", "old"},
        {"\r\n\t [email]=x \t\r\n", "x"},
        {"[Subject]=s\r\n[email]=m@x\r\n[Message]=hello", "m@x"},
    };
    for (const auto& c : cases) {
        CSupportUserInfo info;
        // Every field starts with a text of its own, so a line that reached the wrong field would
        // show in the checks below.
        Fill(info, {"oldname", "oldco", "oldaddr", "old", "oldtel"});
        info.SetFromFullInformation(c.text);
        EXPECT_EQ(info.Email(), c.email) << c.text;
        EXPECT_EQ(info.ContactName(), "oldname") << c.text;
        EXPECT_EQ(info.Address(), "oldaddr") << c.text;
    }

    CSupportUserInfo info;
    // The codes in the address are decoded again, {22} to a quote and {09} to a tab. The text has
    // no [email] line, so that field keeps its empty start.
    info.SetFromFullInformation(
        "[contact name]=N\r\n[COMPANY]=C\r\n[Address]=L1{0D}{0A}L2{22}{09}\r\n[Telephone]=T");
    ExpectFields(info, {"N", "C", "L1\r\nL2\"\t", "", "T"});
}

// These tests reach the registry, so they run on EnvTest, whose tree, settings and Apply() let one
// of them move the store.
class SupportUserInfoStore : public EnvTest {};

TEST_F(SupportUserInfoStore, SaveAndLoadUnderTheDefaultKey) {
    CSupportUserInfo info;
    Fill(info, kSample);
    info.SaveUserDetails();
    // The contact name is stored as "Fullname"; the other four values are named after their
    // fields.
    EXPECT_EQ(ReadRegString(HKLM, kKey, "Fullname", ""), kSample.name);
    EXPECT_EQ(ReadRegString(HKLM, kKey, "Company", ""), kSample.company);
    EXPECT_EQ(ReadRegString(HKLM, kKey, "Address", ""), kSample.address);  // unencoded
    EXPECT_EQ(ReadRegString(HKLM, kKey, "Email", ""), kSample.email);
    EXPECT_EQ(ReadRegString(HKLM, kKey, "Telephone", ""), kSample.telephone);

    CSupportUserInfo loaded;
    loaded.LoadUserDetails();
    ExpectFields(loaded, kSample);
}

TEST_F(SupportUserInfoStore, ASaveTheStoreRefusesSaysSoAndWhy) {
    CSupportUserInfo info;
    Fill(info, kSample);
    // A marker text: a save that succeeds must leave the caller's string alone.
    std::string why = "unchanged";
    EXPECT_TRUE(info.SaveUserDetails(kKey, &why));
    EXPECT_EQ(why, "unchanged");

#ifdef _WIN32
    // The registry has no folder to block: its changes fail as on a full disk. A save that
    // changes nothing writes nothing, so the record changes first.
    platform::registry::FailChangesAfter(0);
    // Switches the failures off on every way out of the test, an exception included; they would
    // otherwise carry over into later tests.
    struct Restore {
        ~Restore() { platform::registry::FailChangesAfter(-1); }
    } restore;
    info.SetTelephone("0");
    EXPECT_FALSE(info.SaveUserDetails(kKey, &why));
    const std::string reason = why;
    // Finding the text at position 0 makes this a test for a prefix. What follows is the system's
    // own message, so the next line asks only that there is one.
    EXPECT_EQ(reason.rfind(std::string("HKEY_LOCAL_MACHINE\\") + kKey + ": ", 0), 0u) << reason;
    EXPECT_GT(reason.size(), std::string("HKEY_LOCAL_MACHINE\\").size() + std::strlen(kKey) + 2);
#else
    // A store whose folder is a file cannot be made.
    const std::string blocker = tree.Write("blocker", "a file");
    // The path now runs through a regular file, so no folder can be made there, and the reason
    // ends in the system's text for that error.
    settings.registry = blocker + "/registry.sqlite3";
    Apply();
    EXPECT_FALSE(info.SaveUserDetails(kKey, &why));
    const std::string reason = settings.registry + ": Not a directory";
    EXPECT_EQ(why, reason);
#endif
    EXPECT_FALSE(info.SaveUserDetails());  // without asking why
    info.SetCompany("");
    info.SetEmail("");
    EXPECT_FALSE(info.SaveUserDetails(kKey, &why)) << "removals fail as well";

    // A host that asked for errors gets one.
    info.SetRaiseErrors(true);
    try {
        info.SaveUserDetails();
        ADD_FAILURE() << "no error raised";
    } catch (const SupportFileException& e) {
        EXPECT_EQ(e.Number(), kErrDetailsNotStored);
        EXPECT_EQ(e.Source(), "CSupportUserInfo.SaveUserDetails");
        EXPECT_EQ(e.Description(), "Your details could not be stored: " + reason);
    }
}

TEST_F(SupportUserInfoStore, AnEmptyFieldRemovesItsValue) {
    CSupportUserInfo info;
    Fill(info, kSample);
    info.SaveUserDetails();
    info.SetCompany("");
    info.SaveUserDetails();
    // The value itself must be gone, not stored as an empty string.
    EXPECT_FALSE(ReadRegValue(HKLM, kKey, "Company"));
    EXPECT_TRUE(ReadRegValue(HKLM, kKey, "Fullname"));

    CSupportUserInfo loaded;
    // Gives the field a text first, so the check shows that loading empties a field whose value is
    // missing.
    loaded.SetCompany("stale");
    loaded.LoadUserDetails();
    Fields expected = kSample;
    expected.company = "";
    ExpectFields(loaded, expected);
}

TEST_F(SupportUserInfoStore, AnotherKeyPath) {
    const std::string other = "SOFTWARE\\Tarnwell\\Other\\Details";
    CSupportUserInfo info;
    Fill(info, kSample);
    info.SaveUserDetails(other);
    EXPECT_EQ(ReadRegString(HKLM, other, "Email", ""), kSample.email);
    // A save under another path must not create the default key as well.
    EXPECT_FALSE(RegKeyExists(HKLM, kKey));

    CSupportUserInfo loaded;
    loaded.LoadUserDetails(other);
    ExpectFields(loaded, kSample);
    CSupportUserInfo from_default;
    from_default.LoadUserDetails();
    ExpectFields(from_default, {});
}

TEST_F(SupportUserInfoStore, LoadReplacesAllFiveFields) {
    CSupportUserInfo info;
    // The record is filled first, so a missing key has to clear it and not leave it as it was.
    Fill(info, kSample);
    info.LoadUserDetails("SOFTWARE\\No\\Such\\Key");
    ExpectFields(info, {});

    WriteRegString(HKLM, kKey, "Email", "only@example.test");
    // A value of the wrong type is not turned into text: Telephone loads as empty, like the three
    // that are missing.
    WriteRegValue(HKLM, kKey, "Telephone", RegValueType::DWord, {1, 0, 0, 0});
    Fill(info, kSample);
    info.LoadUserDetails();
    ExpectFields(info, {"", "", "", "only@example.test", ""});
}

TEST_F(SupportUserInfoStore, TheComponentHoldsTheRecordLoadedAtConstruction) {
    CSupportUserInfo stored;
    Fill(stored, kSample);
    stored.SaveUserDetails();

    // The component is given pointers to these two, so they are declared before it and destroyed
    // after it.
    ScriptedUserInterface ui;
    SimpleEventLoop loop;
    SupportFileGenerator component(HostServices{&ui, &loop});
    const auto first = component.SupportUserInfo();
    ASSERT_TRUE(first);
    ExpectFields(*first, kSample);
    EXPECT_EQ(first->GetUserInterface(), &ui);

    first->SetEmail("changed@example.test");
    const auto second = component.SupportUserInfo();
    // Both calls hand out the same object, which is why a change made through the first is seen
    // through the second.
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(second->Email(), "changed@example.test");
    // A change made through the shared record is not stored until it is saved.
    EXPECT_EQ(ReadRegString(HKLM, kKey, "Email", ""), kSample.email);
}

}  // namespace
}  // namespace twsupport
