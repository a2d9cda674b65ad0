#pragma once

#include "hz/connection.h"
#include "tests/fakes/wsman/server.h"

#include <string>

// A fake Hyper-V host on loopback and connections to it.
struct fake_host {
    explicit fake_host(wsfake::config c = {}) : cfg(std::move(c)), server(cfg) {}

    hz::HyperVConnection connect() const {
        return hz::HyperVConnection("127.0.0.1", server.port(), cfg.user, cfg.password, false);
    }

    wsfake::config cfg;
    wsfake::server server;
};

// A configuration answering as a host of the first WMI generation.
inline wsfake::config v1_config() {
    wsfake::config c;
    c.product_version = wsfake::version_v1;
    c.virtualization_namespaces = {"root/virtualization"};
    return c;
}

// A SOAP 1.2 envelope around the given Body content.
inline std::string soap(std::string const& body) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:n=\"http://schemas.xmlsoap.org/ws/2004/09/enumeration\""
           " xmlns:w=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\"><s:Header/><s:Body>" +
           body + "</s:Body></s:Envelope>";
}
