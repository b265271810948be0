#pragma once

// A component on a scripted user and a simple loop, with an event recorder, in a temp tree.

#include <string>
#include <vector>

#include "support/test_env.h"
#include "twsupport/twsupport.h"

namespace twsupport::test {

class EventRecorder : public SupportFileGeneratorEvents {
public:
    std::vector<std::string> events;  // "CreationStarted", "CreationError 2 text", ...
    std::vector<float> progress;
    std::vector<std::string> items;  // CreationItem's names, in order
    // Sets Cancel in the progress event with this 1-based number (0: never).
    int cancel_at_progress = 0;

    void CreationStarted() override { events.push_back("CreationStarted"); }
    void CreationItem(const std::string& name) override { items.push_back(name); }
    void CreationItemLeftOut(const std::string& name, const std::string& source,
                             const std::string& reason) override {
        events.push_back("CreationItemLeftOut " + name + " " + source + " " + reason);
    }
    void CreationProgress(float p, bool& cancel) override {
        progress.push_back(p);
        if (static_cast<int>(progress.size()) == cancel_at_progress) cancel = true;
    }
    void CreationFinished(const std::string& f) override {
        events.push_back("CreationFinished " + f);
    }
    void CreationError(SupportFileGenerateStatus r, const std::string& d) override {
        events.push_back("CreationError " + std::to_string(r) + " " + d);
    }
    void SaveFinished(const std::string& f) override { events.push_back("SaveFinished " + f); }
    void SaveError(const std::string& f, const std::string& d) override {
        events.push_back("SaveError " + f + " " + d);
    }
};

class GeneratorTest : public EnvTest {
protected:
    ScriptedUserInterface ui;
    SimpleEventLoop loop;
    EventRecorder recorder;

    // A component with sufficient details (Ada, ada@example.com), events recorded.
    std::unique_ptr<SupportFileGenerator> MakeGenerator() {
        auto g = std::make_unique<SupportFileGenerator>(HostServices{&ui, &loop});
        g->SupportUserInfo()->SetContactName("Ada");
        g->SupportUserInfo()->SetEmail("ada@example.com");
        g->SetEventSink(&recorder);
        return g;
    }
    // Files left in the temporary folder.
    std::vector<std::string> TempFiles() const;
};

}  // namespace twsupport::test
