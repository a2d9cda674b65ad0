// The tests' certificate authority and two server certificates it signed, as PEM
// files made by the build: one for the name the tests connect to and one for another.
#pragma once

#include <string>

namespace test_certs {

struct server_identity {
    std::string certificate;
    std::string key;
};

// The authority's certificate: the file a client is told to trust.
std::string ca_file();
// Valid for 127.0.0.1 and localhost.
server_identity right_name();
// Valid for wrong.example only.
server_identity wrong_name();

}  // namespace test_certs
