/*
 * Builds the paths of the tests' PEM files by joining the build-supplied TEST_CERTS_DIR directory
 * with each fixed file name.
 */
#include "tests/certs/test_certs.h"

namespace test_certs {

namespace {

std::string file(char const* name) { return std::string(TEST_CERTS_DIR) + "/" + name; }

}  // namespace

std::string ca_file() { return file("ca.pem"); }
server_identity right_name() { return {file("right.pem"), file("right.key")}; }
server_identity wrong_name() { return {file("wrong.pem"), file("wrong.key")}; }

}  // namespace test_certs
