/*
 * Checks how hz::hyperv_error builds its text and how hz::throw_if_errant reads WS-Management
 * replies. A reply raises only when a SOAP Fault is a direct child of the Body. The error code
 * then comes from the Code attribute of the WSManFault inside the Fault's Detail, and the message
 * comes from hyperv_category for that code. A missing attribute gives code -1 silently. An
 * attribute that is present but unreadable also gives -1, and one line naming its raw value goes
 * to standard error, which the tests capture and compare.
 */
#include "hz/error.h"
#include "hz/wsman/xml.h"
#include "tests/hz/fake_host.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Wraps a Sender fault with a fixed reason around the given Detail markup; an empty string leaves
// the Detail out entirely.
std::string fault_with_detail(std::string const& detail) {
    return soap(
        "<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code><s:Reason><s:Text>r</s:Text></s:Reason>" +
        detail + "</s:Fault>");
}

// A fault whose WSManFault carries the given text, unparsed, as its Code attribute.
std::string code_fault(std::string const& code) {
    return fault_with_detail("<s:Detail><f:WSManFault xmlns:f='urn:f' Code='" + code + "'/></s:Detail>");
}

TEST(HypervError, CategoryAndMessage) {
    hz::hyperv_error const e(std::error_code(-300, hz::hyperv_category()),
                             "Failed to connect to WinRM service");
    // what() joins the context and the category's message for the code with ": ".
    EXPECT_STREQ(e.what(), "Failed to connect to WinRM service: Failed to connect");
    EXPECT_STREQ(e.code().category().name(), "hyperv_error");
    EXPECT_EQ(&e.code().category(), &hz::hyperv_category());
    EXPECT_EQ(hz::hyperv_category().message(-7), "Unknown error code value: -7");
}

TEST(ThrowIfErrant, RepliesWithoutAFaultInTheBodyPass) {
    std::string const replies[] = {
        soap("<n:PullResponse/>"),
        // A Fault that is not a direct child of the Body does not count.
        "<s:Envelope "
        "xmlns:s='http://www.w3.org/2003/05/soap-envelope'><s:Header><s:Fault/></s:Header><s:Body/></"
        "s:Envelope>",
        soap("<x><s:Fault/></x>"),
    };
    // Standard error is captured to prove that replies without a Body-level fault, and a null
    // document, print nothing.
    testing::internal::CaptureStderr();
    for (auto const& r : replies) EXPECT_NO_THROW(hz::throw_if_errant("ctx", hz::wsman::parse(r).get())) << r;
    EXPECT_NO_THROW(hz::throw_if_errant("ctx", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ThrowIfErrant, FaultCodeSelectsCodeAndMessage) {
    struct row {
        std::string reply;
        int code;
        std::string message;
        std::optional<std::string> ouch;  // the value named on standard error, as written there
    };
    // Going by these rows, codes are read as std::stol reads them: leading blanks are skipped and
    // digits stop at the first other character (" 7" gives 7, "12abc" gives 12). Values above the
    // int range wrap, so 2147483653 - 4294967296 gives -2147483643. Empty, non-numeric or too-long
    // text gives -1 plus the stderr line.
    row const rows[] = {
        {fault_with_detail(""), -1, "Could not determine error", std::nullopt},
        {fault_with_detail("<s:Detail/>"), -1, "Could not determine error", std::nullopt},
        {fault_with_detail("<s:Detail><f:WSManFault xmlns:f='urn:f'/></s:Detail>"), -1,
         "Could not determine error", std::nullopt},
        {code_fault("1359"), 1359, "Internal error", std::nullopt},
        {code_fault("-300"), -300, "Failed to connect", std::nullopt},
        {code_fault("2147483653"), -2147483643, "Unknown error code value: -2147483643", std::nullopt},
        {code_fault("2150858778"), -2144108518, "Unknown error code value: -2144108518", std::nullopt},
        {code_fault("12abc"), 12, "Unknown error code value: 12", std::nullopt},
        {code_fault(" 7"), 7, "Unknown error code value: 7", std::nullopt},
        {code_fault("abc"), -1, "Could not determine error", "abc"},
        {code_fault(""), -1, "Could not determine error", ""},
        {code_fault("99999999999999999999"), -1, "Could not determine error", "99999999999999999999"},
        // The endpoint's text cannot start a line of its own.
        {code_fault("x&#10;(2024-01-01 00:00:00) [ERROR   ] forged&#13;&#9;"), -1,
         "Could not determine error", "x\\n(2024-01-01 00:00:00) [ERROR   ] forged\\r\\t"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.reply);
        auto doc = hz::wsman::parse(r.reply);
        ASSERT_TRUE(doc);
        testing::internal::CaptureStderr();
        try {
            hz::throw_if_errant("Error executing query: `q`", doc.get());
            ADD_FAILURE() << "no exception";
        } catch (hz::hyperv_error const& e) {
            EXPECT_EQ(e.code().value(), r.code);
            EXPECT_EQ(e.what(), "Error executing query: `q`: " + r.message);
        }
        // The character references in the last row reach standard error as backslash escapes, so
        // the printed line stays a single line.
        std::string const err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(
            err,
            r.ouch ? "Error reading error code while handling error. Ouch: stol: \"" + *r.ouch + "\"\n" : "");
    }
}

}  // namespace
