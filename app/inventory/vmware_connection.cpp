/*
 * Opens a logged-in vSphere connection. It checks the stored port, connects to the "/sdk" path,
 * reads the service content to find the session manager, then logs in with the decrypted password.
 * Each failure throws to the caller.
 */
#include "app/inventory/vmware_connection.h"

#include <stdexcept>
#include <string>

#include "app/inventory/hypervisor.h"
#include "app/secrets/encryption.h"
#include "vin/hl.h"
#include "web/log.h"

namespace qo {
namespace detail {

wiz::Connection vmware_connection(hypervisor const& h) {
    // The stored value is any int; cast to the connection's port it would reach another port.
    if (h.port < 0 || h.port > 65535)
        throw std::runtime_error("Cannot connect: port " + std::to_string(h.port) +
                                 " is outside 1 to 65535 (0 stands for the default)");
    web::log_info("Opening new connection to VMWare host at " + h.hostname);

    wiz::ConnectionParameters params;
    params.endpoint_host = h.hostname;
    // The cast is exact only because the range check above has already passed.
    params.endpoint_port = static_cast<unsigned>(h.port);
    params.use_tls = h.secureConnection;
    params.verify_peer = false;
    params.url_path = "/sdk";
    wiz::Connection connection(params);

    vin::ServiceContent const content = vin::hl::get_service(connection);
    // Without a session manager there is nothing to log in to, so this fails before the password
    // is decrypted.
    if (!content.sessionManager) throw std::runtime_error("Unexpected VMWare API state");

    std::string password = decrypt_pass(h.password);
    web::log_info("Successfully connected to VMWare at " + h.hostname);
    web::log_info("Log in to VMWare with " + h.username + "@" + h.hostname);
    // The decrypted password is moved into the login call rather than copied.
    vin::hl::login_user(connection, *content.sessionManager, h.username, std::move(password));
    web::log_info("Log in to " + h.username + "@" + h.hostname + " was successful");
    return connection;
}

}  // namespace detail
}  // namespace qo
