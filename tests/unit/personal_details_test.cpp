#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/test_env.h"
#include "twsupport/console_user_interface.h"
#include "twsupport/personal_details.h"
#include "twsupport/registry.h"
#include "twsupport/scripted_user_interface.h"
#include "twsupport/settings.h"
#include "twsupport/support_user_info.h"

#ifdef _WIN32
#include "platform/registry/store_win.h"
#endif

namespace twsupport {
namespace {

using C = DetailsControl;

struct Details {
    std::string name, company, address, email, telephone;
    bool operator==(const Details&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Details& d) {
    return os << "{" << d.name << "|" << d.company << "|" << d.address << "|" << d.email << "|"
              << d.telephone << "}";
}

Details Stored() {
    const auto read = [](const char* value) {
        return ReadRegString(HKEY_LOCAL_MACHINE_VALUE, kDefaultDetailsKey, value, "");
    };
    return {read("Fullname"), read("Company"), read("Address"), read("Email"), read("Telephone")};
}

void Store(const Details& d) {
    CSupportUserInfo r;
    r.SetContactName(d.name);
    r.SetCompany(d.company);
    r.SetAddress(d.address);
    r.SetEmail(d.email);
    r.SetTelephone(d.telephone);
    r.SaveUserDetails();
}

Details Fields(const CSupportUserInfo& r) {
    return {r.ContactName(), r.Company(), r.Address(), r.Email(), r.Telephone()};
}

void Type(frmSupportPersonalDetails& d, const Details& v) {
    d.SetText(C::txtContactName, v.name);
    d.SetText(C::txtCompany, v.company);
    d.SetText(C::txtAddress, v.address);
    d.SetText(C::txtEmail, v.email);
    d.SetText(C::txtTelephone, v.telephone);
}

Details Boxes(const frmSupportPersonalDetails& d) {
    return {d.Text(C::txtContactName), d.Text(C::txtCompany), d.Text(C::txtAddress),
            d.Text(C::txtEmail), d.Text(C::txtTelephone)};
}

class PersonalDetails : public test::EnvTest {
protected:
    PersonalDetails() { SetCurrentStringTable(StringTable::Component()); }
    ~PersonalDetails() override { SetCurrentStringTable(StringTable::Component()); }

    // Shows the dialog of `record` with `script` playing the user.
    bool Show(CSupportUserInfo& record, bool need_email,
              std::function<void(frmSupportPersonalDetails&)> script) {
        record.SetUserInterface(&ui);
        ui.QueueDetails(std::move(script));
        return record.ShowEditDialog(need_email);
    }

    ScriptedUserInterface ui;
};

TEST_F(PersonalDetails, OpensWithStoredDetailsTextsAndMarks) {
    for (const bool need_email : {false, true}) {
        SCOPED_TRACE(need_email);
        CSupportUserInfo record;
        bool shown = false;
        Show(record, need_email, [&](frmSupportPersonalDetails& d) {
            shown = true;
            EXPECT_TRUE(d.Loaded());
            EXPECT_EQ(Boxes(d), Details{});
            EXPECT_TRUE(d.Visible(C::shpWarningName));
            EXPECT_FALSE(d.Visible(C::shpWarningCompany));
            EXPECT_FALSE(d.Visible(C::shpWarningAddress));
            EXPECT_EQ(d.Visible(C::shpWarningEmail), need_email);
            EXPECT_FALSE(d.Visible(C::shpWarningTelephone));
            EXPECT_TRUE(d.Visible(C::shpWarningLegend));
            EXPECT_EQ(d.Text(C::cmdOK), "OK");
            EXPECT_EQ(d.Text(C::cmdCancel), "Cancel");
            EXPECT_EQ(d.Text(C::lblContactName), "Your Name");
            EXPECT_EQ(d.Text(C::lblCompany), "Company Name (optional)");
            EXPECT_EQ(d.Text(C::lblAddress), "Address (optional)");
            EXPECT_EQ(d.Text(C::lblEmail), "Email Address");
            EXPECT_EQ(d.Text(C::lblTelephone), "Telephone number (optional)");
            EXPECT_EQ(d.Text(C::lblLegend), "= REQUIRED FIELD");
            EXPECT_EQ(d.Text(C::lblDescription).rfind("The following information will be", 0), 0u);
            EXPECT_TRUE(d.OkIsDefault());
            EXPECT_EQ(d.BackColor(), kButtonFaceColour);
            d.Cancel();
        });
        EXPECT_TRUE(shown);
    }
}

TEST_F(PersonalDetails, BeforeTheLoadOnlyTheLegendMarkShowsAndBuiltInTextsStand) {
    frmSupportPersonalDetails d;
    for (const auto mark : kDetailsBoxMarks) EXPECT_FALSE(d.Visible(mark));
    EXPECT_TRUE(d.Visible(C::shpWarningLegend));
    EXPECT_EQ(d.Text(C::lblContactName), "Your Name:");
    EXPECT_EQ(d.Text(C::lblLegend), " = REQUIRED FIELD");
    EXPECT_EQ(d.oSupportUser, nullptr);
    d.SetBackColor(0x00FF00);
    EXPECT_TRUE(d.Loaded());
    EXPECT_NE(d.oSupportUser, nullptr);
    EXPECT_EQ(d.BackColor(), 0x00FF00);
    EXPECT_TRUE(d.Visible(C::shpWarningName));
}

TEST_F(PersonalDetails, OkRefusesIncompleteDetailsAndAcceptsComplete) {
    const std::string m291 = *StringTable::Component().LoadText(291);
    const std::string m292 = *StringTable::Component().LoadText(292);
    struct Case {
        const char* what;
        bool need_email;
        Details typed;
        const std::string* refusal;  // null: accepted
    };
    const Case cases[] = {
        {"name and address", false, {"Ann", "", "1 High St\r\nTown", "", ""}, nullptr},
        {"name and address, e-mail needed", true, {"Ann", "", "1 High St", "", ""}, &m291},
        {"name only", false, {"Ann", "", "", "", "555"}, &m292},
        {"name only, e-mail needed", true, {"Ann", "Acme", "", "", ""}, &m291},
        {"company and e-mail, no name", false, {"", "Acme", "", "a@b.example", ""}, &m292},
        {"company and e-mail, no name, e-mail needed", true, {"", "Acme", "", "a@b.example", ""},
         &m291},
        {"a name of one space", false, {" ", "", "", "a@b.example", ""}, nullptr},
        {"name and e-mail, e-mail needed", true, {"Ann", "", "", "a@b.example", ""}, nullptr},
        {"everything", false, {"Ann", "Acme", "Street", "a@b.example", "555"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui = ScriptedUserInterface();
        Store({});
        CSupportUserInfo record;
        bool incomplete = false;
        bool closed_by_refused_ok = true;
        const bool result = Show(record, c.need_email, [&](frmSupportPersonalDetails& d) {
            Type(d, c.typed);
            incomplete = d.InfoIncomplete();
            d.OK();
            closed_by_refused_ok = d.Closed();
            if (!d.Closed()) d.Cancel();
        });
        const auto messages = ui.ShownOfKind("message");
        if (c.refusal) {
            EXPECT_TRUE(incomplete);
            EXPECT_FALSE(closed_by_refused_ok);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, *c.refusal);
            EXPECT_EQ(messages[0].icon, MessageIcon::Information);
            EXPECT_EQ(messages[0].title, CurrentSettings().app_title);
            EXPECT_EQ(Stored(), Details{});
            EXPECT_EQ(Fields(record), Details{});
            EXPECT_FALSE(result);
        } else {
            EXPECT_FALSE(incomplete);
            EXPECT_TRUE(closed_by_refused_ok);
            EXPECT_TRUE(messages.empty());
            EXPECT_TRUE(result);
            EXPECT_EQ(Fields(record), c.typed);
            EXPECT_EQ(Stored(), c.typed);
        }
    }
}

TEST_F(PersonalDetails, OkThatCannotStoreStaysOpenAndSaysWhy) {
  // Whichever error convention the record follows, the dialog itself tells the user.
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise);
    ui = ScriptedUserInterface();
    const Details stored{"Old", "", "Road", "old@b.example", ""};
    Store(stored);
    const Details typed{"New", "Acme", "", "new@b.example", "555"};
#ifdef _WIN32
    // The registry has no folder to block: its changes fail as on a full disk.
    const auto refuse = [](bool on) { platform::registry::FailChangesAfter(on ? 0 : -1); };
#else
    const std::string good_store = settings.registry;
    const std::string blocker = tree.Write("blocker", "a file");
    const auto refuse = [&](bool on) {
        settings.registry = on ? blocker + "/registry.sqlite3" : good_store;
        Apply();
    };
#endif
    CSupportUserInfo record;
    record.SetRaiseErrors(raise);
    bool open_after_refusal = false;
    Details boxes_after_refusal;
    const bool result = Show(record, false, [&](frmSupportPersonalDetails& d) {
        Type(d, typed);
        refuse(true);
        d.OK();
        open_after_refusal = !d.Closed();
        boxes_after_refusal = Boxes(d);
        // Once the store can be written again, OK stores and closes.
        refuse(false);
        d.OK();
    });
    refuse(false);
    EXPECT_TRUE(open_after_refusal);
    EXPECT_EQ(boxes_after_refusal, typed);
    const auto messages = ui.ShownOfKind("message");
    ASSERT_EQ(messages.size(), 1u);
#ifdef _WIN32
    const std::string why = std::string("HKEY_LOCAL_MACHINE\\") + kDefaultDetailsKey + ": ";
    EXPECT_EQ(messages[0].text.rfind(std::string(kDetailsNotStored) + "\r\n\r\n" + why, 0), 0u)
        << messages[0].text;
#else
    EXPECT_EQ(messages[0].text, std::string(kDetailsNotStored) + "\r\n\r\n" + blocker +
                                    "/registry.sqlite3: Not a directory");
#endif
    EXPECT_EQ(messages[0].icon, MessageIcon::Critical);
    EXPECT_EQ(messages[0].title, CurrentSettings().app_title);
    EXPECT_TRUE(result);
    EXPECT_EQ(Stored(), typed);
  }
}

TEST_F(PersonalDetails, TheDialogIsStricterThanInfoSufficient) {
    CSupportUserInfo record;
    record.SetCompany("Acme");
    record.SetEmail("a@b.example");
    ASSERT_TRUE(record.InfoSufficient(true));
    frmSupportPersonalDetails d;
    d.bNeedEmail = true;
    d.Load();
    Type(d, Fields(record));
    EXPECT_TRUE(d.InfoIncomplete());
    d.SetText(C::txtContactName, " ");
    EXPECT_FALSE(d.InfoIncomplete());
}

TEST_F(PersonalDetails, CancelAfterTypingStoresNothing) {
    const Details stored{"Stored", "", "Road", "s@b.example", ""};
    Store(stored);
    CSupportUserInfo record;
    record.LoadUserDetails();
    record.SetTelephone("not stored");
    const Details before = Fields(record);
    const bool result = Show(record, false, [](frmSupportPersonalDetails& d) {
        Type(d, {"Typed", "Typed Co", "", "t@b.example", "1"});
        d.Cancel();
        EXPECT_TRUE(d.bCancelled);
        EXPECT_EQ(d.HowClosed(), frmSupportPersonalDetails::Closing::ByCancel);
        EXPECT_EQ(d.oSupportUser, nullptr);
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(Fields(record), before);
    EXPECT_EQ(Stored(), stored);
}

TEST_F(PersonalDetails, TheCloseControlReturnsTrueWithoutSaving) {
    const Details stored{"Stored", "", "Road", "", ""};
    Store(stored);
    CSupportUserInfo record;
    const bool result = Show(record, true, [](frmSupportPersonalDetails& d) {
        Type(d, {"Typed", "", "", "t@b.example", ""});
        d.CloseControl();
        EXPECT_FALSE(d.bCancelled);
        EXPECT_EQ(d.HowClosed(), frmSupportPersonalDetails::Closing::ByCloseControl);
        d.OK();  // a closed dialog does nothing more
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(Fields(record), Details{});
    EXPECT_EQ(Stored(), stored);
}

TEST_F(PersonalDetails, ShowsTheStoreNotTheRecordAndOkUpdatesBoth) {
    const Details stored{"Stored Name", "Stored Co", "1 Stored St\r\nStoreton", "s@b.example",
                         "111"};
    Store(stored);
    CSupportUserInfo record;
    record.SetContactName("Record Name");
    record.SetEmail("r@b.example");
    const bool result = Show(record, true, [&](frmSupportPersonalDetails& d) {
        EXPECT_EQ(Boxes(d), stored);
        EXPECT_EQ(d.oSupportUser.get(), &record);
        d.SetText(C::txtTelephone, "222");
        d.SetText(C::txtCompany, "");
        d.OK();
        EXPECT_TRUE(d.Closed());
        EXPECT_EQ(d.oSupportUser, nullptr);
    });
    EXPECT_TRUE(result);
    const Details expected{"Stored Name", "", "1 Stored St\r\nStoreton", "s@b.example", "222"};
    EXPECT_EQ(Fields(record), expected);
    EXPECT_EQ(Stored(), expected);
}

TEST_F(PersonalDetails, RecordsHeldBySharedPointerWorkToo) {
    auto record = std::make_shared<CSupportUserInfo>(&ui);
    ui.QueueDetails([](frmSupportPersonalDetails& d) {
        Type(d, {"Ann", "", "", "a@b.example", ""});
        d.OK();
    });
    EXPECT_TRUE(record->ShowEditDialog(true));
    EXPECT_EQ(record.use_count(), 1);
    EXPECT_EQ(record->ContactName(), "Ann");
}

TEST_F(PersonalDetails, FocusSelectsTextAndMovesTheDefaultButton) {
    Store({"Ann", "Acme Ltd", "Street", "a@b.example", "555 0100"});
    frmSupportPersonalDetails d;
    d.Load();
    for (const auto box : {C::txtContactName, C::txtCompany, C::txtEmail, C::txtTelephone}) {
        d.SetFocus(box);
        const auto sel = d.SelectionOf(box);
        EXPECT_EQ(sel.start, 0u);
        EXPECT_EQ(sel.length, d.Text(box).size());
        EXPECT_TRUE(d.OkIsDefault());
    }
    d.SetText(C::txtCompany, "Zürich AG");
    d.SetFocus(C::txtCompany);
    EXPECT_EQ(d.SelectionOf(C::txtCompany).length, 9u);  // characters, not bytes

    d.SetFocus(C::txtAddress);
    EXPECT_FALSE(d.OkIsDefault());
    EXPECT_EQ(d.SelectionOf(C::txtAddress).length, 0u);
    d.SetFocus(C::txtEmail);
    EXPECT_TRUE(d.OkIsDefault());
    EXPECT_EQ(d.Focused(), C::txtEmail);
}

TEST_F(PersonalDetails, LeavingABoxUpdatesTheMarks) {
    frmSupportPersonalDetails d;
    d.Load();
    ASSERT_FALSE(d.Visible(C::shpWarningEmail));
    d.bNeedEmail = true;
    d.GotFocus(C::cmdOK);
    d.LostFocus(C::cmdOK);
    EXPECT_FALSE(d.Visible(C::shpWarningEmail));  // buttons do not update the marks
    d.SetFocus(C::txtCompany);
    d.SetText(C::txtCompany, "typed text does not matter");
    d.SetFocus(C::cmdOK);
    EXPECT_TRUE(d.Visible(C::shpWarningEmail));
    EXPECT_FALSE(d.Visible(C::shpWarningCompany));
}

TEST(StringTableText, ContinuationsAndMissingTexts) {
    const StringTable t(std::map<std::int32_t, std::string>{
        {10, "plain"}, {20, "one _"}, {21, "two _"}, {22, "three"}, {30, "cut_"}, {40, ""},
        {50, "_"}, {51, "x"}});
    EXPECT_EQ(t.LoadText(10), "plain");
    EXPECT_EQ(t.LoadText(20), "one two three");
    EXPECT_EQ(t.LoadText(21), "two three");
    EXPECT_EQ(t.LoadText(30), std::nullopt);  // its continuation is missing
    EXPECT_EQ(t.LoadText(40), "");
    EXPECT_EQ(t.LoadText(50), "x");
    EXPECT_EQ(t.LoadText(11), std::nullopt);
    EXPECT_EQ(t.Find(20), "one _");
    const StringTable end(std::map<std::int32_t, std::string>{{INT32_MAX, "last_"}});
    EXPECT_EQ(end.LoadText(INT32_MAX), std::nullopt);
}

TEST_F(PersonalDetails, AnotherTableJoinsContinuationsAndKeepsBuiltInTextsForGaps) {
    StringTable table = StringTable::Component();
    table.Set(201, "Diese Angaben _");
    table.Set(202, "bleiben vertraulich.");
    table.Set(211, "Ihr Name");
    table.Remove(212);        // cannot be loaded
    table.Set(213, "Adresse_");  // its continuation 214 ends the chain ...
    table.Set(214, " (optional)");
    table.Set(101, "Weiter_");  // ... and a continuation that is missing keeps the built-in
    table.Remove(102);
    table.Set(291, "Name und E-Mail fehlen.");
    SetCurrentStringTable(table);

    CSupportUserInfo record;
    Show(record, true, [](frmSupportPersonalDetails& d) {
        EXPECT_EQ(d.Text(C::lblDescription), "Diese Angaben bleiben vertraulich.");
        EXPECT_EQ(d.Text(C::lblContactName), "Ihr Name");
        EXPECT_EQ(d.Text(C::lblCompany), "Company Name (optional):");
        EXPECT_EQ(d.Text(C::lblAddress), "Adresse (optional)");
        EXPECT_EQ(d.Text(C::lblEmail), " (optional)");
        EXPECT_EQ(d.Text(C::cmdOK), "OK");
        EXPECT_EQ(d.Text(C::cmdCancel), "Cancel");
        EXPECT_EQ(d.Text(C::lblTelephone), "Telephone number (optional)");
        d.OK();
        d.Cancel();
    });
    ASSERT_EQ(ui.ShownOfKind("message").size(), 1u);
    EXPECT_EQ(ui.ShownOfKind("message")[0].text, "Name und E-Mail fehlen.");

    // A table without the refusal texts still tells the user what is missing.
    SetCurrentStringTable(StringTable());
    ui = ScriptedUserInterface();
    Show(record, false, [](frmSupportPersonalDetails& d) {
        EXPECT_EQ(d.Text(C::lblContactName), "Your Name:");
        d.OK();
        d.Cancel();
    });
    ASSERT_EQ(ui.ShownOfKind("message").size(), 1u);
    EXPECT_EQ(ui.ShownOfKind("message")[0].text, *StringTable::Component().LoadText(292));
}

TEST_F(PersonalDetails, ADetailsDialogWithoutAScriptIsCancelled) {
    Store({"Ann", "", "", "a@b.example", ""});
    CSupportUserInfo record(&ui);
    EXPECT_FALSE(record.ShowEditDialog());
    EXPECT_EQ(ui.ShownOfKind("details").size(), 1u);
    EXPECT_EQ(Fields(record), Details{});
}

TEST(PersonalDetailsLayout, ControlTableAndConversions) {
    const auto& layout = PersonalDetailsLayout();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(layout[i].control), i) << layout[i].name;
        EXPECT_LE(layout[i].left + layout[i].width, kDetailsClientWidth) << layout[i].name;
        EXPECT_LE(layout[i].top + layout[i].height, kDetailsClientHeight) << layout[i].name;
    }
    EXPECT_STREQ(LayoutOf(C::txtAddress).name, "txtAddress");
    EXPECT_EQ(LayoutOf(C::txtAddress).kind, ControlKind::MultiLineTextBox);
    EXPECT_EQ(LayoutOf(C::shpWarningEmail).width, 135);
    EXPECT_EQ(TwipsToPixels(kDetailsClientWidth, 96), 290);
    EXPECT_EQ(TwipsToPixels(480, 96), 32);
    EXPECT_EQ(TwipsToPixels(480, 120), 40);
    EXPECT_EQ(TwipsToPixels(135, 96), 9);
    EXPECT_EQ(TwipsToPixels(1005, 96), 67);
    EXPECT_EQ(TwipsToPixels(2, 720), 1);   // 1.0
    EXPECT_EQ(TwipsToPixels(3, 240), 0);   // 0.5 goes to the even neighbour
    EXPECT_EQ(TwipsToPixels(9, 240), 2);   // 1.5 as well
    EXPECT_TRUE(IsSystemColour(kButtonFaceColour));
    EXPECT_EQ(SystemColourIndex(kButtonFaceColour), 15);
    EXPECT_EQ(ColourRed(0x00336699), 0x99);
    EXPECT_EQ(ColourGreen(0x00336699), 0x66);
    EXPECT_EQ(ColourBlue(0x00336699), 0x33);
}

// The console view, reading the user's lines from a file.
class ConsoleDetails : public PersonalDetails {
protected:
    ConsoleDetails() : in_(std::tmpfile()), out_(std::tmpfile()) {}
    ~ConsoleDetails() override {
        std::fclose(in_);
        std::fclose(out_);
    }

    bool Edit(const std::string& input, bool need_email,
              ConsoleUserInterface::Mode mode = ConsoleUserInterface::Mode::Interactive) {
        std::fputs(input.c_str(), in_);
        std::rewind(in_);
        ConsoleUserInterface console(mode, in_, out_);
        CSupportUserInfo record(&console);
        const bool result = record.ShowEditDialog(need_email);
        record_ = Fields(record);
        return result;
    }

    std::string Output() {
        std::fflush(out_);
        std::rewind(out_);
        std::string s;
        int c;
        while ((c = std::fgetc(out_)) != EOF) s.push_back(static_cast<char>(c));
        return s;
    }

    Details record_;

private:
    std::FILE* in_;
    std::FILE* out_;
};

TEST_F(ConsoleDetails, TypedDetailsAreStoredOnOk) {
    // name, company, address lines + empty line, e-mail, telephone, OK.
    EXPECT_TRUE(Edit("Ann Smith\nAcme\n1 High St\nTown\n\na@b.example\n555\n\n", true));
    const Details expected{"Ann Smith", "Acme", "1 High St\r\nTown", "a@b.example", "555"};
    EXPECT_EQ(record_, expected);
    EXPECT_EQ(Stored(), expected);
    const std::string out = Output();
    EXPECT_NE(out.find("Personal Details"), std::string::npos);
    EXPECT_NE(out.find("* = REQUIRED FIELD"), std::string::npos);
    EXPECT_NE(out.find("Your Name *: []"), std::string::npos);
    EXPECT_NE(out.find("Email Address *: []"), std::string::npos);
    EXPECT_NE(out.find("Company Name (optional): []"), std::string::npos);
}

TEST_F(ConsoleDetails, RefusalAsksAgainAndEnterKeepsValues) {
    Store({"Ann", "", "Street", "", "555"});
    // All kept: refused (no e-mail); then the e-mail is typed and a "-" clears the phone.
    const std::string input = "\n\n\n\n\n\n"            // keep everything, OK
                              "\n\n\na@b.example\n-\no\n";  // second round
    EXPECT_TRUE(Edit(input, true));
    const std::string out = Output();
    EXPECT_NE(out.find(*StringTable::Component().LoadText(291)), std::string::npos);
    EXPECT_NE(out.find("Your Name *: [Ann]"), std::string::npos);
    EXPECT_NE(out.find("  | Street"), std::string::npos);
    const Details expected{"Ann", "", "Street", "a@b.example", ""};
    EXPECT_EQ(Stored(), expected);
    EXPECT_EQ(record_, expected);
}

TEST_F(ConsoleDetails, EmailMarkOnlyWhenNeeded) {
    EXPECT_FALSE(Edit("Ann\n\n\n\n\nc\n", false));
    const std::string out = Output();
    EXPECT_NE(out.find("Your Name *: []"), std::string::npos);
    EXPECT_NE(out.find("Email Address: []"), std::string::npos);
}

TEST_F(ConsoleDetails, CancelAndEndOfInputStoreNothing) {
    Store({"Ann", "", "Street", "", ""});
    EXPECT_FALSE(Edit("Bob\n\n\n\n\nc\n", false));
    EXPECT_EQ(Stored(), (Details{"Ann", "", "Street", "", ""}));
    EXPECT_EQ(record_, Details{});
}

TEST_F(ConsoleDetails, EndOfInputCancels) {
    Store({"Ann", "", "Street", "", ""});
    EXPECT_FALSE(Edit("Bob\n", false));
    EXPECT_EQ(Stored(), (Details{"Ann", "", "Street", "", ""}));
}

TEST_F(ConsoleDetails, WithoutATerminalNothingIsReadAndTheDialogIsCancelled) {
    Store({"Ann", "", "Street", "", ""});
    EXPECT_FALSE(Edit("Bob\n\n\n\n\n\n", false, ConsoleUserInterface::Mode::NonInteractive));
    EXPECT_EQ(Stored(), (Details{"Ann", "", "Street", "", ""}));
    EXPECT_NE(Output().find("not a terminal"), std::string::npos);
}

TEST_F(ConsoleDetails, EditDetailsOnConsoleUsesTheGivenStreams) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fputs("Ann\n\nStreet\n\n\n\nok\n", in);
    std::rewind(in);
    CSupportUserInfo record(&ui);
    // A file is not a terminal: nothing is read.
    EXPECT_FALSE(EditDetailsOnConsole(record, false, in, out));
    EXPECT_EQ(record.GetUserInterface(), &ui);
    EXPECT_EQ(Stored(), Details{});
    std::fclose(in);
    std::fclose(out);
}

}  // namespace
}  // namespace twsupport
