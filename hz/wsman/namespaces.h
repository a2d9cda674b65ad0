#pragma once

// XML namespaces and URIs of WS-Management, WS-Enumeration and the WMI
// plug-in of Windows Remote Management, as they appear on the wire.
namespace hz {
namespace wsman {
namespace ns {

inline constexpr char soap_envelope[] = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr char addressing[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr char enumeration[] = "http://schemas.xmlsoap.org/ws/2004/09/enumeration";
inline constexpr char wsman[] = "http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd";
inline constexpr char identity[] = "http://schemas.dmtf.org/wbem/wsman/identity/1/wsmanidentity.xsd";
inline constexpr char xsi[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char wsman_fault[] = "http://schemas.microsoft.com/wbem/wsman/1/wsmanfault";

}  // namespace ns

namespace uri {

inline constexpr char anonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
inline constexpr char action_enumerate[] = "http://schemas.xmlsoap.org/ws/2004/09/enumeration/Enumerate";
inline constexpr char action_pull[] = "http://schemas.xmlsoap.org/ws/2004/09/enumeration/Pull";
// WQL filter dialect and resource-URI prefix of WMI classes published by WinRM.
inline constexpr char wql_dialect[] = "http://schemas.microsoft.com/wbem/wsman/1/WQL";
inline constexpr char wmi_prefix[] = "http://schemas.microsoft.com/wbem/wsman/1/wmi/";

}  // namespace uri
}  // namespace wsman
}  // namespace hz
