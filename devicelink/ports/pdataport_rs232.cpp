// Portable half of the serial data port: the sorted, logged port list and the factory's creator.
#include "devicelink/ports/pdataport_rs232.h"

#include "devicelink/ports/pdataport_transports.h"

// Names and identifiers receive the same sorted list, so each port's identifier is its name;
// either pointer may be null, and the ports are appended after whatever the caller's arrays
// already hold.
void PDataPortRs232::GetValidPortList(PStringArray* names, PStringArray* identifiers) {
    PStringArray ports = PDataPortRs232Posix::EnumValidPorts();
    ports.Sort(true, true);
    if (DataPortLogEnabled()) {
        DataPortLog(u"Valid RS232 port list:");
        for (uint32_t i = 0; i < ports.GetCount(); ++i)
            DataPortLog(u"Data Port: %s", ports.GetAt(i)->GetBuffer());
    }
    if (names) names->Append(ports);
    if (identifiers) identifiers->Append(ports);
}

PDataPort* PDataPortRs232::CreateFromIdentifier(const PWideString& portName, uint32_t flags) {
    // OpenNewDataPort makes the port with the flags and opens it with portName, deleting it when
    // the open fails.
    return OpenNewDataPort<PDataPortRs232Posix>(flags, portName);
}

PDataPort* CreateRs232DataPort(const PWideString& portName, uint32_t flags) {
    return PDataPortRs232::CreateFromIdentifier(portName, flags);
}
