// The conversation trace shows every step of a login but its secrets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/internet/curl.h"
#include "twsupport/conversation_trace.h"

namespace twsupport {
namespace {

using ::testing::ElementsAre;

class TraceTest : public ::testing::Test {
protected:
    TraceTest() {
        // The callback holds a pointer to this fixture, so it must not outlive it.
        SetConversationTrace([this](const std::string& line) { lines.push_back(line); });
    }
    // Runs before lines is destroyed, so no later trace can write into a dead vector.
    ~TraceTest() override { SetConversationTrace(nullptr); }
    // Stands in for libcurl's debug callback, which passes a type, a pointer and a length.
    static void Say(curl_infotype type, const std::string& text) {
        platform::curl::Trace(type, text.data(), text.size());
    }
    std::vector<std::string> lines;
};

TEST_F(TraceTest, LoginsAreMaskedAndTheRestShownLineByLine) {
    Say(CURLINFO_TEXT, "Connected to 127.0.0.1\n");
    Say(CURLINFO_HEADER_OUT, "USER uploader\r\n");
    Say(CURLINFO_HEADER_OUT, "PASS Secret-1\r\n");
    Say(CURLINFO_HEADER_IN, "230 Logged in\r\n");
    // SMTP's AUTH LOGIN: the name and the password answer two challenges.
    Say(CURLINFO_HEADER_OUT, "AUTH LOGIN\r\n");
    Say(CURLINFO_HEADER_IN, "334 VXNlcm5hbWU6\r\n");
    // A client line after a 334 challenge is masked whole. The name is hidden as well as the
    // password, since the line itself doesn't tell which one it is.
    Say(CURLINFO_HEADER_OUT, "dXBsb2FkZXI=\r\n");
    Say(CURLINFO_HEADER_IN, "334 UGFzc3dvcmQ6\r\n");
    Say(CURLINFO_HEADER_OUT, "U2VjcmV0LTI=\r\n");
    Say(CURLINFO_HEADER_IN, "235 Authenticated\r\n");
    Say(CURLINFO_HEADER_OUT, "AUTH PLAIN AHVwbG9hZGVyAFNlY3JldC0z\r\n");
    Say(CURLINFO_HEADER_IN, "235 Authenticated\r\n");
    Say(CURLINFO_HEADER_OUT, "MAIL FROM:<ada@example.com>\r\n");
    // One block of headers becomes one trace line per header, and the blank line at its end yields
    // none.
    Say(CURLINFO_HEADER_OUT, "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dTpTZWNyZXQtNA==\r\n\r\n");
    // Body data gives no line, so the list below ends with the masked header.
    Say(CURLINFO_DATA_OUT, "the file's bytes");
    EXPECT_THAT(lines, ElementsAre("* Connected to 127.0.0.1", "> USER uploader", "> PASS ****",
                                   "< 230 Logged in", "> AUTH LOGIN", "< 334 VXNlcm5hbWU6", "> ****",
                                   "< 334 UGFzc3dvcmQ6", "> ****", "< 235 Authenticated",
                                   "> AUTH PLAIN ****", "< 235 Authenticated",
                                   "> MAIL FROM:<ada@example.com>", "> GET /x HTTP/1.1", "> Host: h",
                                   "> Authorization: ****"));
}

// The constructor has already set a trace; clearing it must also turn Tracing off.
TEST_F(TraceTest, NoTraceNoLines) {
    SetConversationTrace(nullptr);
    EXPECT_FALSE(platform::curl::Tracing());
    Say(CURLINFO_HEADER_OUT, "USER uploader\r\n");
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace twsupport
