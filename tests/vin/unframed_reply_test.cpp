// Stubs over replies framed by neither a length nor chunks, whose body runs
// until the endpoint closes the connection (as a proxy may answer).
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/fakes/soap/fake_soap_server.h"
#include "tests/support/loopback_soap.h"
#include "vin/hl.h"
#include "vin/operations.h"
#include "vin/types/NotAuthenticated.h"
#include "wiz/connection.h"

namespace {

using fakes::FakeSoapServer;

// Builds a reply that has neither Content-Length nor chunked encoding, so its body can only end
// when the server closes the connection.
std::string unframed(int status, std::string const& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Whatever\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n" + body;
}

TEST(UnframedReply, AFaultRaisesItsOwnClassAndAResultIsRead) {
    FakeSoapServer server;
    // push_and_close closes the connection after the reply, and that close is what ends the 500
    // fault body.
    server.push_and_close(unframed(
        500, FakeSoapServer::envelope(
                 "<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>The session is not "
                 "authenticated.</faultstring><detail><NotAuthenticatedFault xmlns=\"urn:vim25\" "
                 "xsi:type=\"NotAuthenticated\"><object type=\"ContainerView\">session[1]view-1</object>"
                 "<privilegeId>System.View</privilegeId></NotAuthenticatedFault></detail></soapenv:Fault>")));
    server.push_and_close(unframed(
        200,
        FakeSoapServer::envelope("<CurrentTimeResponse xmlns=\"urn:vim25\"><returnval>2016-03-01T12:34:56Z"
                                 "</returnval></CurrentTimeResponse>")));
    auto const params = test_support::loopback_soap(server.port(), std::chrono::minutes(5));

    // Each reply ends with a closed connection, so each call gets a connection of its own.
    wiz::Connection first(params);
    try {
        vin::destroy_view(first, vin::hl::ref("ContainerView", "session[1]view-1"));
        ADD_FAILURE() << "a fault in an unframed reply was taken for success";
    } catch (vin::NotAuthenticated const& e) {
        EXPECT_STREQ(e.what(), "The session is not authenticated.");
        EXPECT_EQ(e.object.type, "ContainerView");
        EXPECT_EQ(e.privilegeId, "System.View");
    }

    wiz::Connection second(params);
    wiz::date_time const time = vin::current_time(second, vin::hl::ref("ServiceInstance", "ServiceInstance"));
    // The value is the timestamp read as UTC from its Z suffix: 1456790400 for midnight of that
    // day plus 45296 for 12:34:56.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count(), 1456835696);
}

}  // namespace
